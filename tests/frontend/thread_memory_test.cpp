// What the whole pattern holds for each of its threads (a slot map and cursors,
// n entries each) stays within the factor's size however many threads are asked
// for: counted at operator new, where all of the layer's storage comes from. On a
// chain's factor (tridiagonal L, two entries a column) one thread does it all.
#include "factor_inverse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Live bytes and their peak; each block carries its size in a 16-byte header.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (!block) return nullptr;
    *static_cast<std::size_t*>(block) = size;
    const std::size_t now = live.fetch_add(size) + size;
    for (std::size_t seen = peak.load(); seen < now && !peak.compare_exchange_weak(seen, now);) {
    }
    return static_cast<char*>(block) + 16;
}

void release(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    live.fetch_sub(*static_cast<std::size_t*>(block));
    std::free(block);
}

void* countedOrThrow(std::size_t size) {
    void* p = counted(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void* operator new(std::size_t size) { return countedOrThrow(size); }
void* operator new[](std::size_t size) { return countedOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace pelkrand {
namespace {

constexpr std::uint64_t kColumns = 20000;

// Lower L of a chain: 2 on the diagonal, −0.1 below it.
struct Factor {
    std::vector<std::int64_t> colStarts{0}, rows, perm;
    std::vector<double> values;

    Factor() {
        for (std::uint64_t j = 0; j < kColumns; ++j) {
            rows.push_back(static_cast<std::int64_t>(j));
            values.push_back(2.0);
            if (j + 1 < kColumns) {
                const std::uint64_t below = j + 1;
                rows.push_back(static_cast<std::int64_t>(below));
                values.push_back(-0.1);
            }
            colStarts.push_back(static_cast<std::int64_t>(rows.size()));
            perm.push_back(static_cast<std::int64_t>(kColumns - 1 - j));
        }
    }
};

// The peak of live bytes during one call, the result's arrays included, beyond
// what was live before it.
std::size_t peakOfCall(const Factor& f, unsigned threads) {
    const PermutedFactor<std::int64_t> view{kColumns, f.colStarts.data(), f.rows.data(), f.values.data(),
                                            f.perm.data()};
    const std::size_t before = live.load();
    peak.store(before);
    {
        FactorInverse inverse(view, {Selection::kFactorPattern, threads});
        std::vector<std::int64_t> colStarts(kColumns + 1), rows(inverse.entryCount());
        std::vector<double> values(inverse.entryCount());
        inverse.write(colStarts.data(), rows.data(), values.data());
    }
    return peak.load() - before;
}

TEST(WholePatternMemory, ThreadsAskedForAddNothingBeyondTheFactorsSize) {
    const Factor chain;
    EXPECT_LT(peakOfCall(chain, 1024), peakOfCall(chain, 1) + kColumns * sizeof(std::uint64_t));
}

}  // namespace
}  // namespace pelkrand
