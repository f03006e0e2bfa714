// The front ends' common layer: Σ = A⁻¹ in A's own order from a fill-reducing
// Cholesky factor P·A·Pᵀ = L·Lᵀ and its permutation, by the kernel's lean sweep
// writing straight into the host's arrays. Platform-free; standard headers only.
#pragma once

#include "factor_input.h"
#include "selected_inverse.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace pelkrand {

// Which entries of Σ the result holds, in A's order.
enum class Selection {
    kFactorPattern,  // both triangles: the pattern of Pᵀ·(L + Lᵀ)·P
    kUpperTriangle,  // its entries (i, j) with i ≤ j
    kDiagonal,       // Σ(i, i) alone: n values, no indices
};
// Σ on a pattern of the host's own (A's, say) is PatternInverse's (pattern_inverse.h).

struct InverseOptions {
    Selection selection = Selection::kFactorPattern;
    // The kernel's threads: the lean sweep's, and those of write's merges of the
    // result's columns. The same bits for every count, none started for one.
    unsigned threads = 1;
};

// Whether Index holds every column start and row of a result with entryCount
// entries. A host takes the narrowest index type for which this holds.
template <class Index>
constexpr bool resultIndexFits(std::uint64_t entryCount) {
    return entryCount <= static_cast<std::uint64_t>(std::numeric_limits<Index>::max());
}

// The result's index width when the host may choose int32 or int64: int32
// while it fits, which SciPy and R keep as they are.
enum class IndexWidth { k32, k64 };
constexpr IndexWidth resultIndexWidth(std::uint64_t entryCount) {
    return resultIndexFits<std::int32_t>(entryCount) ? IndexWidth::k32 : IndexWidth::k64;
}

// Σ in two steps, so that the host allocates the result's arrays in its own way
// between them. The constructor checks the factor and the permutation, copies the
// factor, plans the kernel's lean sweep and takes all working storage, throwing
// InversionError (or std::bad_alloc); write then builds the pattern in the
// caller's arrays and runs the sweep, which puts each value in its slot there,
// calls nothing of the host and cannot fail. Beyond the caller's arrays the layer
// holds the factor and memory that follows the factor's largest root-to-leaf path
// of blocks, never a copy of Σ. For kDiagonal the constructor runs the lean sweep
// itself, on the host's factor in place; write moves n values.
//
// From a SupernodalFactor alone, kDiagonal only: the lean sweep on the
// supernodes' pattern, the factor read where it lies. From a SupernodalFactor of A
// and the pattern it factored, any selection: the layer takes the factor on the
// pattern of the fill of P·A·Pᵀ, the amalgamation's other positions dropped, and
// so gives the bits of the same call on the simplicial factor of the fill.
class FactorInverse {
public:
    template <class Index>
    explicit FactorInverse(const PermutedFactor<Index>& factor, const InverseOptions& options = {});
    template <class Index>
    FactorInverse(const SupernodalFactor<Index>& factor, const InverseOptions& options);
    template <class Index, class PatternIndex>
    FactorInverse(const SupernodalFactor<Index>& factor, const FactoredPattern<PatternIndex>& patternOfA,
                  const InverseOptions& options);
    ~FactorInverse();
    FactorInverse(const FactorInverse&) = delete;
    FactorInverse& operator=(const FactorInverse&) = delete;

    std::uint64_t size() const;  // n
    // Values the result holds: n for kDiagonal.
    std::uint64_t entryCount() const;

    // Once only. Column J of the result takes colStarts[J] … colStarts[J + 1] − 1
    // of rows and values, rows ascending; n + 1 column starts, entryCount() rows
    // and values. For kDiagonal only values[i] = Σ(i, i) is written and the index
    // arrays may be null. Index as for PermutedFactor, and resultIndexFits<Index>.
    template <class Index>
    void write(Index* colStarts, Index* rows, double* values) noexcept;

    // Whether the values have the bits of the same call on the factor with the
    // fill's own pattern: always from a PermutedFactor; from a SupernodalFactor
    // when every Σ(i, i) is finite, since an amalgamation's ±0 then changes no sum
    // (SelectedEntries). Otherwise the host factors on the fill's pattern and calls
    // again.
    bool sameBitsAsOnFill() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelkrand
