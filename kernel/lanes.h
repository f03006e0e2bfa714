// The supernode block's inner loop, in the lanes of the processor at hand:
//   acc[g] = Σₘ panel[16m + g] · ℓₘ,   m = 0 … count − 1 ascending, g < 16,
// each lane from +0.0, each product rounded before it is added. Every path gives
// the same bits; they differ only in how many lanes one instruction carries.
// accumulateTwoPanels does this for two panels with the same count and ℓ at once,
// each lane as accumulate gives it: twice the independent sums for the processor
// to overlap.
#pragma once

#include <cstdint>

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

struct Lanes {
    void (*accumulate)(const double* panel, std::uint64_t count, const double* ell, double* acc);
    void (*accumulateTwoPanels)(const double* panelA, const double* panelB, std::uint64_t count,
                                const double* ell, double* accA, double* accB);
    const char* name;  // "avx", "sse2", "neon" or "portable"
};

// The fastest path this processor runs. Asks the processor each time: no state.
Lanes pickLanes();

}  // namespace pelkrand
