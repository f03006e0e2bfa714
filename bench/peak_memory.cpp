// Counting replacements of the global operator new/delete. Sizes are taken from
// malloc_usable_size on both sides, so allocation and release always balance.
#include "peak_memory.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {
namespace {

// Usable bytes now held, their highest value since the last reset, and the level at that reset.
// They are atomic because any thread may allocate, and constant-initialised, so allocations made
// during static initialisation are counted too.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
std::atomic<std::size_t> base{0};

// Adds a new block to the count and passes the pointer through; null passes uncounted, leaving the
// caller to throw or return it.
void* counted(void* p) {
    if (!p) return p;
    // fetch_add returns the old total, so the size is added once more: 1000 live bytes and a
    // 24-byte block give 1024.
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t seen = peak.load();
    // A failed exchange reloads seen, so the loop ends once this total is stored or another thread
    // has recorded one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void release(void* p) {
    if (!p) return;
    // The size must be read before free, while the block is still valid.
    live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

void* allocate(std::size_t size) {
    // malloc(0) may return null, which would look like exhausted memory.
    void* p = counted(std::malloc(size ? size : 1));
    if (!p) throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t size, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    // aligned_alloc wants a multiple of the alignment: 100 bytes at 64 become 128.
    void* p = counted(std::aligned_alloc(a, (size + a - 1) / a * a));
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// Peak starts level with base and only rises until the next reset, so the difference cannot go
// negative even when older blocks are freed.
void resetPeak() {
    base = live.load();
    peak = base.load();
}

std::size_t peakBytesSinceReset() { return peak.load() - base.load(); }

}  // namespace bench

void* operator new(std::size_t size) { return bench::allocate(size); }
void* operator new[](std::size_t size) { return bench::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return bench::allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return bench::allocateAligned(size, a); }
// The nothrow forms hand back counted()'s null instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return bench::counted(std::malloc(size ? size : 1));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return bench::counted(std::malloc(size ? size : 1));
}
void operator delete(void* p) noexcept { bench::release(p); }
void operator delete[](void* p) noexcept { bench::release(p); }
// The size passed in is ignored; release() asks the allocator, as counted() did.
void operator delete(void* p, std::size_t) noexcept { bench::release(p); }
void operator delete[](void* p, std::size_t) noexcept { bench::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { bench::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { bench::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { bench::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { bench::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { bench::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { bench::release(p); }
