// FactorInverse: the factor's checks and the kernel's layout, then the sweep and
// the back-permutation into the host's arrays.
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
AnyBackPermutation backPermutation(const KernelFactor& factor, std::uint64_t kernelCount,
                                   Selection selection) {
    const bool scatters = selection != Selection::kDiagonal;
    if (factor.L.cols <= std::numeric_limits<std::uint32_t>::max())
        return AnyBackPermutation(std::in_place_index<0>, factor.perm, kernelCount, scatters);
    return AnyBackPermutation(std::in_place_index<1>, factor.perm, kernelCount, scatters);
}

// The result's entries: the kernel's pattern holds every diagonal position and is
// symmetric, so its upper triangle holds (count − n) / 2 + n of them.
std::uint64_t resultCount(Selection selection, std::uint64_t n, std::uint64_t kernelCount) {
    switch (selection) {
        case Selection::kUpperTriangle: return (kernelCount - n) / 2 + n;
        case Selection::kDiagonal: return n;
        default: return kernelCount;
    }
}

}  // namespace

struct FactorInverse::State {
    State(const KernelFactor& factor, Selection chosen, unsigned threads)
        : selection(chosen),
          inversion(factor.L, factor.L, nullptr, threads),
          back(backPermutation(factor, inversion.entryCount(), chosen)),
          // The sweep writes every slot: no need to fill the arrays first.
          sigmaRows(new std::uint64_t[inversion.entryCount()]),
          sigmaValues(new double[inversion.entryCount()]) {}

    Selection selection;
    SelectedInversion inversion;
    AnyBackPermutation back;
    // Σ of P·A·Pᵀ, where the sweep writes it.
    std::unique_ptr<std::uint64_t[]> sigmaRows;
    std::unique_ptr<double[]> sigmaValues;
};

template <class Index>
FactorInverse::FactorInverse(const PermutedFactor<Index>& factor, const InverseOptions& options) {
    withModuleFailures([&] {
        state_.reset(new State(kernelFactor(factor), options.selection, options.threads));
    });
}

FactorInverse::~FactorInverse() = default;

std::uint64_t FactorInverse::size() const { return state_->inversion.columnStarts().size() - 1; }

std::uint64_t FactorInverse::entryCount() const {
    return resultCount(state_->selection, size(), state_->inversion.entryCount());
}

template <class Index>
void FactorInverse::write(Index* colStarts, Index* rows, double* values) noexcept {
    State& s = *state_;
    s.inversion.fill(s.sigmaRows.get(), s.sigmaValues.get());
    const PermutedSigma sigma{s.inversion.columnStarts().data(), s.sigmaRows.get(),
                              s.sigmaValues.get()};
    std::visit(
        [&](auto& back) {
            switch (s.selection) {
                case Selection::kFactorPattern:
                    back.template scatter<false>(sigma, colStarts, rows, values);
                    break;
                case Selection::kUpperTriangle:
                    back.template scatter<true>(sigma, colStarts, rows, values);
                    break;
                case Selection::kDiagonal: back.diagonal(sigma, values); break;
            }
        },
        s.back);
}

template FactorInverse::FactorInverse(const PermutedFactor<std::int32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::uint32_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::int64_t>&, const InverseOptions&);
template FactorInverse::FactorInverse(const PermutedFactor<std::uint64_t>&, const InverseOptions&);
template void FactorInverse::write(std::int32_t*, std::int32_t*, double*) noexcept;
template void FactorInverse::write(std::uint32_t*, std::uint32_t*, double*) noexcept;
template void FactorInverse::write(std::int64_t*, std::int64_t*, double*) noexcept;
template void FactorInverse::write(std::uint64_t*, std::uint64_t*, double*) noexcept;

}  // namespace pelkrand
