// Micro-kernels for the machine limits. Built with -ffp-contract=off and without
// auto-vectorisation, so each loop runs exactly the chains it spells out.
#include "machine_limits.h"

#include <algorithm>
#include <chrono>

namespace bench {
namespace {

constexpr int kLength = 128;          // operands (16 KiB) stay in L1
constexpr long kSweeps = 160000;      // per timed call
using Clock = std::chrono::steady_clock;

alignas(64) double x[kLength * 16];
alignas(64) double y[kLength];
volatile double sink;

__attribute__((noinline)) double oneChain() {
    double s = 0.0;
    for (long r = 0; r < kSweeps; ++r)
        for (int i = 0; i < kLength; ++i) s = x[i] * y[i] + s;
    return s;
}

// Written out one variable per chain so every sum stays in a register.
__attribute__((noinline)) double eightChains() {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    for (long r = 0; r < kSweeps / 8; ++r)
        for (int i = 0; i < kLength; ++i) {
            const double b = y[i];
            const double* a = &x[8 * i];
            s0 = a[0] * b + s0, s1 = a[1] * b + s1, s2 = a[2] * b + s2, s3 = a[3] * b + s3;
            s4 = a[4] * b + s4, s5 = a[5] * b + s5, s6 = a[6] * b + s6, s7 = a[7] * b + s7;
        }
    return s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7;
}

typedef double Vec4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) Vec4 load4(const double* p) {
    Vec4 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}

// Sixteen sums in four 4-wide vectors: each lane adds its own products, as a lane
// of the sweep does for one result row; the factor value is broadcast.
inline __attribute__((always_inline)) double lanesBody() {
    Vec4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    for (long r = 0; r < kSweeps / 16; ++r)
        for (int i = 0; i < kLength; ++i) {
            const Vec4 b = {y[i], y[i], y[i], y[i]};
            const double* a = &x[16 * i];
            s0 = load4(a) * b + s0;
            s1 = load4(a + 4) * b + s1;
            s2 = load4(a + 8) * b + s2;
            s3 = load4(a + 12) * b + s3;
        }
    const Vec4 t = s0 + s1 + s2 + s3;
    return t[0] + t[1] + t[2] + t[3];
}

__attribute__((noinline, target("avx"))) double lanesAvx() { return lanesBody(); }
__attribute__((noinline)) double lanesSse2() { return lanesBody(); }

// Multiply-adds per second of `kernel`, best of a few calls of about equal work.
template <class Fn>
double rate(Fn kernel, double multiplyAddsPerCall) {
    double best = 0.0;
    for (int rep = 0; rep < 7; ++rep) {
        const auto t0 = Clock::now();
        sink = kernel();
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::max(best, multiplyAddsPerCall / s);
    }
    return best;
}

}  // namespace

MachineLimits measureMachineLimits() {
    for (int i = 0; i < kLength * 16; ++i) x[i] = 0.5 + 1e-3 * (i % 97);
    for (int i = 0; i < kLength; ++i) y[i] = 1e-3 * (1 + i % 13);
    MachineLimits limits;
    const double work = static_cast<double>(kSweeps) * kLength;
    limits.oneChain = rate(oneChain, work);
    limits.eightChains = rate(eightChains, work);
    __builtin_cpu_init();
    const bool avx = __builtin_cpu_supports("avx");
    limits.vectorIsa = avx ? "avx" : "sse2";
    limits.vectorLanes = avx ? rate(lanesAvx, work) : rate(lanesSse2, work);
    return limits;
}

}  // namespace bench
