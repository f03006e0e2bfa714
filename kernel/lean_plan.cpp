// The lean sweep's plan: which lower columns of Σ to keep and for how long, the
// nested runs, and a block arena sized to the stack the sweep builds.
#include "exact_arithmetic.h"
#include "block.h"
#include "elimination_tree.h"
#include "lean.h"
#include "parallel.h"
#include "sweep_team.h"

#include <algorithm>

namespace pelkrand {
namespace {

// The most doubles and blocks the stack holds, every run whose block fits taking
// it, with the arena unbounded; and the factor entries and columns of the largest
// and the widest such run.
struct BlockRuns {
    std::uint64_t peakDoubles = 0;
    std::uint64_t peakDepth = 0;
    std::uint64_t largestRun = 0;
    std::uint64_t widestRun = 0;
};

BlockRuns leanBlockRuns(const LowerFactor& f, const SweepPlan& sweep) {
    std::vector<StackedBlock> stack;
    BlockRuns runs;
    for (std::uint64_t last = f.n; last-- > 0;) {
        const std::uint64_t first = leanRunStart(last, f, sweep);
        const std::uint64_t N = f.count(first), w = last - first + 1, size = blockSize(N);
        if (N >= kMinBlockRows && size <= sweep.blockLimit) {
            const Placement place = placeBlock(stack, N > w ? f.rows(first)[w] : kNone, size, kNone);
            stack.push_back({first, last, place.offset, size});
            runs.peakDoubles = std::max(runs.peakDoubles, place.offset + size);
            runs.peakDepth = std::max<std::uint64_t>(runs.peakDepth, stack.size());
            std::uint64_t entries = 0;
            for (std::uint64_t j = first; j <= last; ++j) entries += f.count(j);
            runs.largestRun = std::max(runs.largestRun, entries);
            runs.widestRun = std::max(runs.widestRun, w);
        }
        last = first;
    }
    return runs;
}

// The largest block and run (factor entries) that a worker other than worker 0
// may sweep: worker 0 takes the root's run, then each first child down to a
// subtree it sweeps whole; every other run may go to any worker.
struct OthersRuns {
    std::uint64_t block = 0;
    std::uint64_t entries = 0;
};

OthersRuns othersRuns(const LowerFactor& f, const SweepPlan& sweep, const RunTree& tree,
                      unsigned threads) {
    const double grain = SweepTeam::grain(tree, threads);
    std::vector<char> first(tree.runs.size(), 0);
    for (std::uint64_t i = 0;;) {
        first[i] = 1;
        if (tree.subtreeWork[i] <= grain) {
            std::fill(first.begin() + static_cast<std::ptrdiff_t>(i),
                      first.begin() + static_cast<std::ptrdiff_t>(i + tree.subtreeRuns[i]), 1);
            break;
        }
        if (tree.childStart[i] == tree.childStart[i + 1]) break;
        i = tree.children[tree.childStart[i]];
    }
    OthersRuns others;
    for (std::uint64_t i = 0; i < tree.runs.size(); ++i) {
        const Run run = tree.runs[i];
        const std::uint64_t N = f.count(run.first), size = blockSize(N);
        if (first[i] || N < kMinBlockRows || size > sweep.blockLimit) continue;
        std::uint64_t entries = 0;
        for (std::uint64_t j = run.first; j <= run.last; ++j) entries += f.count(j);
        others.block = std::max(others.block, size);
        others.entries = std::max(others.entries, entries);
    }
    return others;
}

// The arena and ℓ window (none when the factor is normalized) of each worker
// besides the first when `threads` sweep.
struct OthersPlan {
    OthersRuns runs;
    std::uint64_t arenaDoubles = 0;
    std::uint64_t bytes = 0;  // of one such worker: its arena, window and column arrays
    std::uint64_t slots = 0;  // shared slots of runs.block doubles, for blocks above the arena
};

// `entries`: nnz(L), or the result's entry count for placed columns.
OthersPlan othersPlan(const LowerFactor& f, const SweepPlan& sweep, const RunTree& tree,
                      std::uint64_t largestRun, std::uint64_t entries, unsigned threads) {
    OthersPlan o;
    o.runs = othersRuns(f, sweep, tree, threads);
    o.arenaDoubles = std::min(sweep.arenaDoubles, std::max(o.runs.block, entries / (4 * std::uint64_t{threads})));
    o.bytes = 8 * (o.arenaDoubles + 6 * sweep.maxColumnLength +
                   (f.normalized ? 0 : std::min(largestRun, o.runs.entries)));
    return o;
}

struct Workers {
    unsigned count = 1;
    OthersPlan others;  // for count > 1
};

// The same workers with arenas of only their share of a quarter of the entries,
// and as many shared slots for the larger blocks as fit within `budget` bytes
// beside them, at most one for each; slots stays 0 when none fits or none is needed.
OthersPlan withSharedSlots(OthersPlan o, const SweepPlan& sweep, std::uint64_t entries, unsigned threads,
                           std::uint64_t budget) {
    const std::uint64_t share = std::min(sweep.arenaDoubles, entries / (4 * std::uint64_t{threads}));
    if (o.runs.block <= share) return o;
    o.bytes -= 8 * (o.arenaDoubles - share);
    o.arenaDoubles = share;
    const std::uint64_t workers = threads - 1, slotBytes = 8 * o.runs.block;
    if (workers * o.bytes + slotBytes <= budget)
        o.slots = std::min<std::uint64_t>(workers, (budget - workers * o.bytes) / slotBytes);
    return o;
}

// The most workers, up to `threads`, whose further workers together hold at most
// `budget` bytes: the factor's own size, nnz(L) × 12 bytes, or half of it when the
// columns lie over the factor; the lean sweep's memory, its point, grows by at
// most that much for speed. Each further worker's arena holds the
// largest block it may take, or, when that many do not fit, its share and the
// larger blocks go to shared slots. Their cost rises with the count (a smaller
// grain leaves larger runs to them), so a binary search finds it. `entries` as
// for othersPlan.
Workers workersWithinFactorSize(const LowerFactor& f, const SweepPlan& sweep, const RunTree& tree,
                                std::uint64_t largestRun, std::uint64_t entries, unsigned threads,
                                std::uint64_t budget) {
    Workers best;  // one worker always fits; the answer lies in best.count … hi
    unsigned hi = threads;
    while (best.count < hi) {
        const unsigned mid = best.count + (hi - best.count + 1) / 2;
        const OthersPlan others = othersPlan(f, sweep, tree, largestRun, entries, mid);
        if ((mid - 1) * others.bytes <= budget) {
            best = {mid, others};
            continue;
        }
        const OthersPlan slotted = withSharedSlots(others, sweep, entries, mid, budget);
        if (slotted.slots > 0) best = {mid, slotted};
        else hi = mid - 1;
    }
    return best;
}

// Slots start on the arena's alignment.
std::uint64_t slotStride(std::uint64_t doubles) { return (doubles + kArenaAlign - 1) / kArenaAlign * kArenaAlign; }

}  // namespace

double* LeanPlan::slot(std::uint64_t k) const {
    return alignedAsArena(slots.get()) + k * slotStride(slotDoubles);
}

std::uint64_t leanRunStart(std::uint64_t last, const LowerFactor& f, const SweepPlan& sweep) {
    std::uint64_t first = sweep.nestedFrom[last];
    while (first < last && blockSize(f.count(first)) > sweep.blockLimit) ++first;
    return first;
}

LeanPlan planLeanSweep(const LowerFactor& f, std::uint64_t trailingStart, unsigned threads,
                       PlacedColumns placedColumns) {
    const std::uint64_t n = f.n;
    const bool placed = placedColumns.at != nullptr;
    const std::uint64_t entries = placed ? placedColumns.entries : f.entries;
    LeanPlan plan;
    plan.placed = placedColumns;
    SweepPlan& sweep = plan.sweep;
    for (std::uint64_t j = 0; j < n; ++j) sweep.maxColumnLength = std::max(sweep.maxColumnLength, f.count(j));
    // Whether each column nests onto the next, on the threads; then the runs' starts.
    sweep.nestedFrom.resize(n);
    const auto count = [&f](std::uint64_t m) { return f.count(m); };
    const auto rows = [&f](std::uint64_t m) { return f.rows(m); };
    const std::vector<std::uint64_t> stretches = factorStretches(f, 4 * std::uint64_t{threads});
    shareItems(threads, stretches.size() - 1, [&](std::uint64_t k, unsigned) {
        for (std::uint64_t j = std::max<std::uint64_t>(stretches[k], 1); j < stretches[k + 1]; ++j)
            sweep.nestedFrom[j] = nestsOntoNext(j - 1, count, rows) ? kNone : j;
    });
    if (n > 0) sweep.nestedFrom[0] = 0;
    for (std::uint64_t j = 1; j < n; ++j)
        if (sweep.nestedFrom[j] == kNone) sweep.nestedFrom[j] = sweep.nestedFrom[j - 1];
    // A block of at most 4 bytes an entry of L (of the result, when placed): a
    // pattern far from closed under fill can have long columns and few entries.
    // The arena holds one such block (two when placed in the caller's storage),
    // or a quarter of that many
    // doubles: a run whose block does not fit above its parent's gathers from Σ's
    // lower columns instead.
    sweep.blockLimit = blockCapacity(sweep.maxColumnLength, entries);
    const BlockRuns runs = leanBlockRuns(f, sweep);
    const std::uint64_t arenaBlocks = placed && !placedColumns.overFactor ? 2 : 1;
    sweep.arenaDoubles = std::min(runs.peakDoubles, std::max(arenaBlocks * sweep.blockLimit, entries / 4));
    sweep.stackDepth = runs.peakDepth;
    // The other workers: one largest block of the runs they may take, or their
    // share of that quarter; ℓ of the largest such run. A larger run goes through
    // the merge, with the same bits.
    OthersPlan others;
    const std::uint64_t othersBudget = (placedColumns.overFactor ? 6 : 12) * f.entries;
    if (threads > 1) {
        plan.tree = leanRunTree(f, sweep, trailingStart, threads);
        const Workers chosen =
            plan.tree.runs.size() < 2
                ? Workers{}
                : workersWithinFactorSize(f, sweep, plan.tree, runs.largestRun, entries, threads, othersBudget);
        threads = chosen.count;
        others = chosen.others;
    }
    if (threads <= 1) {
        threads = 1;
        plan.tree = {};
    }
    sweep.helperArenaDoubles = threads > 1 ? others.arenaDoubles : sweep.arenaDoubles;
    if (threads > 1 && others.slots > 0) {
        plan.slotDoubles = others.runs.block;
        plan.slotCount = others.slots;
        plan.slots.reset(new double[slotStride(plan.slotDoubles) * plan.slotCount + kArenaAlign]);
        plan.slotTaken.reset(new std::atomic<bool>[plan.slotCount]);
        for (std::uint64_t k = 0; k < plan.slotCount; ++k) plan.slotTaken[k] = false;
    }
    if (!placed) planKeptColumns(f, plan, threads);
    plan.workers.resize(threads);
    for (unsigned k = 0; k < threads; ++k) {
        LeanWorker& w = plan.workers[k];
        w.scratch = workerScratch(sweep, k == 0);
        if (!placed) {
            w.keptPool.reset(new double[plan.workerPoolDoubles]);
            w.unkept.resize(sweep.maxColumnLength);
        }
        if (!f.normalized) w.ell.resize(sweep.maxColumnLength);
        w.runColumns.resize(runs.widestRun);
        if (!f.normalized) {
            w.windowEntries = k == 0 ? runs.largestRun : std::min(runs.largestRun, others.runs.entries);
            w.window.reset(new double[w.windowEntries]);
        }
    }
    return plan;
}

}  // namespace pelkrand
