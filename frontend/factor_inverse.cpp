// FactorInverse: the factor's checks and the lean sweep's plan, then Σ on the
// factor's pattern straight into the host's arrays; the diagonal by the lean sweep.
#include "exact_arithmetic.h"
#include "factor_inverse.h"
#include "result_pattern.h"
#include "steps.h"

#include <memory>
#include <utility>

namespace pelkrand {
namespace {

// Σ on the whole pattern of Pᵀ·(L + Lᵀ)·P, or its upper triangle: the lean sweep
// runs in write, on the layer's own copy of the factor's values (the host's may
// be gone by then, and are not overwritten) and of its indices unless the host
// keeps them. With both triangles it writes each lower column into the host's
// values at the column's own rows, where later columns read it; for the upper
// triangle, whose columns hold only part of each lower column, into lower
// columns of the layer's own, from which each value then goes to its place. The
// layer holds no copy of the result.
struct WholePattern {
    WholePattern(KernelFactor kernel, bool upperTriangle, unsigned threadCount)
        : factor(std::move(kernel)),
          upper(upperTriangle),
          inverse(inversePermutation(factor.perm)),
          pattern(factor.L, factor.perm, inverse, threadCount, upper),
          places(upper ? std::vector<std::uint64_t>{} : pattern.ownPlaces()),
          lower(upper ? factor.L.jc[factor.L.cols] : 0),
          entries(factor.L, factor.L, nullptr, nullptr, threadsWithinFactor(factor.L, threadCount),
                  FactorValues::kOverwrite,
                  upper ? PlacedColumns{factor.L.jc, factor.L.jc[factor.L.cols]}
                        : PlacedColumns{places.data(), 2 * factor.L.jc[factor.L.cols] - factor.L.cols}) {}

    KernelFactor factor;
    bool upper;
    std::vector<std::uint64_t> inverse;
    ResultPattern pattern;  // shares its passes among the threads
    // Both triangles: where each lower column of Σ lies in the host's values.
    std::vector<std::uint64_t> places;
    // The upper triangle: lower column c of Σ at lower[L.jc[c]].
    FactorArray<double> lower;
    // Reads factor's arrays in place, its values (the layer's copy) overwritten
    // with ℓ.
    SelectedEntries entries;
};

// The column starts, the sweep, then the mirrors' rows and values in place and
// each column's two lists merged.
template <class Index>
void writeWhole(WholePattern& w, Index* colStarts, Index* rows, double* values) noexcept {
    w.pattern.writeStarts(colStarts);
    w.entries.fillPlaced(w.upper ? w.lower.data() : values);
    w.pattern.writeEntries(colStarts, rows, values, w.upper ? w.lower.data() : nullptr);
}

}  // namespace

struct FactorInverse::State {
    // The diagonal reads the host's factor where it lies; the whole pattern a copy.
    template <class Index>
    State(const PermutedFactor<Index>& factor, const InverseOptions& options)
        : State(kernelFactor(factor, options.selection != Selection::kDiagonal, options.threads), options) {}

    // For the diagonal the lean sweep runs here, while the factor is at hand: write
    // only moves n values, and the layer keeps no copy of the factor.
    State(KernelFactor factor, const InverseOptions& options) : selection(options.selection), n(factor.L.cols) {
        if (selection == Selection::kDiagonal) {
            variances = computeSelectedDiagonal(factor.L, factor.L, nullptr, options.threads);
            perm = std::move(factor.perm);
        } else {
            whole = std::make_unique<WholePattern>(std::move(factor), selection == Selection::kUpperTriangle,
                                                   options.threads);
        }
    }

    State(const KernelSupernodes& factor, Selection chosen, unsigned threads)
        : selection(chosen), n(factor.L.n) {
        if (chosen != Selection::kDiagonal)
            throw InversionError("A supernodal factor gives the diagonal only.");
        variances = computeSelectedDiagonal(factor.L, threads, factor.values);
        perm = factor.perm;
        sameBitsAsOnFill = allFinite(variances.data(), n);
    }

    Selection selection;
    std::uint64_t n;
    std::unique_ptr<WholePattern> whole;  // kFactorPattern, kUpperTriangle
    std::vector<double> variances;        // kDiagonal: Σ(c, c) of P·A·Pᵀ
    std::vector<std::uint64_t> perm;
    bool sameBitsAsOnFill = true;
};

template <class Index>
FactorInverse::FactorInverse(const PermutedFactor<Index>& factor, const InverseOptions& options) {
    withModuleFailures([&] { state_.reset(new State(factor, options)); });
}

template <class Index>
FactorInverse::FactorInverse(const SupernodalFactor<Index>& factor, const InverseOptions& options) {
    withModuleFailures(
        [&] { state_.reset(new State(kernelSupernodes(factor), options.selection, options.threads)); });
}

template <class Index, class PatternIndex>
FactorInverse::FactorInverse(const SupernodalFactor<Index>& factor, const FactoredPattern<PatternIndex>& patternOfA,
                             const InverseOptions& options) {
    withModuleFailures(
        [&] { state_.reset(new State(fillFactor(kernelSupernodes(factor), patternOfA), options)); });
}

FactorInverse::~FactorInverse() = default;

bool FactorInverse::sameBitsAsOnFill() const { return state_->sameBitsAsOnFill; }

std::uint64_t FactorInverse::size() const { return state_->n; }

std::uint64_t FactorInverse::entryCount() const {
    const State& s = *state_;
    if (!s.whole) return s.n;
    // The factor's entries, of which the n diagonal ones have no mirror.
    const std::uint64_t factorEntries = s.whole->factor.L.jc[s.n];
    return s.selection == Selection::kUpperTriangle ? factorEntries : 2 * factorEntries - s.n;
}

template <class Index>
void FactorInverse::write(Index* colStarts, Index* rows, double* values) noexcept {
    State& s = *state_;
    if (!s.whole) {
        for (std::uint64_t c = 0; c < s.n; ++c) values[s.perm[c]] = s.variances[c];
        return;
    }
    writeWhole(*s.whole, colStarts, rows, values);
}

template FactorInverse::FactorInverse(const PermutedFactor<std::int32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::uint32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::int64_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::uint64_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int64_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int32_t>&, const FactoredPattern<std::int32_t>&,
                                      const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int64_t>&, const FactoredPattern<std::int32_t>&,
                                      const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int64_t>&, const FactoredPattern<std::int64_t>&,
                                      const InverseOptions&);
template void FactorInverse::write(std::int32_t*, std::int32_t*, double*) noexcept;
template void FactorInverse::write(std::uint32_t*, std::uint32_t*, double*) noexcept;
template void FactorInverse::write(std::int64_t*, std::int64_t*, double*) noexcept;
template void FactorInverse::write(std::uint64_t*, std::uint64_t*, double*) noexcept;

}  // namespace pelkrand
