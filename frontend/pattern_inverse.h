// Σ = A⁻¹ on a pattern the host gives in A's own order, typically A's own (for
// tr(Σ·∂A) in a log-determinant's gradient): by the kernel's lean sweep, which
// keeps only what later columns read, never Σ on the factor's whole pattern.
#pragma once

#include "factor_inverse.h"

#include <cstdint>
#include <memory>

namespace pelkrand {

// Two steps, as FactorInverse: the constructor checks the factor, the permutation
// and the pattern (every position must lie in the pattern of Pᵀ·(L + Lᵀ)·P, as A's
// own does) and runs the sweep, throwing InversionError (or std::bad_alloc); write
// then puts Σ at the pattern's positions and cannot fail. The host's arrays are
// read during the constructor only. `threads` as InverseOptions takes them.
class PatternInverse {
public:
    template <class Index, class PatternIndex>
    PatternInverse(const PermutedFactor<Index>& factor, const HostPattern<PatternIndex>& pattern,
                   unsigned threads = 1);
    template <class Index, class PatternIndex>
    PatternInverse(const SupernodalFactor<Index>& factor, const HostPattern<PatternIndex>& pattern,
                   unsigned threads = 1);
    ~PatternInverse();
    PatternInverse(const PatternInverse&) = delete;
    PatternInverse& operator=(const PatternInverse&) = delete;

    // The pattern's stored positions.
    std::uint64_t entryCount() const;

    // values[k] = Σ(I, J) for the pattern's k-th stored position (I, J).
    void write(double* values) const noexcept;

    // As FactorInverse's: the diagonal is swept with the pattern for it.
    bool sameBitsAsOnFill() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelkrand
