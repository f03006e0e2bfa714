// ARM64 lanes: NEON, 2 doubles per register, a multiply then an add (never fmla).
#include "exact_arithmetic.h"
#include "lanes.h"

#if defined(PELKRAND_LANES_NEON)

#include <arm_neon.h>

namespace pelkrand {
namespace {

void accumulateLanesNeon(const double* panel, std::uint64_t count, const double* ell,
                         double* acc) {
    float64x2_t s[8];
    for (float64x2_t& x : s) x = vdupq_n_f64(0.0);
    for (std::uint64_t m = 0; m < count; ++m, panel += 16) {
        const float64x2_t b = vdupq_n_f64(ell[m]);
        for (int g = 0; g < 8; ++g) s[g] = vaddq_f64(vmulq_f64(vld1q_f64(panel + 2 * g), b), s[g]);
    }
    for (int g = 0; g < 8; ++g) vst1q_f64(acc + 2 * g, s[g]);
}

// 16 chains, both panels' loads interleaved: with ℓ and a product beside them
// they fit the 32 q registers.
void accumulateTwoPanelsNeon(const double* panelA, const double* panelB, std::uint64_t count,
                             const double* ell, double* accA, double* accB) {
    float64x2_t a[8], b[8];
    for (int g = 0; g < 8; ++g) a[g] = b[g] = vdupq_n_f64(0.0);
    for (std::uint64_t m = 0; m < count; ++m, panelA += 16, panelB += 16) {
        const float64x2_t l = vdupq_n_f64(ell[m]);
        for (int g = 0; g < 8; ++g) {
            a[g] = vaddq_f64(vmulq_f64(vld1q_f64(panelA + 2 * g), l), a[g]);
            b[g] = vaddq_f64(vmulq_f64(vld1q_f64(panelB + 2 * g), l), b[g]);
        }
    }
    for (int g = 0; g < 8; ++g) {
        vst1q_f64(accA + 2 * g, a[g]);
        vst1q_f64(accB + 2 * g, b[g]);
    }
}

}  // namespace

Lanes pickLanes() {
    return {accumulateLanesNeon, accumulateTwoPanelsNeon, "neon"};
}

}  // namespace pelkrand

#endif
