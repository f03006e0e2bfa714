// Lanes in standard C++ for any processor and compiler: 16 independent sums that
// the compiler may keep in vector registers.
#include "exact_arithmetic.h"
#include "lanes.h"

#if defined(PELKRAND_LANES_PORTABLE)

namespace pelkrand {
namespace {

void accumulateLanesPortable(const double* panel, std::uint64_t count, const double* ell,
                             double* acc) {
    // Summing in a local array leaves acc unwritten until the end, so no store in the loop can
    // alter panel or ell; count 0 gives sixteen +0.0.
    double s[16] = {};
    for (std::uint64_t m = 0; m < count; ++m, panel += 16) {
        const double l = ell[m];
        // With count 2, lane 3 ends as (panel[3] · ell[0] + 0.0) + panel[19] · ell[1].
        for (int g = 0; g < 16; ++g) s[g] = panel[g] * l + s[g];
    }
    for (int g = 0; g < 16; ++g) acc[g] = s[g];
}

void accumulateTwoPanelsPortable(const double* panelA, const double* panelB, std::uint64_t count,
                                 const double* ell, double* accA, double* accB) {
    double a[16] = {}, b[16] = {};
    for (std::uint64_t m = 0; m < count; ++m, panelA += 16, panelB += 16) {
        const double l = ell[m];
        for (int g = 0; g < 16; ++g) a[g] = panelA[g] * l + a[g];
        // The panels share only l, so each lane repeats accumulateLanesPortable's operations in
        // the same order.
        for (int g = 0; g < 16; ++g) b[g] = panelB[g] * l + b[g];
    }
    for (int g = 0; g < 16; ++g) accA[g] = a[g], accB[g] = b[g];
}

}  // namespace

// The lane macros are exclusive, so a build links one pickLanes.
Lanes pickLanes() {
    return {accumulateLanesPortable, accumulateTwoPanelsPortable, "portable"};
}

}  // namespace pelkrand

#endif
