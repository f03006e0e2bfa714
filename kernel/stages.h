// The stages of computeSelectedInverse, in the order it runs them.
#pragma once

#include "selected_inverse.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand {

// Columns as SparseColumns holds them, in storage that the intake's workers are
// the first to write.
struct FactorColumns {
    std::vector<std::uint64_t> start;
    std::unique_ptr<ColumnEntry[]> entries;

    std::uint64_t columnCount() const { return start.empty() ? 0 : start.size() - 1; }
    std::uint64_t size(std::uint64_t j) const { return start[j + 1] - start[j]; }
    ColumnEntry* begin(std::uint64_t j) { return entries.get() + start[j]; }
    ColumnEntry* end(std::uint64_t j) { return entries.get() + start[j + 1]; }
    const ColumnEntry* begin(std::uint64_t j) const { return entries.get() + start[j]; }
    const ColumnEntry* end(std::uint64_t j) const { return entries.get() + start[j + 1]; }
};

// L (R or Rᵀ) on S's pattern; column j starts with its diagonal row j.
struct Factor {
    std::vector<double> pivot;  // R(j, j), later 1 / R(j, j)²
    FactorColumns columns;
};

// Lanes of the supernode block: sums of kBlockLanes consecutive rows advance
// together, one lane per row; the block's row stride is a multiple of it.
constexpr std::uint64_t kBlockLanes = 16;

// A run's block kept for the runs below it: columns first … last, rows U of column
// first, the block at arena offset `offset` (doubles), `size` doubles long.
struct StackedBlock {
    std::uint64_t first;
    std::uint64_t last;
    std::uint64_t offset;
    std::uint64_t size;
};

// What the layout finds for the sweep, read by every worker.
struct SweepPlan {
    // nestedFrom[j]: first column of the longest run f … j in which every column
    // i < j holds row i + 1 and then exactly the off-diagonal rows of column i + 1.
    std::vector<std::uint64_t> nestedFrom;
    // nonFiniteBefore[j]: the factor's non-finite values in columns 0 … j − 1.
    std::vector<std::uint64_t> nonFiniteBefore;
    // Doubles of the largest block one run may take: it bounds the runs the sweep
    // computes in dense form.
    std::uint64_t blockLimit = 0;
    std::uint64_t maxColumnLength = 0;
    std::uint64_t arenaDoubles = 0;        // block arena of worker 0, who starts at the root
    std::uint64_t helperArenaDoubles = 0;  // of each other worker
    std::uint64_t stackDepth = 0;    // the most blocks a stack holds
};

// One worker's arrays. The first three are maxColumnLength long; a column of c
// off-diagonal entries uses the first c elements.
struct SweepScratch {
    std::vector<std::uint64_t> rowScratch;
    std::vector<double> sumScratch;
    std::vector<std::uint64_t> cursorScratch;  // entry positions in the result
    // The blocks of the runs still needed, as a stack in `arena` (dense Σ over the
    // rows of a run and the rows below it): a run copies the rows below it from its
    // parent's block. The blocks start at multiples of kArenaAlign doubles from the
    // arena's first 64-byte aligned double. Not initialised: a block's every value
    // is written before it is read.
    std::unique_ptr<double[]> arena;
    std::uint64_t arenaSize = 0;
    std::vector<StackedBlock> stack;
    // One per lane group of the longest column: how far each pass of a shared
    // block has come.
    std::unique_ptr<std::atomic<std::uint64_t>[]> tileProgress;
    ThreadWork tally;
};

// Blocks start on 64-byte boundaries, so each 16-lane panel row spans two cache
// lines, not three.
constexpr std::uint64_t kArenaAlign = 8;

// The arena's first 64-byte aligned double, and the doubles from there that the
// blocks may take whatever the arena's alignment: all but the kArenaAlign of slack.
double* arenaBase(const SweepScratch& scratch);
std::uint64_t arenaCapacity(const SweepScratch& scratch);

// Allocates one worker's arrays for `plan`: worker 0's when `first`.
SweepScratch workerScratch(const SweepPlan& plan, bool first);

// The result's pattern: column i of P sized to its count. Its rows come from
// columns 0 … n − 1 split into `mirrorChunks` stretches: mirrorCursor[k·n + r] is
// the position where stretch k puts its first row of column r above the diagonal,
// so that the rows of every column come out ascending whoever writes them.
struct ResultLayout {
    std::vector<std::uint64_t> start;
    std::vector<std::uint64_t> chunkStart;  // mirrorChunks + 1 column boundaries
    std::unique_ptr<std::uint64_t[]> mirrorCursor;  // each stretch sets its own n
    SweepPlan plan;
};

// The result's entries in the caller's storage: column i's rows and values at
// positions start[i] … start[i + 1] − 1 of the two arrays.
struct ResultColumns {
    const std::uint64_t* start;
    std::uint64_t* rows;
    double* values;

    std::uint64_t end(std::uint64_t i) const { return start[i + 1]; }
};

// The passes over the factor and the result split their columns into stretches
// for up to `threads` workers (one runs on the calling thread alone); each gives
// the same result and throws the same error whatever the count.

// Picks the form from R's last column, checks both triangles column by column and
// pairs R's values onto S's pattern.
Factor loadFactor(const CscView& R, const CscView& S, unsigned threads);

// Divides column j by R(j, j) and turns pivot[j] into 1 / R(j, j)²; returns the
// longest column's entry count.
std::uint64_t normalizeFactor(FactorColumns& factor, std::vector<double>& pivot,
                              unsigned threads);

// Doubles of the largest block a run may take: the longest column's, but no more
// than half of `entries` (the result's) and a column of lanes.
std::uint64_t blockCapacity(std::uint64_t maxColumnLength, std::uint64_t entries);

// Sizes every result column to its count in P = pattern(L) ∪ pattern(L)ᵀ: the
// result's columns and the plan but for its arenas, which sizeArenas sets from the
// block stack's peak.
ResultLayout layoutPattern(const FactorColumns& factor, std::uint64_t n,
                           std::uint64_t maxColumnLength, unsigned threads);

// Writes every row of the result; the sweep then writes only values. Once only:
// it moves the layout's cursors.
void writeResultRows(const FactorColumns& factor, ResultLayout& layout, std::uint64_t* rows,
                     unsigned threads) noexcept;

// The most doubles and blocks the sweep's block stack holds at once when every run
// that may go through the block does, with the arena unbounded.
struct BlockStackPeak {
    std::uint64_t doubles = 0;
    std::uint64_t depth = 0;
};
BlockStackPeak blockStackPeak(const FactorColumns& factor, const SweepPlan& plan);

// The arenas of `threads` workers for the stack's peak.
void sizeArenas(ResultLayout& layout, const BlockStackPeak& peak, unsigned threads);

// Columns first … last, swept together: through the block, or one by one.
struct Run {
    std::uint64_t first;
    std::uint64_t last;
};

// No column, run or slot: the one sentinel of every index.
constexpr std::uint64_t kNone = ~std::uint64_t{0};

// The sweep's runs, last column first, as a tree: every row of a run's columns lies
// in the run or in one of its ancestors, so a run may be swept once its parent is.
struct RunTree {
    std::vector<Run> runs;
    std::vector<std::uint64_t> parent;      // index in runs, kNone for a root
    std::vector<std::uint64_t> childStart;  // children of run i: children[childStart[i] …
    std::vector<std::uint64_t> children;    // childStart[i + 1] − 1], highest columns first
    // Multiply-adds of run i's subtree, and its runs; when `contiguous`, those are
    // runs i … i + subtreeRuns[i] − 1 (the columns are in postorder).
    std::vector<double> subtreeWork;
    std::vector<std::uint64_t> subtreeRuns;
    bool contiguous = true;
};

// Multiply-adds of a column with c rows below its diagonal, and a little for its
// setup: its share of a run's work in the tree.
inline double columnWork(std::uint64_t c) {
    return static_cast<double>(c) * static_cast<double>(c + 1) + 16.0;
}

// From tree.parent: each run's children in childStart and children, in the
// order of the list.
void linkChildren(RunTree& tree);

// From each run's own work in tree.subtreeWork: each subtree's work and runs, the
// list holding every parent before its children.
void sumSubtrees(RunTree& tree);

// The first column of the run that the sweep takes ending at column last: the
// longest nested run whose block fits the block limit; last when none does.
std::uint64_t runStart(std::uint64_t last, const FactorColumns& factor, const SweepPlan& plan);

// The runs from the last column back, as the block limit cuts the nested runs;
// trailing columns one by one.
std::vector<Run> sweepOrder(const FactorColumns& factor, const SweepPlan& plan,
                            std::uint64_t trailingStart);

// The same runs in a tree.
RunTree runTree(const FactorColumns& factor, const SweepPlan& plan, std::uint64_t trailingStart,
                unsigned threads);

// What every run of the sweep reads, and the result it writes into.
struct SweepInput {
    const FactorColumns& factor;
    const std::vector<double>& pivot;
    ResultColumns result;  // its rows already written
    const SweepPlan& plan;
    std::uint64_t trailingStart;  // columns from here on come from V
    const CscView* V;             // whose diagonals checkTrailingDiagonals has found
};

// Fills every value of the result, each run after its parent: with one worker in
// sweepOrder's order on the calling thread (the tree unused), else over the tree
// on one thread per worker (the calling one among them), each run's bits the same.
void sweepBackward(const SweepInput& input, const RunTree& tree,
                   std::vector<SweepScratch>& workers) noexcept;

// Trailing column j: sumScratch[k] = −V(rₖ, j) for the c rows in rowScratch, and
// Σ(j, j) = V(j, j) in diagonal (indices shifted by trailingStart); false when V
// lacks that diagonal entry.
bool fillTrailingColumn(const CscView& V, std::uint64_t trailingStart, std::uint64_t j,
                        const std::uint64_t* rowScratch, double* sumScratch, std::uint64_t c,
                        double& diagonal);

// Throws "V-matrix has zeros on the diagonal" when some trailing column lacks its
// diagonal in V.
void checkTrailingDiagonals(const CscView& V, std::uint64_t trailingStart,
                            const FactorColumns& factor, SweepScratch& scratch);

}  // namespace pelkrand
