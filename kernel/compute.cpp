// The kernel's entry: the stages in order, each intermediate owned by the call.
#include "exact_arithmetic.h"
#include "parallel.h"
#include "stages.h"

#include <memory>

namespace pelkrand {

struct SelectedInversion::State {
    unsigned threads;
    Factor factor;
    ResultLayout layout;
    CscView V;
    bool haveV;
    std::uint64_t trailingStart;
    RunTree tree;
    std::vector<SweepScratch> workers;
    std::vector<ThreadWork> work;
};

SelectedInversion::SelectedInversion(const CscView& R, const CscView& S, const CscView* V,
                                     unsigned threads)
    : state_(new State{threads > 0 ? threads : 1, {}, {}, V ? *V : CscView{}, V != nullptr, 0, {}, {}, {}}) {
    const std::uint64_t n = R.cols;
    State& s = *state_;
    s.factor = loadFactor(R, S, s.threads);
    const std::uint64_t maxColumnLength = normalizeFactor(s.factor.columns, s.factor.pivot, s.threads);
    s.layout = layoutPattern(s.factor.columns, n, maxColumnLength, s.threads);
    // n − Vn wraps past every column index when V is larger than R: then no column
    // is trailing and V has no effect.
    s.trailingStart = V ? n - V->cols : n;
    // The run tree and the stack's peak both walk the runs in order: side by side,
    // the tree's parallel passes on the other threads.
    BlockStackPeak peak;
    if (s.threads > 1) {
        forEachItem(2, 2, [&](std::uint64_t item, unsigned) {
            if (item == 0)
                s.tree = runTree(s.factor.columns, s.layout.plan, s.trailingStart, s.threads - 1);
            else
                peak = blockStackPeak(s.factor.columns, s.layout.plan);
        });
    } else {
        peak = blockStackPeak(s.factor.columns, s.layout.plan);
    }
    sizeArenas(s.layout, peak, s.threads);
    s.workers.reserve(s.threads);
    s.workers.push_back(workerScratch(s.layout.plan, true));
    if (V) checkTrailingDiagonals(*V, s.trailingStart, s.factor.columns, s.workers[0]);
    while (s.workers.size() < s.threads) s.workers.push_back(workerScratch(s.layout.plan, false));
    s.work.resize(s.threads);
}

SelectedInversion::~SelectedInversion() = default;

const std::vector<std::uint64_t>& SelectedInversion::columnStarts() const {
    return state_->layout.start;
}

const std::vector<ThreadWork>& SelectedInversion::threadWork() const { return state_->work; }

void SelectedInversion::fill(std::uint64_t* rows, double* values) noexcept {
    State& s = *state_;
    writeResultRows(s.factor.columns, s.layout, rows, s.threads);
    const SweepInput input{s.factor.columns, s.factor.pivot, {s.layout.start.data(), rows, values},
                           s.layout.plan, s.trailingStart, s.haveV ? &s.V : nullptr};
    sweepBackward(input, s.tree, s.workers);
    for (std::size_t w = 0; w < s.workers.size(); ++w) s.work[w] = s.workers[w].tally;
}

SplitColumns computeSelectedInverseArrays(const CscView& R, const CscView& S, const CscView* V,
                                          unsigned threads) {
    SelectedInversion inversion(R, S, V, threads);
    SplitColumns result;
    result.start = inversion.columnStarts();
    // The sweep writes every slot: no need to fill the arrays first.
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
