// The stages of the lean sweep: Σ on a part of P (the diagonal, or a lower
// pattern T inside P) by a backward sweep that keeps only what later columns read.
#pragma once

#include "stages.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand {

// L in lower form on S's pattern, its values as given (not divided by the
// diagonal): column j starts with (j, L(j, j)). In lower form on R's own pattern it
// is R itself, read where the caller keeps it; otherwise a copy in that form.
struct LowerFactor {
    CscView L;
    std::vector<std::uint64_t> jc, ir;  // the copy, when there is one
    std::vector<double> pr;
    std::vector<double> pivot;  // 1 / L(j, j)², the product rounded first

    std::uint64_t count(std::uint64_t j) const { return L.jc[j + 1] - L.jc[j]; }
    const std::uint64_t* rows(std::uint64_t j) const { return L.ir + L.jc[j]; }
};

// What the lean sweep needs besides the factor. Lower column i of Σ (Σ(i, i), then
// Σ at the off-diagonal rows of factor column i) is read by column j < i only when
// factor column j holds row i: it is kept until the sweep has done lastReader[i],
// the first such column (kNone: no column reads it). With the columns in postorder
// that is the first column of i's subtree, so the columns kept at any time are the
// ancestors of the current one.
struct LeanPlan {
    std::vector<std::uint64_t> lastReader;
    // nestedFrom, blockLimit and the arena's bounds, as the whole sweep plans them,
    // and one worker's arrays: sums, cursors (the block's positions), the arena
    // and its stack.
    SweepPlan sweep;
    SweepScratch scratch;
    // keptOffset[j]: where lower column j lives in keptPool while it is read, kNone
    // when no column reads it.
    std::vector<std::uint64_t> keptOffset;
    std::unique_ptr<double[]> keptPool;
    // maxColumnLength long: a lower column no later column reads, and the merge's ℓ.
    std::vector<double> unkept;
    std::vector<ColumnEntry> ell;
    // ℓ of a block's run at the run's own column indices: n + 1 starts, entries for
    // the largest run.
    FactorColumns window;
};

// Checks R and S as loadFactor does, with the same messages, and gives L.
LowerFactor loadLowerFactor(const CscView& R, const CscView& S);

// Throws unless every stored position of T lies in the lower triangle of P, i.e.
// on the diagonal or at a row of the factor's column.
void checkSelection(const CscView& T, const LowerFactor& factor);

// Throws "V-matrix has zeros on the diagonal" as checkTrailingDiagonals does.
void checkLeanTrailing(const CscView& V, std::uint64_t trailingStart, const LowerFactor& factor);

// Lifetimes, runs, block limit and arena; the arena bounded by the stack along the
// deepest path of blocks, and by the largest block or nnz(L) / 4 doubles.
LeanPlan planLeanSweep(const LowerFactor& factor);

// The longest run of nested columns ending at column last whose block fits the
// limit; first = last when even one column does not fit.
std::uint64_t leanRunStart(std::uint64_t last, const LowerFactor& factor, const SweepPlan& plan);

// Places every kept lower column in one pool, from the lifetimes in lastReader.
void planKeptColumns(const LowerFactor& factor, LeanPlan& plan);

// From column n − 1 back to column 0, as sweepBackward, writing out[j] = Σ(j, j)
// (T null) or out[k] = Σ at T's k-th stored position, or with a sink handing it
// every finished lower column instead; allocates nothing.
void leanSweep(const LowerFactor& factor, LeanPlan& plan, std::uint64_t trailingStart,
               const CscView* V, const CscView* T, double* out,
               LowerColumnSink* sink = nullptr) noexcept;

}  // namespace pelkrand
