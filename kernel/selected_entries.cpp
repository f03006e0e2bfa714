// The lean sweep's entry: its stages in order, as compute.cpp runs the whole one.
#include "exact_arithmetic.h"
#include "lean.h"

namespace pelkrand {

struct SelectedEntries::State {
    LowerFactor factor;
    LeanPlan plan;
    CscView V, T;
    bool haveV, haveT;
    std::uint64_t trailingStart;
};

SelectedEntries::SelectedEntries(const CscView& R, const CscView& S, const CscView* V,
                                 const CscView* T)
    : state_(new State{loadLowerFactor(R, S), {}, V ? *V : CscView{}, T ? *T : CscView{},
                       V != nullptr, T != nullptr, 0}) {
    State& s = *state_;
    const std::uint64_t n = R.cols;
    s.trailingStart = V ? n - V->cols : n;  // wraps past every column when V is larger
    if (V) checkLeanTrailing(*V, s.trailingStart, s.factor);
    if (T) checkSelection(*T, s.factor);
    s.plan = planLeanSweep(s.factor);
}

SelectedEntries::~SelectedEntries() = default;

std::uint64_t SelectedEntries::valueCount() const {
    const State& s = *state_;
    return s.haveT ? s.T.jc[s.T.cols] : s.factor.L.cols;
}

void SelectedEntries::fill(double* values) noexcept {
    State& s = *state_;
    leanSweep(s.factor, s.plan, s.trailingStart, s.haveV ? &s.V : nullptr,
              s.haveT ? &s.T : nullptr, values);
}

void SelectedEntries::fill(LowerColumnSink& sink) noexcept {
    State& s = *state_;
    leanSweep(s.factor, s.plan, s.trailingStart, s.haveV ? &s.V : nullptr, nullptr, nullptr, &sink);
}

namespace {

std::vector<double> computeEntries(const CscView& R, const CscView& S, const CscView* V,
                                   const CscView* T) {
    SelectedEntries entries(R, S, V, T);
    std::vector<double> values(entries.valueCount());
    entries.fill(values.data());
    return values;
}

}  // namespace

std::vector<double> computeSelectedDiagonal(const CscView& R, const CscView& S, const CscView* V) {
    return computeEntries(R, S, V, nullptr);
}

std::vector<double> computeSelectedOnPattern(const CscView& R, const CscView& S, const CscView* V,
                                             const CscView& T) {
    return computeEntries(R, S, V, &T);
}

}  // namespace pelkrand
