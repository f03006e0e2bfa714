// The selections' entry: the lean sweep's stages in order, keeping only what later
// columns read.
#include "exact_arithmetic.h"
#include "lean.h"

namespace pelkrand {

// Computes chosen entries of Σ in two steps: a constructor does the work that can throw, then a
// fill runs the sweep. The constructors load the factor, check V and T against it and plan the
// sweep, leaving all of it in State. The three fills share one path, sweepAndTally, and differ in
// where the values go: an array, a sink or placed storage. V and T are held as views, so the
// caller's arrays must still be there at the fill.
struct SelectedEntries::State {
    LowerFactor factor;
    LeanPlan plan;
    CscView V, T;
    bool haveV, haveT;
    std::uint64_t trailingStart;
    std::vector<ThreadWork> work;
    unsigned threads;
    // A lent supernodal factor: each lower column of Σ over the factor's own
    // column, at inPlaceAt[j] of inPlace.
    std::vector<std::uint64_t> inPlaceAt;
    double* inPlace;
};

SelectedEntries::SelectedEntries(const CscView& R, const CscView& S, const CscView* V,
                                 const CscView* T, unsigned threads, FactorValues values,
                                 PlacedColumns placed)
    : state_(new State{loadLowerFactor(R, S, values, threads), {}, V ? *V : CscView{}, T ? *T : CscView{},
                       V != nullptr, T != nullptr, 0, {}, threads, {}, nullptr}) {
    State& s = *state_;
    const std::uint64_t n = R.cols;
    // Set before the check and the plan, which both take it. With n = 10 and a V of 3 columns it
    // is 7, so columns 7 to 9 come from V.
    s.trailingStart = V ? n - V->cols : n;  // wraps past every column when V is larger
    if (V) checkLeanTrailing(*V, s.trailingStart, s.factor);
    if (T) checkSelection(*T, s.factor);
    s.plan = planLeanSweep(s.factor, s.trailingStart, threads, placed);
    // One tally for each planned worker: sized here because the fills are noexcept and index both
    // lists by the same w.
    s.work.resize(s.plan.workers.size());
}

SelectedEntries::SelectedEntries(const SupernodalView& L, const CscView* T, unsigned threads,
                                 FactorValues values)
    : state_(new State{loadSupernodalFactor(L, values, threads), {}, {}, T ? *T : CscView{}, false,
                       T != nullptr, L.n, {}, threads, {}, nullptr}) {
    State& s = *state_;
    if (T) checkSelection(*T, s.factor);
    PlacedColumns placed;
    if (values == FactorValues::kOverwrite) {
        // Only column j reads ℓ of column j, so its lower column of Σ may take
        // its place: no column is kept besides.
        s.inPlace = const_cast<double*>(L.values);
        s.inPlaceAt.resize(s.factor.n);
        // Offsets count from L.values. In an unpacked supernode of 3 rows whose values start at 0,
        // column 0 lies at 0 and column 1 at 4; packed, column 1 lies at 3.
        for (std::uint64_t j = 0; j < s.factor.n; ++j)
            s.inPlaceAt[j] = static_cast<std::uint64_t>(s.factor.values(j) - L.values);
        // Points into State's own vector, which must therefore not be resized after this.
        placed = {s.inPlaceAt.data(), s.factor.entries, true};
    }
    s.plan = planLeanSweep(s.factor, s.trailingStart, threads, placed);
    s.work.resize(s.plan.workers.size());
}

// Defined here because unique_ptr needs the complete State to delete it.
SelectedEntries::~SelectedEntries() = default;

std::uint64_t SelectedEntries::valueCount() const {
    const State& s = *state_;
    return s.haveT ? s.T.jc[s.T.cols] : s.factor.n;
}

namespace {

// The sweep into out at T's positions, into sink, or into placed storage; then
// each worker's tally.
template <class State>
void sweepAndTally(State& s, const CscView* T, double* out, LowerColumnSink* sink,
                   double* placed = nullptr) noexcept {
    // V goes on as null unless one was given, since the stored view alone can't tell an absent V
    // from an empty one.
    leanSweep(s.factor, s.plan, s.trailingStart, s.haveV ? &s.V : nullptr, T, out, sink, placed);
    for (std::size_t w = 0; w < s.work.size(); ++w) s.work[w] = s.plan.workers[w].scratch.tally;
}

}  // namespace

void SelectedEntries::fill(double* values) noexcept {
    // inPlace is null unless a supernodal factor's values were lent.
    sweepAndTally(*state_, state_->haveT ? &state_->T : nullptr, values, nullptr, state_->inPlace);
}

void SelectedEntries::fill(LowerColumnSink& sink) noexcept {
    sweepAndTally(*state_, nullptr, nullptr, &sink, state_->inPlace);
}

void SelectedEntries::fillPlaced(double* storage) noexcept {
    // The caller's storage takes the place of inPlace here.
    sweepAndTally(*state_, nullptr, nullptr, nullptr, storage);
}

// Reloads values only; the plan stays valid because it was made for the same pattern.
void SelectedEntries::renew() { reloadLentValues(state_->factor, state_->threads); }

const std::vector<ThreadWork>& SelectedEntries::threadWork() const { return state_->work; }

namespace {

template <class... Arguments>
std::vector<double> computeEntries(const Arguments&... arguments) {
    SelectedEntries entries(arguments...);
    // Allocated after the constructor has accepted the arguments and before the fill, which must
    // not throw.
    std::vector<double> values(entries.valueCount());
    entries.fill(values.data());
    return values;
}

}  // namespace

std::vector<double> computeSelectedDiagonal(const CscView& R, const CscView& S, const CscView* V,
                                            unsigned threads) {
    return computeEntries(R, S, V, nullptr, threads);
}

std::vector<double> computeSelectedOnPattern(const CscView& R, const CscView& S, const CscView* V,
                                             const CscView& T, unsigned threads) {
    return computeEntries(R, S, V, &T, threads);
}

std::vector<double> computeSelectedDiagonal(const SupernodalView& L, unsigned threads,
                                            FactorValues values) {
    // With kOverwrite the caller's factor values are gone on return, replaced by the lower columns
    // of Σ.
    return computeEntries(L, static_cast<const CscView*>(nullptr), threads, values);
}

std::vector<double> computeSelectedOnPattern(const SupernodalView& L, const CscView& T, unsigned threads,
                                             FactorValues values) {
    return computeEntries(L, &T, threads, values);
}

}  // namespace pelkrand
