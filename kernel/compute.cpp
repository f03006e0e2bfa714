// The kernel's entry: the stages in order, each intermediate owned by the call.
#include "exact_arithmetic.h"
#include "stages.h"

#include <memory>

namespace pelkrand {

struct SelectedInversion::State {
    Factor factor;
    ResultLayout layout;
    CscView V;
    bool haveV;
    std::uint64_t trailingStart;
};

SelectedInversion::SelectedInversion(const CscView& R, const CscView& S, const CscView* V)
    : state_(new State{loadFactor(R, S), {}, V ? *V : CscView{}, V != nullptr, 0}) {
    const std::uint64_t n = R.cols;
    State& s = *state_;
    const std::uint64_t maxColumnLength = normalizeFactor(s.factor.columns, s.factor.pivot);
    s.layout = layoutResult(s.factor.columns, n, maxColumnLength);
    // n − Vn wraps past every column index when V is larger than R: then no column
    // is trailing and V has no effect.
    s.trailingStart = V ? n - V->cols : n;
    if (V) checkTrailingDiagonals(*V, s.trailingStart, s.factor.columns, s.layout.scratch);
}

SelectedInversion::~SelectedInversion() = default;

const std::vector<std::uint64_t>& SelectedInversion::columnStarts() const {
    return state_->layout.start;
}

void SelectedInversion::fill(std::uint64_t* rows, double* values) noexcept {
    State& s = *state_;
    const ResultColumns result{s.layout.start.data(), rows, values};
    sweepBackward(s.factor.columns, s.factor.pivot, result, s.layout.front, s.layout.scratch,
                  s.trailingStart, s.haveV ? &s.V : nullptr);
}

SplitColumns computeSelectedInverseArrays(const CscView& R, const CscView& S, const CscView* V) {
    SelectedInversion inversion(R, S, V);
    SplitColumns result;
    result.start = inversion.columnStarts();
    // The sweep writes every slot: no need to fill the arrays first.
    result.rows.reset(new std::uint64_t[result.entryCount()]);
    result.values.reset(new double[result.entryCount()]);
    inversion.fill(result.rows.get(), result.values.get());
    return result;
}

SparseColumns computeSelectedInverse(const CscView& R, const CscView& S, const CscView* V) {
    const SplitColumns split = computeSelectedInverseArrays(R, S, V);
    SparseColumns result;
    result.start = split.start;
    result.entries.resize(split.entryCount());
    for (std::uint64_t k = 0; k < split.entryCount(); ++k)
        result.entries[k] = {split.rows[k], split.values[k]};
    return result;
}

}  // namespace pelkrand
