// The lane path the kernel picks, and its arithmetic against a plain loop.
#include "lanes.h"
#include "support/csc_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#if defined(PELKRAND_LANES_X86) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#endif

namespace {

using pelkrand::test::bitsOf;

// What the processor and the operating system offer, asked here without the
// kernel's own means: CPUID leaf 1 (AVX, OSXSAVE) and XCR0 (YMM state saved).
std::string expectedLanes() {
#if defined(PELKRAND_LANES_PORTABLE)
    return "portable";
#elif defined(PELKRAND_LANES_NEON)
    return "neon";
#elif defined(PELKRAND_LANES_X86) && (defined(__GNUC__) || defined(__clang__))
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return "sse2";
    const bool avx = (c & bit_AVX) != 0, osxsave = (c & bit_OSXSAVE) != 0;
    if (!avx || !osxsave) return "sse2";
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (lo & 6u) == 6u ? "avx" : "sse2";
#else
    return "unknown";
#endif
}

TEST(Lanes, PicksTheWidestPathTheProcessorHas) {
    EXPECT_EQ(pelkrand::pickLanes().name, expectedLanes());
}

// Each lane is its own sum, from +0.0, a rounded product added per term in
// ascending order: the plain loop below, bit for bit, for any count, signed zeros
// and subnormals included.
TEST(Lanes, EachLaneSumsItsProductsInOrder) {
    const pelkrand::Lanes lanes = pelkrand::pickLanes();
    std::mt19937_64 g(42);
    auto uniform = [&] { return static_cast<double>(g() >> 11) * 0x1.0p-53 * 2.0 - 1.0; };
    const double specials[] = {0.0, -0.0, 1e-310, -1e-310, 0.5, 1e300};
    for (std::uint64_t count : {0, 1, 2, 3, 7, 16, 33, 100}) {
        std::vector<double> panel(16 * count + 16);
        std::vector<pelkrand::ColumnEntry> ell(count + 1);
        for (double& x : panel) x = g() % 10 == 0 ? specials[g() % 6] : uniform();
        for (auto& e : ell) e = {0, g() % 10 == 0 ? specials[g() % 6] : uniform()};
        alignas(32) double acc[16];
        lanes.accumulate(panel.data(), count, ell.data(), acc);
        for (int lane = 0; lane < 16; ++lane) {
            double want = 0.0;
            for (std::uint64_t m = 0; m < count; ++m) want = panel[16 * m + lane] * ell[m].value + want;
            EXPECT_EQ(bitsOf(acc[lane]), bitsOf(want)) << "count " << count << ", lane " << lane;
        }
    }
}

}  // namespace
