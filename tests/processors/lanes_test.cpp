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

#if defined(PELKRAND_EXPECTED_LANES)
// The path that this build's processor model must get, as its toolchain file
// names it: a dispatch that asks for more than the path needs (AVX2 for the AVX
// lanes), or a model that no longer is the one the stage is for, fails here even
// where the test above, asking the same emulated processor, agrees.
TEST(Lanes, PicksThePathOfTheProcessorModel) {
    EXPECT_EQ(std::string(pelkrand::pickLanes().name), PELKRAND_EXPECTED_LANES);
}
#endif

// Panel and ℓ values: uniform in [−1, 1), a tenth of them signed zeros, subnormals,
// or magnitudes (2⁴⁰, 1e300) that absorb the small terms, so that any other order
// of the additions shows in the bits. No product is −∞, so no sum is NaN.
struct Draw {
    std::mt19937_64 g{42};
    double value() {
        static const double specials[] = {0.0, -0.0, 1e-310, -1e-310, 0.5, 0x1.0p40, 1e300};
        if (g() % 10 == 0) return specials[g() % 7];
        return static_cast<double>(g() >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    }
    std::vector<double> panel(std::uint64_t count) {
        std::vector<double> p(16 * count + 16);
        for (double& x : p) x = value();
        return p;
    }
    std::vector<double> ell(std::uint64_t count) {
        std::vector<double> e(count + 1);
        for (double& x : e) x = value();
        return e;
    }
};

// The lane's sum as the plain loop adds it.
double plainSum(const std::vector<double>& panel, std::uint64_t count, const std::vector<double>& ell,
                int lane) {
    double sum = 0.0;
    for (std::uint64_t m = 0; m < count; ++m) sum = panel[16 * m + lane] * ell[m] + sum;
    return sum;
}

const std::uint64_t kCounts[] = {0, 1, 2, 3, 7, 16, 33, 100};

// Each lane is its own sum, from +0.0, a rounded product added per term in
// ascending order: the plain loop, bit for bit, for any count, signed zeros and
// subnormals included.
TEST(Lanes, EachLaneSumsItsProductsInOrder) {
    const pelkrand::Lanes lanes = pelkrand::pickLanes();
    Draw draw;
    for (std::uint64_t count : kCounts) {
        const std::vector<double> panel = draw.panel(count);
        const std::vector<double> ell = draw.ell(count);
        alignas(32) double acc[16];
        lanes.accumulate(panel.data(), count, ell.data(), acc);
        for (int lane = 0; lane < 16; ++lane)
            EXPECT_EQ(bitsOf(acc[lane]), bitsOf(plainSum(panel, count, ell, lane)))
                << "count " << count << ", lane " << lane;
    }
}

// Two panels with one ℓ: each lane of each panel is the plain loop's sum over that
// panel alone.
TEST(Lanes, TwoPanelsSumAsEachAlone) {
    const pelkrand::Lanes lanes = pelkrand::pickLanes();
    Draw draw;
    for (std::uint64_t count : kCounts) {
        const std::vector<double> panelA = draw.panel(count), panelB = draw.panel(count);
        const std::vector<double> ell = draw.ell(count);
        alignas(32) double accA[16], accB[16];
        lanes.accumulateTwoPanels(panelA.data(), panelB.data(), count, ell.data(), accA, accB);
        for (int lane = 0; lane < 16; ++lane) {
            EXPECT_EQ(bitsOf(accA[lane]), bitsOf(plainSum(panelA, count, ell, lane)))
                << "panel A, count " << count << ", lane " << lane;
            EXPECT_EQ(bitsOf(accB[lane]), bitsOf(plainSum(panelB, count, ell, lane)))
                << "panel B, count " << count << ", lane " << lane;
        }
    }
}

}  // namespace
