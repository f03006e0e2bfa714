// FactorInverse: the factor's checks and the kernel's layout, then the sweep and
// the back-permutation into the host's arrays; the diagonal by the lean sweep.
#include "exact_arithmetic.h"
#include "back_permutation.h"
#include "steps.h"

#include <limits>
#include <variant>

namespace pelkrand {
namespace {

using AnyBackPermutation = std::variant<BackPermutation<std::uint32_t>, BackPermutation<std::uint64_t>>;

// Row indices as narrow as n allows: the back-permutation's runs then take half
// the memory.
AnyBackPermutation backPermutation(const KernelFactor& factor, std::uint64_t kernelCount) {
    if (factor.L.cols <= std::numeric_limits<std::uint32_t>::max())
        return AnyBackPermutation(std::in_place_index<0>, factor.perm, kernelCount);
    return AnyBackPermutation(std::in_place_index<1>, factor.perm, kernelCount);
}

// The result's entries: the kernel's pattern holds every diagonal position and is
// symmetric, so its upper triangle holds (count − n) / 2 + n of them.
std::uint64_t resultCount(Selection selection, std::uint64_t n, std::uint64_t kernelCount) {
    return selection == Selection::kUpperTriangle ? (kernelCount - n) / 2 + n : kernelCount;
}

// The kernel's Σ of P·A·Pᵀ on the whole pattern, and the back-permutation's arrays.
struct WholeSigma {
    WholeSigma(const KernelFactor& factor, unsigned threads)
        : inversion(factor.L, factor.L, nullptr, threads),
          back(backPermutation(factor, inversion.entryCount())),
          // The sweep writes every slot: no need to fill the arrays first.
          sigmaRows(new std::uint64_t[inversion.entryCount()]),
          sigmaValues(new double[inversion.entryCount()]) {}

    SelectedInversion inversion;
    AnyBackPermutation back;
    // Σ of P·A·Pᵀ, where the sweep writes it.
    std::unique_ptr<std::uint64_t[]> sigmaRows;
    std::unique_ptr<double[]> sigmaValues;
};

}  // namespace

struct FactorInverse::State {
    State(const KernelFactor& factor, Selection chosen, unsigned threads)
        : selection(chosen), n(factor.L.cols) {
        if (chosen == Selection::kDiagonal) {
            // The lean sweep, here, while the factor's arrays are at hand: write only
            // moves n values, and the layer keeps no copy of the factor.
            variances = computeSelectedDiagonal(factor.L, factor.L, nullptr, threads);
            perm = factor.perm;
        } else {
            whole = std::make_unique<WholeSigma>(factor, threads);
        }
    }

    State(const KernelSupernodes& factor, Selection chosen, unsigned threads)
        : selection(chosen), n(factor.L.n) {
        if (chosen != Selection::kDiagonal)
            throw InversionError("A supernodal factor gives the diagonal only.");
        variances = computeSelectedDiagonal(factor.L, threads);
        perm = factor.perm;
        sameBitsAsOnFill = allFinite(variances.data(), n);
    }

    Selection selection;
    std::uint64_t n;
    std::unique_ptr<WholeSigma> whole;  // kFactorPattern, kUpperTriangle
    std::vector<double> variances;      // kDiagonal: Σ(c, c) of P·A·Pᵀ
    std::vector<std::uint64_t> perm;
    bool sameBitsAsOnFill = true;
};

template <class Index>
FactorInverse::FactorInverse(const PermutedFactor<Index>& factor, const InverseOptions& options) {
    withModuleFailures([&] {
        state_.reset(new State(kernelFactor(factor), options.selection, options.threads));
    });
}

template <class Index>
FactorInverse::FactorInverse(const SupernodalFactor<Index>& factor, const InverseOptions& options) {
    withModuleFailures(
        [&] { state_.reset(new State(kernelSupernodes(factor), options.selection, options.threads)); });
}

FactorInverse::~FactorInverse() = default;

bool FactorInverse::sameBitsAsOnFill() const { return state_->sameBitsAsOnFill; }

std::uint64_t FactorInverse::size() const { return state_->n; }

std::uint64_t FactorInverse::entryCount() const {
    const State& s = *state_;
    return s.whole ? resultCount(s.selection, s.n, s.whole->inversion.entryCount()) : s.n;
}

template <class Index>
void FactorInverse::write(Index* colStarts, Index* rows, double* values) noexcept {
    State& s = *state_;
    if (!s.whole) {
        for (std::uint64_t c = 0; c < s.n; ++c) values[s.perm[c]] = s.variances[c];
        return;
    }
    WholeSigma& w = *s.whole;
    w.inversion.fill(w.sigmaRows.get(), w.sigmaValues.get());
    const PermutedSigma sigma{w.inversion.columnStarts().data(), w.sigmaRows.get(),
                              w.sigmaValues.get()};
    std::visit(
        [&](auto& back) {
            if (s.selection == Selection::kFactorPattern)
                back.template scatter<false>(sigma, colStarts, rows, values);
            else
                back.template scatter<true>(sigma, colStarts, rows, values);
        },
        w.back);
}

template FactorInverse::FactorInverse(const PermutedFactor<std::int32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::uint32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::int64_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::uint64_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const SupernodalFactor<std::int64_t>&, const InverseOptions&);
template void FactorInverse::write(std::int32_t*, std::int32_t*, double*) noexcept;
template void FactorInverse::write(std::uint32_t*, std::uint32_t*, double*) noexcept;
template void FactorInverse::write(std::int64_t*, std::int64_t*, double*) noexcept;
template void FactorInverse::write(std::uint64_t*, std::uint64_t*, double*) noexcept;

}  // namespace pelkrand
