// The steps of FactorInverse, for the layer's sources and tests.
#pragma once

#include "factor_inverse.h"

#include <cstdint>
#include <vector>

namespace pelkrand {

// The factor as the kernel reads it, and its permutation, after checking both:
// 64-bit indices are read in place, others widened once into the vectors here.
// An owned factor holds copies of all three arrays, so that L outlives the host's.
struct KernelFactor {
    CscView L;
    std::vector<std::uint64_t> colStarts, rows;  // the widened copies, when made
    std::vector<double> values;                  // the copy of an owned factor
    std::vector<std::uint64_t> perm;
};

// Throws InversionError when the arrays do not hold a lower factor (columns
// starting at 0 and rising, rows ascending from each column's diagonal, below n)
// or perm is not a permutation of 0 … n − 1.
template <class Index>
KernelFactor kernelFactor(const PermutedFactor<Index>& factor, bool owned = false);

}  // namespace pelkrand
