// The stages of the lean sweep: Σ on a part of P (the diagonal, or a lower
// pattern T inside P) by a backward sweep that keeps only what later columns read.
#pragma once

#include "stages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand {

// L in lower form: column j starts with (j, L(j, j)), its rows ascending. Each
// column is read where its rows and values lie: in R itself when R is lower on its
// own pattern, in a supernodal factor's dense supernodes, otherwise in a copy held
// here. When normalized (the copy always, the caller's values when it lets them be
// overwritten), the values below each diagonal are ℓ = L(r, j) / L(j, j), each
// quotient rounded once, so that the sweep reads ℓ where it lies.
struct LowerColumn {
    const std::uint64_t* rows;
    const double* values;
    std::uint64_t count;
};

struct LowerFactor {
    std::uint64_t n = 0;
    std::uint64_t entries = 0;  // Σ of the column counts
    std::vector<LowerColumn> columns;
    std::vector<std::uint64_t> ir;  // the copy, when there is one
    std::vector<double> pr;
    std::vector<double> pivot;  // 1 / L(j, j)², the product rounded first
    bool normalized = false;

    std::uint64_t count(std::uint64_t j) const { return columns[j].count; }
    const std::uint64_t* rows(std::uint64_t j) const { return columns[j].rows; }
    const double* values(std::uint64_t j) const { return columns[j].values; }
};

// One worker's arrays: sums, cursors (the block's positions), the block arena and
// its stack; the kept columns of the subtrees it sweeps whole and, maxColumnLength
// long, a lower column no later column reads (neither when the columns are
// placed); the merge's ℓ (unless the factor is normalized); the block's columns
// (where each column of its run starts, as many as the widest run through the
// block has); and, unless the factor is normalized, ℓ of a block's run
// (windowEntries for the largest run it may take through the block).
struct LeanWorker {
    SweepScratch scratch;
    std::unique_ptr<double[]> keptPool;
    std::vector<double> unkept;
    std::vector<double> ell;
    std::vector<const double*> runColumns;
    std::unique_ptr<double[]> window;
    std::uint64_t windowEntries = 0;
};

// What the lean sweep needs besides the factor. Lower column i of Σ (Σ(i, i), then
// Σ at the off-diagonal rows of factor column i) is read by column j < i only when
// factor column j holds row i: it is kept until the sweep has done the last such
// column in its order (planKeptColumns). With the columns in postorder and one
// worker that is the first column of i's subtree, so the columns kept at any time
// are the ancestors of the current one.
//
// Placed, the caller's storage holds every lower column throughout the sweep:
// column j at placed.at[j] of the values leanSweep is given, where the sweep
// writes it and later columns read it. No column is then kept besides.
struct LeanPlan {
    PlacedColumns placed;
    // nestedFrom, blockLimit and the arena's bounds.
    SweepPlan sweep;
    // With more than one worker: the runs as a tree, for a SweepTeam, which sweeps
    // a subtree whole in the tree's order.
    RunTree tree;
    // keptOffset[j]: where lower column j lives while it is read, kNone when no
    // column reads it; in sharedPool when keptShared[j], else in the pool of the
    // worker that sweeps it.
    std::vector<std::uint64_t> keptOffset;
    std::vector<unsigned char> keptShared;
    std::unique_ptr<double[]> sharedPool;
    std::uint64_t workerPoolDoubles = 0;
    std::vector<LeanWorker> workers;
    // Blocks too large for a further worker's own arena: slotCount shared slots of
    // slotDoubles each, aligned as an arena is, a run's block in one while it is
    // swept, one run at a time.
    std::uint64_t slotDoubles = 0, slotCount = 0;
    std::unique_ptr<double[]> slots;
    std::unique_ptr<std::atomic<bool>[]> slotTaken;
    double* slot(std::uint64_t k) const;
};

// L copied from R on S's pattern, its values L's own (not normalized): the form
// picked from R's last column, both triangles checked column by column, R's
// values paired onto S's pattern, 0.0 where R stores none. Throws "R-matrix is
// not lower triangular." and the like for S, or the same for upper.
void copyFactor(const CscView& R, const CscView& S, LowerFactor& factor);

// Checks R and S as copyFactor does, with the same messages, and gives L, read in
// place when R is lower on S's pattern and else copied; normalized in R's own
// values when they may be overwritten, and always in the copy. The pivots and ℓ
// are shared among `threads`.
LowerFactor loadLowerFactor(const CscView& R, const CscView& S, FactorValues values, unsigned threads = 1);

// New values where a factor read in place and normalized there lies: its pivots
// and ℓ again, shared among `threads`. Throws only std::bad_alloc.
void reloadLentValues(LowerFactor& factor, unsigned threads);

// Boundaries of up to `chunks` stretches of the factor's columns with about equal
// numbers of entries (factor.entries of them); empty stretches dropped.
std::vector<std::uint64_t> factorStretches(const LowerFactor& factor, std::uint64_t chunks);

// Checks the supernodes' arrays and gives L on their pattern, read in place;
// normalized there when its values may be overwritten, shared among `threads`.
LowerFactor loadSupernodalFactor(const SupernodalView& L, FactorValues values, unsigned threads = 1);

// Throws unless every stored position of T lies in the lower triangle of P, i.e.
// on the diagonal or at a row of the factor's column.
void checkSelection(const CscView& T, const LowerFactor& factor);

// Walks every trailing column, last first as the sweep meets them, so that the
// sweep itself cannot fail: throws "V-matrix has zeros on the diagonal" when one
// lacks its diagonal in V.
void checkLeanTrailing(const CscView& V, std::uint64_t trailingStart, const LowerFactor& factor);

// Lifetimes, runs, block limit and arena, and `threads` workers' arrays (0 counts
// as 1). Worker 0's arena is bounded by the stack along the deepest path of
// blocks, and by the largest block or nnz(L) / 4 doubles; each other worker's by
// the largest block of a run it may take or its share of that quarter. Columns
// from trailingStart on come from V.
//
// With placed.at the columns are placed, and none is kept: placed.entries stands
// for nnz(L) in the block limit and the arenas, and worker 0's arena may hold two
// of the largest blocks (one when they lie over the factor). The further workers
// hold at most nnz(L) × 12 bytes in all (6 over the factor), which may leave fewer
// workers than `threads`.
LeanPlan planLeanSweep(const LowerFactor& factor, std::uint64_t trailingStart, unsigned threads,
                       PlacedColumns placed = {});

// The runs as leanSweep takes them, in a tree, listed in preorder: every subtree's runs follow its root. Built on the calling
// thread, the closedness test shared with `threads` workers.
RunTree leanRunTree(const LowerFactor& factor, const SweepPlan& plan, std::uint64_t trailingStart,
                    unsigned threads);

// The longest run of nested columns ending at column last whose block fits the
// limit; first = last when even one column does not fit.
std::uint64_t leanRunStart(std::uint64_t last, const LowerFactor& factor, const SweepPlan& plan);

// Places every kept lower column from the lifetimes its readers give: with one worker
// in its pool; with a team, each column of a run above the team's grain at a place
// of its own in the shared pool (any worker may read it), and the columns of each
// subtree swept whole in the pool of the worker that sweeps it, each subtree
// from the pool's start. Sets workerPoolDoubles and allocates the shared pool.
void planKeptColumns(const LowerFactor& factor, LeanPlan& plan, unsigned threads);

// From column n − 1 back to column 0, writing out[j] = Σ(j, j) (T null) or
// out[k] = Σ at T's k-th stored position, or with a sink handing it every
// finished lower column instead, or (a placed plan) every lower column to its
// place in `placed`; with more than one worker over the tree by a SweepTeam, each
// run after its parent, else allocating nothing. Each worker's tally counts its
// runs.
void leanSweep(const LowerFactor& factor, LeanPlan& plan, std::uint64_t trailingStart,
               const CscView* V, const CscView* T, double* out, LowerColumnSink* sink = nullptr,
               double* placed = nullptr) noexcept;

// The symmetric pattern P = pattern(L) ∪ pattern(L)ᵀ of the result: column i holds
// the columns m < i whose factor column holds row i, ascending, then its own
// diagonal and the off-diagonal rows of factor column i. The factor's columns are
// split into stretches of about equal entries, one for each of up to `threads`
// workers: cursor[k·n + r] is where stretch k puts its first row of column r
// above the diagonal, so that every column's rows come out ascending whoever
// writes them, whatever the timing.
struct SymmetricLayout {
    std::vector<std::uint64_t> start;         // n + 1 column starts
    std::vector<std::uint64_t> stretchStart;  // stretches + 1 column boundaries
    std::unique_ptr<std::uint64_t[]> cursor;  // n for each stretch
};

SymmetricLayout layoutSymmetric(const LowerFactor& factor, unsigned threads);

// Where the layout's column j ends in its lower column: start[j + 1] − count(j).
std::vector<std::uint64_t> lowerColumnPlaces(const LowerFactor& factor, const SymmetricLayout& layout);

// Once the lower part of every column holds its values (a placed sweep): every
// row of the result, and each value mirrored above the diagonal, Σ(m, r) =
// Σ(r, m), the same bits. Once only: it moves the cursors.
void writeSymmetric(const LowerFactor& factor, SymmetricLayout& layout, std::uint64_t* rows,
                    double* values, unsigned threads) noexcept;

}  // namespace pelkrand
