// The steps of the layer's classes, for its sources and tests: the host's factor
// checked and taken as the kernel reads it.
#pragma once

#include "factor_input.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace pelkrand {

// An allocator whose resize leaves new elements unwritten, for arrays that are
// written in full (by several threads) straight after.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnwrittenAllocator<U>;
    };
    UnwrittenAllocator() = default;
    template <class U>
    UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
template <class T>
using FactorArray = std::vector<T, UnwrittenAllocator<T>>;

// The factor as the kernel reads it, and its permutation, after checking both:
// 64-bit indices are read in place, others widened once into the vectors here.
// An owned factor holds copies of all three arrays, so that L outlives the host's.
struct KernelFactor {
    CscView L;
    FactorArray<std::uint64_t> colStarts, rows;  // the widened copies, when made
    FactorArray<double> values;                  // the copy of an owned factor
    std::vector<std::uint64_t> perm;
};

// A supernodal factor as the kernel reads it, and its permutation: 64-bit indices
// read in place, others widened once. The kernel checks the supernodes.
struct KernelSupernodes {
    SupernodalView L;
    FactorValues values = FactorValues::kKeep;
    std::vector<std::uint64_t> super, rowStart, valueStart, rows;  // the widened copies
    std::vector<std::uint64_t> perm;
};

// Throws InversionError when the arrays do not hold a lower factor (columns
// starting at 0 and rising, rows ascending from each column's diagonal, below n)
// or perm is not a permutation of 0 … n − 1. Up to `threads` threads check the
// rows and make the copies, stretches of columns each.
template <class Index>
KernelFactor kernelFactor(const PermutedFactor<Index>& factor, bool owned = false, unsigned threads = 1);

// inverse[perm[k]] = k.
inline std::vector<std::uint64_t> inversePermutation(const std::vector<std::uint64_t>& perm) {
    std::vector<std::uint64_t> inverse(perm.size());
    for (std::uint64_t k = 0; k < perm.size(); ++k) inverse[perm[k]] = k;
    return inverse;
}

// Throws InversionError when perm is not a permutation or n is 0.
template <class Index>
KernelSupernodes kernelSupernodes(const SupernodalFactor<Index>& factor);

// L on the pattern of the fill of P·A·Pᵀ, owned, its values copied from a
// supernodal factor of A. Throws InversionError when A's pattern has a row
// outside 0 … n − 1 or the supernodes do not hold that fill.
template <class PatternIndex>
KernelFactor fillFactor(const KernelSupernodes& factor, const FactoredPattern<PatternIndex>& patternOfA);

// The supernodes' values at the rows of fill's pattern, into fill's values, on up
// to `threads` threads: throws as fillFactor when the supernodes do not hold them.
void copyFillValues(const KernelSupernodes& factor, KernelFactor& fill, unsigned threads);

// Whether no value is infinite or NaN.
inline bool allFinite(const double* values, std::uint64_t count) {
    for (std::uint64_t k = 0; k < count; ++k)
        if (!std::isfinite(values[k])) return false;
    return true;
}

}  // namespace pelkrand
