// InversePlan: the fill, the kernel's plan and the result's pattern made once, and
// for every factor its values swept straight into their slots.
#include "exact_arithmetic.h"
#include "inverse_plan.h"
#include "parallel.h"
#include "result_pattern.h"
#include "steps.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace pelkrand {
namespace {

// The result's column starts and rows, and the slots of L's entries in it.
template <class Slot>
struct KeptResult {
    std::vector<Slot> starts, rows, slots;
};

}  // namespace

struct InversePlan::State {
    template <class PatternIndex>
    State(const KernelSupernodes& supernodes, const FactoredPattern<PatternIndex>& patternOfA,
          const InverseOptions& chosen)
        : options(chosen),
          fill(fillFactor(supernodes, patternOfA)),
          entries(fill.L, fill.L, nullptr, nullptr, chosen.threads, FactorValues::kOverwrite,
                  PlacedColumns{fill.L.jc, fill.L.jc[fill.L.cols]}),
          lower(fill.L.jc[fill.L.cols]),
          stretches(balancedChunks(fill.L.jc, fill.L.cols, 4 * std::uint64_t{chosen.threads > 0 ? chosen.threads : 1})) {
        const std::uint64_t n = fill.L.cols, factorEntries = fill.L.jc[n];
        resultEntries = options.selection == Selection::kUpperTriangle ? factorEntries : 2 * factorEntries - n;
        if (resultIndexFits<std::uint32_t>(resultEntries)) build(narrow);
        else build(wide);
    }

    // The result's pattern, then every entry's slots in it: column X of the
    // result holds the entries of L's column inverse[X] (their own positions) and
    // of its row inverse[X] (their mirrors), each found through a map from row to
    // slot.
    template <class Slot>
    void build(KeptResult<Slot>& kept) {
        std::vector<Slot>& resultStarts = kept.starts;
        std::vector<Slot>& resultRows = kept.rows;
        std::vector<Slot>& slots = kept.slots;
        const std::uint64_t n = fill.L.cols;
        const std::vector<std::uint64_t>& perm = fill.perm;
        const std::vector<std::uint64_t> inverse = inversePermutation(perm);
        const bool upper = options.selection == Selection::kUpperTriangle;
        resultStarts.resize(n + 1);
        resultRows.resize(resultEntries);
        {
            ResultPattern pattern(fill.L, perm, inverse, options.threads, upper);
            pattern.writeStarts(resultStarts.data());
            pattern.writeEntries(resultStarts.data(), resultRows.data(), nullptr, nullptr);
        }
        // L's rows: for row r the entries p below the diagonal, by column.
        const CscView& L = fill.L;
        std::vector<std::uint64_t> rowStarts(n + 1, 0), rowEntries(L.jc[n] - n);
        for (std::uint64_t p = 0; p < L.jc[n]; ++p) ++rowStarts[L.ir[p] + 1];
        for (std::uint64_t r = 0; r < n; ++r) rowStarts[r + 1] += rowStarts[r] - 1;  // less the diagonal
        std::vector<std::uint64_t> next(rowStarts.begin(), rowStarts.end() - 1), column(L.jc[n]);
        for (std::uint64_t c = 0; c < n; ++c)
            for (std::uint64_t p = L.jc[c]; p < L.jc[c + 1]; ++p) {
                column[p] = c;
                if (p > L.jc[c]) rowEntries[next[L.ir[p]]++] = p;
            }
        slots.resize(upper ? L.jc[n] : 2 * L.jc[n]);
        std::vector<std::uint64_t> slotOfRow(n);
        for (std::uint64_t X = 0; X < n; ++X) {
            for (std::uint64_t s = resultStarts[X]; s < resultStarts[X + 1]; ++s) slotOfRow[resultRows[s]] = s;
            const std::uint64_t k = inverse[X];
            // Entries (r, k): at (perm[r], X); with kUpper only those with perm[r] ≤ X.
            for (std::uint64_t p = L.jc[k]; p < L.jc[k + 1]; ++p) {
                const std::uint64_t I = perm[L.ir[p]];
                if (!upper) slots[2 * p] = static_cast<Slot>(slotOfRow[I]);
                else if (I <= X) slots[p] = static_cast<Slot>(slotOfRow[I]);
            }
            // Entries (k, c), c < k: their mirrors at (perm[c], X).
            for (std::uint64_t q = rowStarts[k]; q < rowStarts[k + 1]; ++q) {
                const std::uint64_t p = rowEntries[q], I = perm[column[p]];
                if (!upper) slots[2 * p + 1] = static_cast<Slot>(slotOfRow[I]);
                else if (I < X) slots[p] = static_cast<Slot>(slotOfRow[I]);
            }
        }
    }

    // The sweep into Σ's lower columns, then each value to its slots: entry p of L
    // to slots[2p] and, off the diagonal, to its mirror at slots[2p + 1]; with
    // kUpper to slots[p] alone. Each slot has one entry, so the stretches of
    // columns run at once.
    template <bool kUpper, class Slot, class Index>
    void sweepInto(const KeptResult<Slot>& kept, Index* colStarts, Index* rows, double* values) noexcept {
        std::copy(kept.starts.begin(), kept.starts.end(), colStarts);
        std::copy(kept.rows.begin(), kept.rows.end(), rows);
        entries.fillPlaced(lower.data());
        const Slot* slots = kept.slots.data();
        const std::uint64_t* jc = fill.L.jc;
        shareItems(options.threads, stretches.size() - 1, [&](std::uint64_t k, unsigned) {
            for (std::uint64_t c = stretches[k]; c < stretches[k + 1]; ++c) {
                if constexpr (kUpper) {
                    for (std::uint64_t p = jc[c]; p < jc[c + 1]; ++p) values[slots[p]] = lower[p];
                } else {
                    values[slots[2 * jc[c]]] = lower[jc[c]];
                    for (std::uint64_t p = jc[c] + 1; p < jc[c + 1]; ++p) {
                        values[slots[2 * p]] = lower[p];
                        values[slots[2 * p + 1]] = lower[p];
                    }
                }
            }
        });
    }

    InverseOptions options;
    KernelFactor fill;  // owned; its values overwritten with ℓ
    // Reads fill in place; placed, it writes lower column c of Σ at lower[jc[c]].
    SelectedEntries entries;
    FactorArray<double> lower;
    std::vector<std::uint64_t> stretches;  // of L's columns, four for each thread
    std::uint64_t resultEntries = 0;
    KeptResult<std::uint32_t> narrow;  // while the result's entries fit 32 bits
    KeptResult<std::uint64_t> wide;
};

template <class Index, class PatternIndex>
InversePlan::InversePlan(const SupernodalFactor<Index>& factor, const FactoredPattern<PatternIndex>& patternOfA,
                         const InverseOptions& options) {
    withModuleFailures([&] {
        if (options.selection == Selection::kDiagonal)
            throw InversionError("A kept plan gives the whole pattern or its upper triangle.");
        state_.reset(new State(kernelSupernodes(factor), patternOfA, options));
    });
}

InversePlan::~InversePlan() = default;

std::uint64_t InversePlan::size() const { return state_->fill.L.cols; }
std::uint64_t InversePlan::entryCount() const { return state_->resultEntries; }
const InverseOptions& InversePlan::options() const { return state_->options; }

template <class Index>
void InversePlan::load(const SupernodalFactor<Index>& factor) {
    withModuleFailures([&] {
        State& s = *state_;
        const KernelSupernodes supernodes = kernelSupernodes(factor);
        if (supernodes.perm != s.fill.perm)
            throw InversionError("The factor's permutation is not the one the plan was made for.");
        copyFillValues(supernodes, s.fill, s.options.threads);
        s.entries.renew();
    });
}

template <class Index>
void InversePlan::write(Index* colStarts, Index* rows, double* values) noexcept {
    State& s = *state_;
    const bool upper = s.options.selection == Selection::kUpperTriangle;
    if (!s.narrow.starts.empty()) {
        if (upper) s.sweepInto<true>(s.narrow, colStarts, rows, values);
        else s.sweepInto<false>(s.narrow, colStarts, rows, values);
    } else {
        if (upper) s.sweepInto<true>(s.wide, colStarts, rows, values);
        else s.sweepInto<false>(s.wide, colStarts, rows, values);
    }
}

template InversePlan::InversePlan(const SupernodalFactor<std::int32_t>&, const FactoredPattern<std::int32_t>&,
                                  const InverseOptions&);
template InversePlan::InversePlan(const SupernodalFactor<std::int64_t>&, const FactoredPattern<std::int32_t>&,
                                  const InverseOptions&);
template InversePlan::InversePlan(const SupernodalFactor<std::int64_t>&, const FactoredPattern<std::int64_t>&,
                                  const InverseOptions&);
template void InversePlan::load(const SupernodalFactor<std::int32_t>&);
template void InversePlan::load(const SupernodalFactor<std::int64_t>&);
template void InversePlan::write(std::int32_t*, std::int32_t*, double*) noexcept;
template void InversePlan::write(std::int64_t*, std::int64_t*, double*) noexcept;

}  // namespace pelkrand
