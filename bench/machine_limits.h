// The machine's rates for the sweep's kind of arithmetic: a product rounded, then
// added to a running sum (no fused multiply-add), operands from L1 cache.
#pragma once

#include <string>

namespace bench {

struct MachineLimits {
    double oneChain = 0.0;       // multiply-adds/s of one dependent chain
    double eightChains = 0.0;    // eight interleaved scalar chains
    double vectorLanes = 0.0;    // 4-wide vector lanes, four vectors in flight (16 sums)
    std::string vectorIsa;       // "avx" or "sse2" (two 2-wide halves per vector)
};

MachineLimits measureMachineLimits();

}  // namespace bench
