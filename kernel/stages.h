// The stages of computeSelectedInverse, in the order it runs them.
#pragma once

#include "selected_inverse.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand {

// L (R or Rᵀ) on S's pattern; column j starts with its diagonal row j.
struct Factor {
    std::vector<double> pivot;  // R(j, j), later 1 / R(j, j)²
    SparseColumns columns;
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

// Working arrays of the sweep. The first three are maxColumnLength long; a column
// of c off-diagonal entries uses the first c elements.
struct SweepScratch {
    std::vector<std::uint64_t> rowScratch;
    std::vector<double> sumScratch;
    std::vector<std::uint64_t> cursorScratch;  // entry positions in the result
    // nestedFrom[j]: first column of the longest run f … j in which every column
    // i < j holds row i + 1 and then exactly the off-diagonal rows of column i + 1.
    std::vector<std::uint64_t> nestedFrom;
    // nonFiniteBefore[j]: the factor's non-finite values in columns 0 … j − 1.
    std::vector<std::uint64_t> nonFiniteBefore;
    // Doubles of the largest block one run may take: it bounds the runs the sweep
    // computes in dense form.
    std::uint64_t blockLimit = 0;
    // The blocks of the runs still needed, as a stack in `arena` (dense Σ over the
    // rows of a run and the rows below it): a run copies the rows below it from its
    // parent's block. The blocks start at multiples of kArenaAlign doubles from the
    // arena's first 64-byte aligned double. Not initialised: a block's every value
    // is written before it is read.
    std::unique_ptr<double[]> arena;
    std::uint64_t arenaSize = 0;
    std::vector<StackedBlock> stack;
};

// Blocks start on 64-byte boundaries, so each 16-lane panel row spans two cache
// lines, not three.
constexpr std::uint64_t kArenaAlign = 8;

struct ResultLayout {
    std::vector<std::uint64_t> start;  // column i of P sized to its count
    std::vector<std::uint64_t> front;  // first filled entry position of column i
    SweepScratch scratch;
};

// The result's entries in the caller's storage: column i's rows and values at
// positions start[i] … start[i + 1] − 1 of the two arrays.
struct ResultColumns {
    const std::uint64_t* start;
    std::uint64_t* rows;
    double* values;

    std::uint64_t end(std::uint64_t i) const { return start[i + 1]; }
};

// Picks the form from R's last column, checks both triangles column by column and
// pairs R's values onto S's pattern.
Factor loadFactor(const CscView& R, const CscView& S);

// Divides column j by R(j, j) and turns pivot[j] into 1 / R(j, j)²; returns the
// longest column's entry count.
std::uint64_t normalizeFactor(SparseColumns& factor, std::vector<double>& pivot);

// Doubles of the largest block a run may take: the longest column's, but no more
// than half of `entries` (the result's) and a column of lanes.
std::uint64_t blockCapacity(std::uint64_t maxColumnLength, std::uint64_t entries);

// Sizes every result column to its count in P = pattern(L) ∪ pattern(L)ᵀ.
ResultLayout layoutResult(const SparseColumns& factor, std::uint64_t n,
                          std::uint64_t maxColumnLength);

// The most doubles and blocks the sweep's block stack holds at once when every run
// that may go through the block does, with the arena unbounded.
struct BlockStackPeak {
    std::uint64_t doubles = 0;
    std::uint64_t depth = 0;
};
BlockStackPeak blockStackPeak(const SparseColumns& factor, const SweepScratch& scratch);

// Room for `depth` stacked blocks and an arena of `arena` doubles past its
// alignment.
void allocateBlockStack(SweepScratch& scratch, std::uint64_t arena, std::uint64_t depth);

// Fills every slot of the result, from column n − 1 back to column 0; columns from
// trailingStart on come from V, whose diagonals checkTrailingDiagonals has found.
void sweepBackward(const SparseColumns& factor, const std::vector<double>& pivot,
                   const ResultColumns& result, std::vector<std::uint64_t>& front,
                   SweepScratch& scratch, std::uint64_t trailingStart, const CscView* V);

// Trailing column j: sumScratch[k] = −V(rₖ, j) for the c rows in rowScratch, and
// Σ(j, j) = V(j, j) in diagonal (indices shifted by trailingStart); false when V
// lacks that diagonal entry.
bool fillTrailingColumn(const CscView& V, std::uint64_t trailingStart, std::uint64_t j,
                        const std::uint64_t* rowScratch, double* sumScratch, std::uint64_t c,
                        double& diagonal);

// Throws "V-matrix has zeros on the diagonal" when some trailing column lacks its
// diagonal in V.
void checkTrailingDiagonals(const CscView& V, std::uint64_t trailingStart,
                            const SparseColumns& factor, SweepScratch& scratch);

}  // namespace pelkrand
