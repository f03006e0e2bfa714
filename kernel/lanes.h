// The supernode block's inner loop, in the lanes of the processor at hand:
//   acc[g] = Σₘ panel[16m + g] · ℓₘ,   m = 0 … count − 1 ascending, g < 16,
// ℓ either as factor entries (ColumnEntry) or as the sweep's plain values,
// each lane from +0.0, each product rounded before it is added. Every path gives
// the same bits; they differ only in how many lanes one instruction carries.
// accumulateTwoPanels does this for two panels with the same count and ℓ at once,
// each lane as accumulate gives it: twice the independent sums for the processor
// to overlap.
#pragma once

#include "selected_inverse.h"

#include <cstdint>
#include <type_traits>

// One path per build, chosen at compile time: x86-64 picks AVX or SSE2 when the
// sweep starts, ARM64 has NEON, anything else (or PELKRAND_PORTABLE_LANES) plain
// loops that the compiler vectorises.
#if defined(PELKRAND_PORTABLE_LANES)
#define PELKRAND_LANES_PORTABLE 1
#elif defined(__x86_64__) || defined(_M_X64)
#define PELKRAND_LANES_X86 1
#elif defined(__aarch64__) || defined(_M_ARM64)
#define PELKRAND_LANES_NEON 1
#else
#define PELKRAND_LANES_PORTABLE 1
#endif

namespace pelkrand {

inline double ellValue(const ColumnEntry& e) { return e.value; }
inline double ellValue(double e) { return e; }

// Both loops for ℓ given as Ell: ColumnEntry or double.
template <class Ell>
struct LanesOf {
    void (*accumulate)(const double* panel, std::uint64_t count, const Ell* ell, double* acc);
    void (*accumulateTwoPanels)(const double* panelA, const double* panelB, std::uint64_t count,
                                const Ell* ell, double* accA, double* accB);
};

struct Lanes {
    LanesOf<ColumnEntry> entries;
    LanesOf<double> values;
    const char* name;  // "avx", "sse2", "neon" or "portable"

    template <class Ell>
    const LanesOf<Ell>& of() const {
        if constexpr (std::is_same_v<Ell, double>) return values;
        else return entries;
    }
};

// The fastest path this processor runs. Asks the processor each time: no state.
Lanes pickLanes();

}  // namespace pelkrand
