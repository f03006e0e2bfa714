// x86-64 lanes: AVX (4 doubles) when the processor and the operating system
// support it, else SSE2 (2 doubles), which every x86-64 processor has.
#include "exact_arithmetic.h"
#include "lanes.h"

#if defined(PELKRAND_LANES_X86)

#include <immintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#define PELKRAND_TARGET_AVX
#else
#define PELKRAND_TARGET_AVX __attribute__((target("avx")))
#endif

namespace pelkrand {
namespace {

PELKRAND_TARGET_AVX void accumulateLanesAvx(const double* panel, std::uint64_t count,
                                            const double* ell, double* acc) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
    for (std::uint64_t m = 0; m < count; ++m, panel += 16) {
        const __m256d b = _mm256_set1_pd(ell[m]);
        s0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panel), b), s0);
        s1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panel + 4), b), s1);
        s2 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panel + 8), b), s2);
        s3 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panel + 12), b), s3);
    }
    _mm256_storeu_pd(acc, s0);
    _mm256_storeu_pd(acc + 4, s1);
    _mm256_storeu_pd(acc + 8, s2);
    _mm256_storeu_pd(acc + 12, s3);
}

// Both panels' loads interleaved: 8 independent chains of adds, where one panel
// has 4 and waits on the add latency.
PELKRAND_TARGET_AVX void accumulateTwoPanelsAvx(const double* panelA, const double* panelB,
                                                std::uint64_t count, const double* ell,
                                                double* accA, double* accB) {
    __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
    __m256d b0 = a0, b1 = a0, b2 = a0, b3 = a0;
    for (std::uint64_t m = 0; m < count; ++m, panelA += 16, panelB += 16) {
        const __m256d l = _mm256_set1_pd(ell[m]);
        a0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelA), l), a0);
        b0 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelB), l), b0);
        a1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelA + 4), l), a1);
        b1 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelB + 4), l), b1);
        a2 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelA + 8), l), a2);
        b2 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelB + 8), l), b2);
        a3 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelA + 12), l), a3);
        b3 = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(panelB + 12), l), b3);
    }
    _mm256_storeu_pd(accA, a0);
    _mm256_storeu_pd(accA + 4, a1);
    _mm256_storeu_pd(accA + 8, a2);
    _mm256_storeu_pd(accA + 12, a3);
    _mm256_storeu_pd(accB, b0);
    _mm256_storeu_pd(accB + 4, b1);
    _mm256_storeu_pd(accB + 8, b2);
    _mm256_storeu_pd(accB + 12, b3);
}

void accumulateLanesSse2(const double* panel, std::uint64_t count, const double* ell,
                         double* acc) {
    __m128d s[8];
    for (__m128d& x : s) x = _mm_setzero_pd();
    for (std::uint64_t m = 0; m < count; ++m, panel += 16) {
        const __m128d b = _mm_set1_pd(ell[m]);
        for (int g = 0; g < 8; ++g) s[g] = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(panel + 2 * g), b), s[g]);
    }
    for (int g = 0; g < 8; ++g) _mm_storeu_pd(acc + 2 * g, s[g]);
}

// One panel after the other: its 8 chains already keep the adds busy, and 16 sums
// with ℓ and a product beside them would not fit the 16 xmm registers.
void accumulateTwoPanelsSse2(const double* panelA, const double* panelB, std::uint64_t count,
                             const double* ell, double* accA, double* accB) {
    accumulateLanesSse2(panelA, count, ell, accA);
    accumulateLanesSse2(panelB, count, ell, accB);
}

// AVX needs the processor's instructions and the operating system's saving of
// the 256-bit registers (XCR0 bits 1 and 2).
bool processorHasAvx() {
#if defined(_MSC_VER) && !defined(__clang__)
    int info[4];
    __cpuid(info, 1);
    const bool osxsave = (info[2] & (1 << 27)) != 0;
    const bool avx = (info[2] & (1 << 28)) != 0;
    return osxsave && avx && (_xgetbv(0) & 6) == 6;
#else
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
#endif
}

}  // namespace

Lanes pickLanes() {
    if (processorHasAvx())
        return {accumulateLanesAvx, accumulateTwoPanelsAvx, "avx"};
    return {accumulateLanesSse2, accumulateTwoPanelsSse2, "sse2"};
}

}  // namespace pelkrand

#endif
