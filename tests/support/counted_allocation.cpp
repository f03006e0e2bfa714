// operator new and delete replaced: each block carries its size in a 16-byte
// header. Atomic: the sweep's threads, and std::thread's own state, allocate and
// free too.
#include "counted_allocation.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(std::size_t size) {
    // The header takes 16 bytes, more than a size_t needs, so the returned pointer keeps malloc's
    // alignment up to 16.
    void* block = std::malloc(size + 16);
    if (!block) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    // fetch_add returns the total before this block, so now is the total this very allocation
    // reached; the header is not counted.
    const std::size_t now = live.fetch_add(size) + size;
    // A failed exchange reloads seen, so the loop ends once another thread has stored a peak at
    // least as high. With now = 150, a peak of 120 rises to 150 and one of 200 stays.
    for (std::size_t seen = peak.load(); seen < now && !peak.compare_exchange_weak(seen, now);) {
    }
    return static_cast<char*>(block) + 16;
}

void release(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    // The size must be read before free gives up the header.
    live.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

void* countedOrThrow(std::size_t size) {
    void* p = counted(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

namespace pelkrand::test {

std::size_t liveBytes() { return live.load(); }
std::size_t peakBytes() { return peak.load(); }
// Blocks still held count towards the new peak: with 300 bytes live, allocating 50 more makes it
// 350.
void restartPeak() { peak.store(live.load()); }

}  // namespace pelkrand::test

void* operator new(std::size_t size) { return countedOrThrow(size); }
void* operator new[](std::size_t size) { return countedOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size argument is ignored, since the header already holds it.
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
