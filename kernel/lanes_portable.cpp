// Lanes in standard C++ for any processor and compiler: 16 independent sums that
// the compiler may keep in vector registers.
#include "exact_arithmetic.h"
#include "lanes.h"

#if defined(PELKRAND_LANES_PORTABLE)

namespace pelkrand {
namespace {

void accumulateLanesPortable(const double* panel, std::uint64_t count, const ColumnEntry* ell,
                             double* acc) {
    double s[16] = {};
    for (std::uint64_t m = 0; m < count; ++m, panel += 16) {
        const double l = ell[m].value;
        for (int g = 0; g < 16; ++g) s[g] = panel[g] * l + s[g];
    }
    for (int g = 0; g < 16; ++g) acc[g] = s[g];
}

}  // namespace

Lanes pickLanes() { return {accumulateLanesPortable, "portable"}; }

}  // namespace pelkrand

#endif
