// The kernel's entry for Σ on the whole symmetric pattern: the lean sweep with
// every lower column placed in the caller's result, then the mirror.
#include "exact_arithmetic.h"
#include "lean.h"

#include <memory>

namespace pelkrand {

struct SelectedInversion::State {
    unsigned threads;
    LowerFactor factor;
    CscView V;
    bool haveV;
    std::uint64_t trailingStart;
    SymmetricLayout layout;
    std::vector<std::uint64_t> places;  // of the lower columns in the result
    LeanPlan plan;
    std::vector<ThreadWork> work;
};

SelectedInversion::SelectedInversion(const CscView& R, const CscView& S, const CscView* V,
                                     unsigned threads)
    : state_(new State{threads > 0 ? threads : 1, loadLowerFactor(R, S, FactorValues::kKeep),
                       V ? *V : CscView{}, V != nullptr, 0, {}, {}, {}, {}}) {
    const std::uint64_t n = R.cols;
    State& s = *state_;
    // n − Vn wraps past every column index when V is larger than R: then no column
    // is trailing and V has no effect.
    s.trailingStart = V ? n - V->cols : n;
    if (V) checkLeanTrailing(*V, s.trailingStart, s.factor);
    s.layout = layoutSymmetric(s.factor, s.threads);
    s.places = lowerColumnPlaces(s.factor, s.layout);
    s.plan = planLeanSweep(s.factor, s.trailingStart, s.threads, {s.places.data(), s.layout.start.back()});
    s.work.resize(s.plan.workers.size());
}

SelectedInversion::~SelectedInversion() = default;

const std::vector<std::uint64_t>& SelectedInversion::columnStarts() const {
    return state_->layout.start;
}

const std::vector<ThreadWork>& SelectedInversion::threadWork() const { return state_->work; }

// The sweep writes each lower column at the end of its result column, where the
// later columns read it; the mirror pass then writes every row and the values
// above the diagonals.
void SelectedInversion::fill(std::uint64_t* rows, double* values) noexcept {
    State& s = *state_;
    leanSweep(s.factor, s.plan, s.trailingStart, s.haveV ? &s.V : nullptr, nullptr, nullptr, nullptr,
              values);
    writeSymmetric(s.factor, s.layout, rows, values, s.threads);
    for (std::size_t w = 0; w < s.work.size(); ++w) s.work[w] = s.plan.workers[w].scratch.tally;
}

SplitColumns computeSelectedInverseArrays(const CscView& R, const CscView& S, const CscView* V,
                                          unsigned threads) {
    SelectedInversion inversion(R, S, V, threads);
    SplitColumns result;
    result.start = inversion.columnStarts();
    // fill writes every slot: no need to fill the arrays first.
    result.rows.reset(new std::uint64_t[result.entryCount()]);
    result.values.reset(new double[result.entryCount()]);
    inversion.fill(result.rows.get(), result.values.get());
    return result;
}

SparseColumns computeSelectedInverse(const CscView& R, const CscView& S, const CscView* V,
                                     unsigned threads) {
    const SplitColumns split = computeSelectedInverseArrays(R, S, V, threads);
    SparseColumns result;
    result.start = split.start;
    result.entries.resize(split.entryCount());
    for (std::uint64_t k = 0; k < split.entryCount(); ++k)
        result.entries[k] = {split.rows[k], split.values[k]};
    return result;
}

}  // namespace pelkrand
