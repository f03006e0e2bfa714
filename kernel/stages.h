// What the sweep's stages share: its plan, each worker's arrays, the runs and their
// tree, the block arena and the trailing columns from V.
#pragma once

#include "selected_inverse.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand {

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
    // Doubles of the largest block one run may take: it bounds the runs the sweep
    // computes in dense form.
    std::uint64_t blockLimit = 0;
    std::uint64_t maxColumnLength = 0;
    std::uint64_t arenaDoubles = 0;        // block arena of worker 0, who starts at the root
    std::uint64_t helperArenaDoubles = 0;  // of each other worker
    std::uint64_t stackDepth = 0;    // the most blocks a stack holds
};

// One worker's arrays. The first two are maxColumnLength long; a column of c
// off-diagonal entries uses the first c elements.
struct SweepScratch {
    std::vector<double> sumScratch;
    std::vector<std::uint64_t> cursorScratch;  // the merge's cursors, a block's rows in its parent's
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
// The first double of `memory` on the arena's alignment, for blocks held elsewhere.
double* alignedAsArena(double* memory);

// Allocates one worker's arrays for `plan`: worker 0's when `first`.
SweepScratch workerScratch(const SweepPlan& plan, bool first);

// Doubles of the largest block a run may take: the longest column's, but no more
// than half of `entries` and a column of lanes.
std::uint64_t blockCapacity(std::uint64_t maxColumnLength, std::uint64_t entries);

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
    // Multiply-adds of run i's subtree, and its runs: runs i … i + subtreeRuns[i] − 1,
    // the list in preorder.
    std::vector<double> subtreeWork;
    std::vector<std::uint64_t> subtreeRuns;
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

// Trailing column j: sumScratch[k] = −V(rₖ, j) for the c rows in rowScratch, and
// Σ(j, j) = V(j, j) in diagonal (indices shifted by trailingStart); false when V
// lacks that diagonal entry.
bool fillTrailingColumn(const CscView& V, std::uint64_t trailingStart, std::uint64_t j,
                        const std::uint64_t* rowScratch, double* sumScratch, std::uint64_t c,
                        double& diagonal);

}  // namespace pelkrand
