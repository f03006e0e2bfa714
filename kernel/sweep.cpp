// Backward sweep of the Takahashi recursions, column n − 1 down to column 0:
//   Σ(r_G, j) = −Σₘ Σ(rₘ, r_G) · ℓ(rₘ, j),   Σ(j, j) = 1 / L(j, j)² − Σₖ ℓ(rₖ, j) · Σ(rₖ, j).
// Every Σ(rₘ, r_G) read lies in a column r_G > j that is already final in rows > j.
//
// Two ways to compute a column give the same bits. The merge walks result columns
// one sum at a time. The supernode block takes a run of nested columns at once:
// Σ over the run's rows is gathered into a dense block (copied from the block of
// its parent run, kept on a stack, when that holds them), and the sums of 16
// consecutive rows advance together in vector lanes, each lane adding its own
// products in the same ascending order; a position outside P enters the block as
// 0.0, whose product with a finite ℓ leaves a sum unchanged (a sum is never −0.0).
#include "exact_arithmetic.h"
#include "block.h"
#include "lanes.h"
#include "stages.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace pelkrand {
namespace {

// ---- Merge, one column ------------------------------------------------------------

// sumScratch[G] = Σₘ Σ(rₘ, r_G) · ℓₘ over the filled part of result column r_G,
// m ascending; a position outside P contributes nothing. Returns Σ(j, j).
double recurseColumn(const ColumnEntry* ell, std::uint64_t c, double pivot,
                     const ResultColumns& result, SweepScratch& scratch) {
    const std::uint64_t* rows = scratch.rowScratch.data();
    double* sums = scratch.sumScratch.data();
    for (std::uint64_t G = 0; G < c; ++G) {
        std::uint64_t p = scratch.cursorScratch[G];
        const std::uint64_t end = result.end(rows[G]);
        double sum = sums[G];
        for (std::uint64_t m = 0; m < c && p != end; ++m) {
            while (p != end && result.rows[p] < rows[m]) ++p;
            if (p != end && result.rows[p] == rows[m]) sum = result.values[p] * ell[m].value + sum;
        }
        sums[G] = sum;
    }
    double diag = pivot;
    for (std::uint64_t k = 0; k < c; ++k) diag = sums[k] * ell[k].value + diag;
    return diag;
}

// Write out both triangles of column j, each result column from its back: column j
// takes rows r_{c−1} … r₀ then j; column rₖ takes j in front of its larger rows,
// and the j written there only decrease. sigma[k] = Σ(rₖ, j).
void writeColumn(std::uint64_t j, const ColumnEntry* ell, const double* sigma, std::uint64_t c,
                 double diag, const ResultColumns& result, std::vector<std::uint64_t>& front) {
    for (std::uint64_t k = c; k-- > 0;) {
        const std::uint64_t r = ell[k].row;
        const double value = storedValue(sigma[k]);
        const std::uint64_t down = --front[j], across = --front[r];
        result.rows[down] = r;
        result.values[down] = value;
        result.rows[across] = j;
        result.values[across] = value;
    }
    const std::uint64_t at = --front[j];
    result.rows[at] = j;
    result.values[at] = storedValue(diag);
}

// One column by the merge (or from V when trailing), written out at once.
void sweepColumn(std::uint64_t j, const SparseColumns& factor, const std::vector<double>& pivot,
                 const ResultColumns& result, std::vector<std::uint64_t>& front,
                 SweepScratch& scratch, std::uint64_t trailingStart, const CscView* V) {
    const ColumnEntry* ell = factor.begin(j) + 1;  // off-diagonal entries of ℓ(:, j)
    const std::uint64_t c = factor.size(j) - 1;

    // Gather: the filled part of column rₖ starts at front[rₖ] and holds rows > j.
    for (std::uint64_t k = 0; k < c; ++k) {
        scratch.rowScratch[k] = ell[k].row;
        scratch.sumScratch[k] = +0.0;
        scratch.cursorScratch[k] = front[ell[k].row];
    }
    double diag = 0.0;
    if (j < trailingStart)
        diag = recurseColumn(ell, c, pivot[j], result, scratch);
    else  // V holds the diagonal: checkTrailingDiagonals has walked the same column
        fillTrailingColumn(*V, trailingStart, j, scratch.rowScratch.data(),
                           scratch.sumScratch.data(), c, diag);
    // The sign flip keeps an empty sum −0.0.
    double* sigma = scratch.sumScratch.data();
    for (std::uint64_t k = 0; k < c; ++k) sigma[k] = -sigma[k];
    writeColumn(j, ell, sigma, c, diag, result, front);
}

// ---- Supernode block ----------------------------------------------------------------
//
// Columns first … last of a nested run share their rows: column first holds
// U = (first, first + 1, …, last, B), B the off-diagonal rows of column last, and
// column first + t holds the suffix U[t + 1 …] below its diagonal U[t]. The block D
// holds Σ(U, U) in both triangles: B × B is gathered from the result, the rest is
// produced here, and column first + t reads only D(u, v) with u, v > t, final by
// then. (U[u], U[v]) lies in P whenever u < w or v < w (w = last − first + 1):
// nesting puts those rows in the run's columns.
//
// D is stored in panels of 16 columns, panel q holding D(u, 16q … 16q + 15) for
// every u, so the 16 sums of one lane group stream through consecutive memory.

// A zero of the block can stand for a missing position only if every ℓ it meets is
// finite (0 · ∞ is NaN); otherwise the run goes through the merge. Counted over the
// run's stretch of the factor after column first's diagonal.
bool allFinite(const SparseColumns& factor, const SweepScratch& scratch, std::uint64_t first,
               std::uint64_t last) {
    const std::uint64_t inRun =
        scratch.nonFiniteBefore[last + 1] - scratch.nonFiniteBefore[first];
    return inRun == (std::isfinite(factor.begin(first)->value) ? 0 : 1);
}

}  // namespace

// Zeros every position that the gather does not write (u < w or v < w, and the
// lanes past N), so that unused lanes compute on harmless values.
void clearBlock(const Block& b) {
    const std::uint64_t groups = laneGroups(b.N);
    for (std::uint64_t q = 0; q < groups; ++q) {
        const std::uint64_t v0 = q * kBlockLanes;
        for (std::uint64_t u = 0; u < b.N; ++u) {
            // Rows below the run in a panel of rows below it: all gathered.
            if (u >= b.w && v0 >= b.w && v0 + kBlockLanes <= b.N) break;
            double* lane = b.D + (q * b.N + u) * kBlockLanes;
            for (std::uint64_t g = 0; g < kBlockLanes; ++g) {
                const std::uint64_t v = v0 + g;
                if (u < b.w || v < b.w || v >= b.N) lane[g] = 0.0;
            }
        }
    }
}

namespace {

// D(u, v) for u, v ≥ w from the lower part of result column U[u] (its diagonal and
// the rows of factor column U[u], its last entries, final since U[u] > last), 0.0
// where P lacks the position.
void gatherBlock(const Block& b, const ColumnEntry* U, const SparseColumns& factor,
                 const ResultColumns& result) {
    clearBlock(b);
    for (std::uint64_t u = b.w; u < b.N; ++u) {
        const std::uint64_t r = U[u].row;
        const std::uint64_t end = result.end(r);
        std::uint64_t p = end - factor.size(r);
        for (std::uint64_t v = u; v < b.N; ++v) {
            while (p != end && result.rows[p] < U[v].row) ++p;
            const double value = p != end && result.rows[p] == U[v].row ? result.values[p] : 0.0;
            b.at(u, v) = value;
            b.at(v, u) = value;
        }
    }
}

// Σ(j, j) for column j = first + t in the pass of group q, once every Σ(U[v], j) is
// in D: pivot, then sumₖ · ℓₖ ascending, sumₖ = −Σ(U[t + 1 + k], j) by sign flip.
// Group q's values are read where this pass put them, D(t, v) in the panel in
// cache; later groups' from their mirror D(v, t), all in column t's own panel.
double blockDiagonal(const Block& b, std::uint64_t q, std::uint64_t t, const ColumnEntry* ell,
                     double pivot) {
    const std::uint64_t vSplit = std::min((q + 1) * kBlockLanes, b.N);
    double diag = pivot;
    std::uint64_t v = t + 1;
    for (; v < vSplit; ++v) diag = -b.at(t, v) * ell[v - t - 1].value + diag;
    for (; v < b.N; ++v) diag = -b.at(v, t) * ell[v - t - 1].value + diag;
    return diag;
}

// Column t's sums for the rows v of lane group q (v in 16q … 16q + 15, v > t, v < N),
// acc[v − 16q] = −Σ(U[v], j): Σ(U[v], j) goes to D(t, v), and to D(v, t) when t lies
// in group q too (its panel is the one in cache; mirrorLaneGroup does the rest).
void storeLaneGroup(const Block& b, std::uint64_t q, std::uint64_t t, const double* acc) {
    const std::uint64_t v0 = q * kBlockLanes;
    const std::uint64_t vBegin = t + 1 > v0 ? t + 1 : v0;
    const std::uint64_t vEnd = v0 + kBlockLanes < b.N ? v0 + kBlockLanes : b.N;
    for (std::uint64_t v = vBegin; v < vEnd; ++v) b.at(t, v) = -acc[v - v0];
    if (t >= v0)
        for (std::uint64_t v = vBegin; v < vEnd; ++v) b.at(v, t) = b.at(t, v);
}

// Column t's sums for lane group q: m runs over t + 1 … N − 1.
void blockLaneGroup(const Block& b, std::uint64_t q, std::uint64_t t, const ColumnEntry* ell,
                    AccumulateLanes accumulate) {
    alignas(32) double acc[kBlockLanes];
    accumulate(b.panelRow(q, t + 1), b.N - t - 1, ell, acc);
    storeLaneGroup(b, q, t, acc);
}

// After the pass of group q: D(v, t) = D(t, v) for its rows v and the columns
// t < min(16q, tEnd) it computed, one 16 × 16 tile at a time, so that the pass
// writes only into its own panel and the mirror streams through both.
void mirrorLaneGroup(const Block& b, std::uint64_t q, std::uint64_t tEnd) {
    const std::uint64_t v0 = q * kBlockLanes;
    const std::uint64_t vEnd = v0 + kBlockLanes < b.N ? v0 + kBlockLanes : b.N;
    tEnd = std::min(tEnd, v0);
    for (std::uint64_t t0 = 0; t0 < tEnd; t0 += kBlockLanes) {
        const std::uint64_t t1 = std::min(t0 + kBlockLanes, tEnd);
        for (std::uint64_t v = v0; v < vEnd; ++v) {
            double* to = &b.at(v, t0);
            for (std::uint64_t t = t0; t < t1; ++t) to[t - t0] = b.at(t, v);
        }
    }
}

// Lane groups q and q − 1, both starting past row w (16(q − 1) > w), in one pass:
// each column t < w takes their sums from their own panels only, with the same
// count and ℓ, so one call advances both; then both mirror.
void sweepTwoLaneGroups(const Block& b, std::uint64_t q, const SparseColumns& factor,
                        AccumulateTwoPanels accumulateTwoPanels) {
    alignas(32) double accA[kBlockLanes], accB[kBlockLanes];
    for (std::uint64_t t = b.w; t-- > 0;) {
        const ColumnEntry* ell = factor.begin(b.first + t) + 1;
        accumulateTwoPanels(b.panelRow(q, t + 1), b.panelRow(q - 1, t + 1), b.N - t - 1, ell,
                            accA, accB);
        storeLaneGroup(b, q, t, accA);
        storeLaneGroup(b, q - 1, t, accB);
    }
    mirrorLaneGroup(b, q, b.w);
    mirrorLaneGroup(b, q - 1, b.w);
}

}  // namespace

// The run's columns, lane group by lane group from the last: while group q's panel
// is in cache, every column t < 16q + 15 takes its sums for it, t descending.
// Column t needs D(m, v) for m, v > t: rows m < 16q from columns between t and 16q
// (earlier in this pass), group q's own entries and diagonals from its columns
// (earlier in this pass, a column's diagonal right after its lowest group), later
// rows from later groups' passes or from the gather.
// A group starting past row w reads only its own panel and takes no diagonal, so
// two such groups share a pass. The group starting at row w takes column w − 1's
// diagonal, which reads the mirrors of the groups above it: it keeps a pass alone.
void sweepBlock(const Block& b, const SparseColumns& factor, const std::vector<double>& pivot,
                const Lanes& lanes) {
    const std::uint64_t groups = laneGroups(b.N);
    for (std::uint64_t q = groups; q-- > 0;) {
        if (q >= 1 && (q - 1) * kBlockLanes > b.w) {
            sweepTwoLaneGroups(b, q, factor, lanes.accumulateTwoPanels);
            --q;
            continue;
        }
        const std::uint64_t v0 = q * kBlockLanes;
        // The last group also takes a last column with no rows below (its diagonal).
        const bool lastGroup = q + 1 == groups;
        const std::uint64_t tTop =
            lastGroup || v0 + kBlockLanes - 2 >= b.w - 1 ? b.w - 1 : v0 + kBlockLanes - 2;
        for (std::uint64_t t = tTop + 1; t-- > 0;) {
            const std::uint64_t j = b.first + t;
            const ColumnEntry* ell = factor.begin(j) + 1;
            if (t + 1 < b.N) blockLaneGroup(b, q, t, ell, lanes.accumulate);
            if (t + 1 >= v0) b.at(t, t) = blockDiagonal(b, q, t, ell, pivot[j]);
        }
        mirrorLaneGroup(b, q, tTop + 1);
    }
}

namespace {

// pos[u] for u ≥ w: the index of U[u] among the rows Up of the parent run (the one
// holding column U[w], the first row below this run), when they hold every row of
// B. They do when P is closed under fill: the rows of B lie in the parent's
// columns or below them. Then the block below this run is a part of the parent's
// block: on a 3D grid, most of the values the blocks need.
bool locateInParent(const Block& b, const ColumnEntry* U, const ColumnEntry* Up,
                    std::uint64_t Np, std::uint64_t* pos) {
    std::uint64_t i = 0;
    for (std::uint64_t u = b.w; u < b.N; ++u) {
        while (i < Np && Up[i].row < U[u].row) ++i;
        if (i == Np || Up[i].row != U[u].row) return false;
        pos[u] = i;
    }
    return true;
}

}  // namespace

// D(u, v) = Dp(pos[u], pos[v]) for u, v ≥ w from the parent's block, which holds Σ
// over its rows, all final: the same values the gather takes from the result
// (computed there and written out unchanged, or gathered), 0.0 at the same places.
// Row by row within each panel: a row reads one row of Dp, mostly inside one of
// its panels, so both sides stream through cache.
void copyFromParent(const Block& b, const Block& parent, const std::uint64_t* pos) {
    clearBlock(b);
    std::uint64_t laneOffset[kBlockLanes];  // Dp(0, pos[v]) for the lanes v of a panel
    for (std::uint64_t q = b.w / kBlockLanes; q < laneGroups(b.N); ++q) {
        const std::uint64_t v0 = q * kBlockLanes;
        const std::uint64_t vBegin = v0 > b.w ? v0 : b.w;
        const std::uint64_t vEnd = v0 + kBlockLanes < b.N ? v0 + kBlockLanes : b.N;
        for (std::uint64_t v = vBegin; v < vEnd; ++v)
            laneOffset[v - v0] = static_cast<std::uint64_t>(&parent.at(0, pos[v]) - parent.D);
        for (std::uint64_t u = b.w; u < b.N; ++u) {
            const double* from = parent.D + pos[u] * kBlockLanes;
            double* to = &b.at(u, v0);
            for (std::uint64_t v = vBegin; v < vEnd; ++v) to[v - v0] = from[laneOffset[v - v0]];
        }
    }
}

namespace {

// Writes the run's columns out of the block: each result column the run reaches
// takes its entries in one stretch, from its front backwards, rows descending —
// the entries and order writeColumn gives column by column, t descending. Column
// U[v] takes rows first … first + min(v, w) − 1, after (for v < w, column first + v
// itself) its rows below the diagonal and the diagonal.
void writeBlock(const Block& b, const ColumnEntry* U, const ResultColumns& result,
                std::vector<std::uint64_t>& front) {
    for (std::uint64_t v = b.N; v-- > 0;) {
        const std::uint64_t r = U[v].row;
        std::uint64_t* row = result.rows + front[r];
        double* value = result.values + front[r];
        if (v < b.w) {
            for (std::uint64_t k = b.N; --k > v;) {
                *--row = U[k].row;
                *--value = storedValue(b.at(v, k));
            }
            *--row = r;
            *--value = storedValue(b.at(v, v));
        }
        for (std::uint64_t t = v < b.w ? v : b.w; t-- > 0;) {
            *--row = b.first + t;
            *--value = storedValue(b.at(v, t));
        }
        front[r] = static_cast<std::uint64_t>(row - result.rows);
    }
}

// The longest run ending at column last whose block fits the limit; first = last
// when even one column does not fit.
std::uint64_t runStart(std::uint64_t last, const SparseColumns& factor, const SweepScratch& scratch) {
    std::uint64_t first = scratch.nestedFrom[last];
    while (first < last && blockSize(factor.size(first)) > scratch.blockLimit) ++first;
    return first;
}

// ---- Block stack ---------------------------------------------------------------------
//
// In the backward sweep a run's parent is computed before its children, and with
// the columns in postorder its subtree follows it: the blocks still needed form a
// stack, as the fronts of a multifrontal factorisation do. A run finds its parent
// on the stack, drops the blocks above it (subtrees done) and puts its own block
// on top. The arena bounds the stack; when it is full the parent moves to the
// arena's start and its ancestors are dropped, and when even the two do not fit,
// the stack empties and the run gathers from the result.

// Index of the stacked run holding column r, from the top; kNone when none does.
std::uint64_t findRun(const std::vector<StackedBlock>& stack, std::uint64_t r) {
    for (std::uint64_t i = stack.size(); i-- > 0;)
        if (stack[i].first <= r && r <= stack[i].last) return i;
    return kNone;
}

}  // namespace

// Room for a block of `size` doubles whose parent holds column parentRow (kNone for
// a run with no rows below it), in an arena of `capacity` doubles. The stack then
// ends with the parent; the caller moves the parent's values and pushes the block.
Placement placeBlock(std::vector<StackedBlock>& stack, std::uint64_t parentRow,
                     std::uint64_t size, std::uint64_t capacity) {
    Placement p{0, findRun(stack, parentRow), kNone};
    if (p.parent != kNone) stack.resize(p.parent + 1);
    p.offset = stack.empty() ? 0 : stack.back().offset + stack.back().size;
    if (size <= capacity && p.offset <= capacity - size) return p;
    if (p.parent != kNone && stack.back().size <= capacity - size) {
        StackedBlock parent = stack.back();
        p.moveFrom = parent.offset;
        parent.offset = 0;
        stack.assign(1, parent);
        p.parent = 0;
        p.offset = parent.size;
        return p;
    }
    stack.clear();
    p.parent = kNone;
    p.offset = 0;
    return p;
}

// The arena's first 64-byte aligned double and the doubles from there on.
double* arenaBase(const SweepScratch& scratch) {
    const std::uintptr_t bytes = kArenaAlign * sizeof(double);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch.arena.get());
    return scratch.arena.get() + (bytes - address % bytes) % bytes / sizeof(double);
}

std::uint64_t arenaCapacity(const SweepScratch& scratch) {
    return scratch.arenaSize > kArenaAlign ? scratch.arenaSize - kArenaAlign : 0;
}

namespace {

// Columns first … last through the block; false (nothing written) when the block
// cannot stand in for the merge bit for bit. The block below the run comes from
// the parent's block when the stack holds it and it holds those rows, else from
// the result; afterwards this run's block goes on the stack.
bool sweepSupernode(std::uint64_t first, std::uint64_t last, const SparseColumns& factor,
                    const std::vector<double>& pivot, const ResultColumns& result,
                    std::vector<std::uint64_t>& front, SweepScratch& scratch,
                    const Lanes& lanes) {
    const std::uint64_t N = factor.size(first), w = last - first + 1, size = blockSize(N);
    if (size > arenaCapacity(scratch) || !allFinite(factor, scratch, first, last)) return false;
    const ColumnEntry* U = factor.begin(first);
    double* const arena = arenaBase(scratch);
    const Placement place =
        placeBlock(scratch.stack, N > w ? U[w].row : kNone, size, arenaCapacity(scratch));
    if (place.moveFrom != kNone)
        std::memmove(arena, arena + place.moveFrom, scratch.stack[0].size * sizeof(double));
    const Block b{arena + place.offset, N, w, first};
    std::uint64_t* pos = scratch.cursorScratch.data();  // free while a block runs
    bool copied = false;
    if (place.parent != kNone) {
        const StackedBlock& p = scratch.stack[place.parent];
        const Block parent{arena + p.offset, factor.size(p.first), p.last - p.first + 1, p.first};
        copied = locateInParent(b, U, factor.begin(p.first), parent.N, pos);
        if (copied) copyFromParent(b, parent, pos);
    }
    if (!copied) gatherBlock(b, U, factor, result);
    sweepBlock(b, factor, pivot, lanes);
    writeBlock(b, U, result, front);
    // The layout reserved the stack's depth: the sweep allocates nothing.
    if (scratch.stack.size() < scratch.stack.capacity())
        scratch.stack.push_back({first, last, place.offset, size});
    return true;
}

}  // namespace

// Runs of nested columns from the last one back: a run goes through the supernode
// block when its block fits and qualifies, otherwise column by column through the
// merge; trailing columns always column by column, from V. Either way the columns
// are written out in descending order, which keeps every result column ascending.
void sweepBackward(const SparseColumns& factor, const std::vector<double>& pivot,
                   const ResultColumns& result, std::vector<std::uint64_t>& front,
                   SweepScratch& scratch, std::uint64_t trailingStart, const CscView* V) {
    const Lanes lanes = pickLanes();
    scratch.stack.clear();
    for (std::uint64_t last = factor.columnCount(); last-- > 0;) {
        std::uint64_t first = last;
        if (last < trailingStart) {
            first = runStart(last, factor, scratch);
            const std::uint64_t N = factor.size(first);
            const bool fits = blockSize(N) <= scratch.blockLimit;
            if (N >= kMinBlockRows && fits &&
                sweepSupernode(first, last, factor, pivot, result, front, scratch, lanes)) {
                last = first;
                continue;
            }
        }
        for (std::uint64_t j = last + 1; j-- > first;)
            sweepColumn(j, factor, pivot, result, front, scratch, trailingStart, V);
        last = first;
    }
}

// The stack as sweepBackward builds it when every run whose block fits goes
// through the block, in an unbounded arena.
BlockStackPeak blockStackPeak(const SparseColumns& factor, const SweepScratch& scratch) {
    std::vector<StackedBlock> stack;
    BlockStackPeak peak;
    for (std::uint64_t last = factor.columnCount(); last-- > 0;) {
        const std::uint64_t first = runStart(last, factor, scratch);
        const std::uint64_t N = factor.size(first), w = last - first + 1, size = blockSize(N);
        if (N >= kMinBlockRows && size <= scratch.blockLimit) {
            const std::uint64_t parentRow = N > w ? factor.begin(first)[w].row : kNone;
            const Placement place = placeBlock(stack, parentRow, size, kNone);
            stack.push_back({first, last, place.offset, size});
            peak.doubles = std::max(peak.doubles, place.offset + size);
            peak.depth = std::max<std::uint64_t>(peak.depth, stack.size());
        }
        last = first;
    }
    return peak;
}

}  // namespace pelkrand
