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
#include "sweep_team.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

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

// Position of row `row` in result column r, whose rows are all written.
std::uint64_t positionIn(const ResultColumns& result, std::uint64_t r, std::uint64_t row) {
    return static_cast<std::uint64_t>(
        std::lower_bound(result.rows + result.start[r], result.rows + result.end(r), row) -
        result.rows);
}

// Writes out both triangles of column j: its diagonal and rows r₀ … r_{c−1} at its
// end, and Σ(rₖ, j) in column rₖ at row j, position across[k]. sigma[k] = Σ(rₖ, j).
void writeColumn(std::uint64_t j, const double* sigma, const std::uint64_t* across,
                 std::uint64_t c, double diag, const ResultColumns& result) {
    double* down = result.values + result.end(j) - c - 1;
    *down++ = storedValue(diag);
    for (std::uint64_t k = 0; k < c; ++k) {
        const double value = storedValue(sigma[k]);
        down[k] = value;
        result.values[across[k]] = value;
    }
}

// One column by the merge (or from V when trailing), written out at once.
void sweepColumn(std::uint64_t j, const SweepInput& in, SweepScratch& scratch) {
    const ColumnEntry* ell = in.factor.begin(j) + 1;  // off-diagonal entries of ℓ(:, j)
    const std::uint64_t c = in.factor.size(j) - 1;

    // Gather: the part of column rₖ below row j is final; the merge starts past j.
    for (std::uint64_t k = 0; k < c; ++k) {
        scratch.rowScratch[k] = ell[k].row;
        scratch.sumScratch[k] = +0.0;
        scratch.cursorScratch[k] = positionIn(in.result, ell[k].row, j) + 1;
    }
    double diag = 0.0;
    if (j < in.trailingStart)
        diag = recurseColumn(ell, c, in.pivot[j], in.result, scratch);
    else  // V holds the diagonal: checkTrailingDiagonals has walked the same column
        fillTrailingColumn(*in.V, in.trailingStart, j, scratch.rowScratch.data(),
                           scratch.sumScratch.data(), c, diag);
    // The sign flip keeps an empty sum −0.0.
    double* sigma = scratch.sumScratch.data();
    for (std::uint64_t k = 0; k < c; ++k) {
        sigma[k] = -sigma[k];
        --scratch.cursorScratch[k];  // row j's position
    }
    writeColumn(j, sigma, scratch.cursorScratch.data(), c, diag, in.result);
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
bool allFinite(const FactorColumns& factor, const SweepPlan& plan, std::uint64_t first,
               std::uint64_t last) {
    const std::uint64_t inRun = plan.nonFiniteBefore[last + 1] - plan.nonFiniteBefore[first];
    return inRun == (std::isfinite(factor.begin(first)->value) ? 0 : 1);
}

// fn(i) for i < count: shared with the team's idle workers when there is one.
template <class Fn>
void forPieces(SweepTeam* team, std::uint64_t count, Fn fn) {
    if (team && count > 1) {
        team->share(count, fn);
    } else {
        for (std::uint64_t i = 0; i < count; ++i) fn(i);
    }
}

// Runs of at most this many columns sweep their wavefront alone.
constexpr std::uint64_t kSharedWavefrontColumns = 2 * kBlockLanes;

// Rows of the block per shared piece of the gather and the write-out.
constexpr std::uint64_t kRowsPerPiece = 32;

}  // namespace

// Zeros every position of panel q that the gather does not write (u < w or v < w,
// and the lanes past N), so that unused lanes compute on harmless values.
void clearPanel(const Block& b, std::uint64_t q) {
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

namespace {

// D(u, v) and D(v, u) for the rows u0 ≤ u < u1 and v ≥ u, as gatherBlock takes them.
void gatherRows(const Block& b, const ColumnEntry* U, const FactorColumns& factor,
                const ResultColumns& result, std::uint64_t u0, std::uint64_t u1) {
    for (std::uint64_t u = u0; u < u1; ++u) {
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

// D(u, v) for u, v ≥ w from the lower part of result column U[u] (its diagonal and
// the rows of factor column U[u], its last entries, final since U[u] > last), 0.0
// where P lacks the position; rows u in pieces, each writing only D(u, v), D(v, u).
void gatherBlock(const Block& b, const ColumnEntry* U, const FactorColumns& factor,
                 const ResultColumns& result, SweepTeam* team) {
    forPieces(team, laneGroups(b.N), [&](std::uint64_t q) { clearPanel(b, q); });
    const std::uint64_t rows = b.N - b.w;
    forPieces(team, (rows + kRowsPerPiece - 1) / kRowsPerPiece, [&](std::uint64_t piece) {
        const std::uint64_t u0 = b.w + piece * kRowsPerPiece;
        gatherRows(b, U, factor, result, u0, std::min(u0 + kRowsPerPiece, b.N));
    });
}

// Σ(j, j) for column j = first + t in the pass of group q, once every Σ(U[v], j) is
// in D: pivot, then sumₖ · ℓₖ ascending, sumₖ = −Σ(U[t + 1 + k], j) by sign flip.
// Group q's values are read where this pass put them, D(t, v) in the panel in
// cache; later groups' from their mirror D(v, t), all in column t's own panel.
template <class Ell>
double blockDiagonal(const Block& b, std::uint64_t q, std::uint64_t t, const Ell* ell,
                     double pivot) {
    const std::uint64_t vSplit = std::min((q + 1) * kBlockLanes, b.N);
    double diag = pivot;
    std::uint64_t v = t + 1;
    for (; v < vSplit; ++v) diag = -b.at(t, v) * ellValue(ell[v - t - 1]) + diag;
    for (; v < b.N; ++v) diag = -b.at(v, t) * ellValue(ell[v - t - 1]) + diag;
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
template <class Ell>
void blockLaneGroup(const Block& b, std::uint64_t q, std::uint64_t t, const Ell* ell,
                    const LanesOf<Ell>& lanes) {
    alignas(32) double acc[kBlockLanes];
    lanes.accumulate(b.panelRow(q, t + 1), b.N - t - 1, ell, acc);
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
template <class Columns>
void sweepTwoLaneGroups(const Block& b, std::uint64_t q, const Columns& columns,
                        const Lanes& lanes) {
    alignas(32) double accA[kBlockLanes], accB[kBlockLanes];
    const auto& of = lanes.of<typename Columns::Ell>();
    for (std::uint64_t t = b.w; t-- > 0;) {
        const auto* ell = columns.ell(b.first + t);
        of.accumulateTwoPanels(b.panelRow(q, t + 1), b.panelRow(q - 1, t + 1), b.N - t - 1, ell,
                            accA, accB);
        storeLaneGroup(b, q, t, accA);
        storeLaneGroup(b, q - 1, t, accB);
    }
    mirrorLaneGroup(b, q, b.w);
    mirrorLaneGroup(b, q - 1, b.w);
}

// The highest column that takes its sums for lane group q in the group's pass.
std::uint64_t passTop(const Block& b, std::uint64_t q) {
    const std::uint64_t v0 = q * kBlockLanes;
    // The last group also takes a last column with no rows below (its diagonal).
    const bool lastGroup = q + 1 == laneGroups(b.N);
    return lastGroup || v0 + kBlockLanes - 2 >= b.w - 1 ? b.w - 1 : v0 + kBlockLanes - 2;
}

// Tile k of group q's pass: its columns t (16k … 16k + 15, at most passTop) take
// their sums for the group, t descending, then their mirror D(v, t) = D(t, v) for
// the group's rows v, where t < 16q.
template <class Columns>
void sweepTile(const Block& b, std::uint64_t q, std::uint64_t k, const Columns& columns,
               const std::vector<double>& pivot, const Lanes& lanes) {
    const std::uint64_t v0 = q * kBlockLanes, t0 = k * kBlockLanes;
    const std::uint64_t t1 = std::min(t0 + kBlockLanes, passTop(b, q) + 1);
    for (std::uint64_t t = t1; t-- > t0;) {
        const std::uint64_t j = b.first + t;
        const auto* ell = columns.ell(j);
        if (t + 1 < b.N) blockLaneGroup(b, q, t, ell, lanes.of<typename Columns::Ell>());
        if (t + 1 >= v0) b.at(t, t) = blockDiagonal(b, q, t, ell, pivot[j]);
    }
    const std::uint64_t vEnd = std::min(v0 + kBlockLanes, b.N), tEnd = std::min(t1, v0);
    for (std::uint64_t v = v0; v < vEnd; ++v) {
        double* to = &b.at(v, t0);
        for (std::uint64_t t = t0; t < tEnd; ++t) to[t - t0] = b.at(t, v);
    }
}

}  // namespace

// The run's columns, lane group by lane group from the last: while group q's panel
// is in cache, every column t ≤ passTop(q) takes its sums for it, t descending.
// Column t needs D(m, v) for m, v > t: rows m < 16q from columns between t and 16q
// (earlier in this pass), group q's own entries and diagonals from its columns
// (earlier in this pass, a column's diagonal right after its lowest group), later
// rows from later groups' passes or from the gather.
// A group starting past row w reads only its own panel and takes no diagonal, so
// two such groups share a pass, and the pairs are independent of each other. The
// other groups' passes form a wavefront: tile k of group q needs only tile k of
// group q + 1 (which has waited for its own successor's) and the tiles before it
// in its own pass. With a team both are shared: the pairs as pieces, then each
// remaining group as a piece that waits on the progress of the group above it.
template <class Columns>
void sweepBlock(const Block& b, const Columns& columns, const std::vector<double>& pivot,
                const Lanes& lanes, SweepTeam* team, std::atomic<std::uint64_t>* progress) {
    const std::uint64_t groups = laneGroups(b.N);
    std::uint64_t pairs = 0;  // of groups q, q − 1 from the last, both past row w
    while (groups >= 2 * pairs + 2 && (groups - 2 * pairs - 2) * kBlockLanes > b.w) ++pairs;
    forPieces(team, pairs, [&](std::uint64_t pair) {
        sweepTwoLaneGroups(b, groups - 1 - 2 * pair, columns, lanes);
    });
    const std::uint64_t passes = groups - 2 * pairs;  // groups 0 … passes − 1
    // progress[q]: the lowest tile of group q's pass done, one past its top at first.
    for (std::uint64_t q = 0; q < passes; ++q)
        progress[q].store(passTop(b, q) / kBlockLanes + 1, std::memory_order_relaxed);
    // A run of a few lane groups' width leaves the wavefront almost no parallelism:
    // its passes would mostly wait on each other.
    if (b.w <= kSharedWavefrontColumns) team = nullptr;
    forPieces(team, passes, [&](std::uint64_t piece) {
        const std::uint64_t q = passes - 1 - piece;
        for (std::uint64_t k = passTop(b, q) / kBlockLanes + 1; k-- > 0;) {
            if (q + 1 < passes)
                while (progress[q + 1].load(std::memory_order_acquire) > k) std::this_thread::yield();
            sweepTile(b, q, k, columns, pivot, lanes);
            progress[q].store(k, std::memory_order_release);
        }
    });
}

template void sweepBlock(const Block&, const EntryColumns&, const std::vector<double>&,
                         const Lanes&, SweepTeam*, std::atomic<std::uint64_t>*);
template void sweepBlock(const Block&, const ValueColumns&, const std::vector<double>&,
                         const Lanes&, SweepTeam*, std::atomic<std::uint64_t>*);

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

// Panel q's part of copyFromParent: rows u ≥ w, lanes v ≥ w.
void copyPanel(const Block& b, const Block& parent, const std::uint64_t* pos, std::uint64_t q) {
    std::uint64_t laneOffset[kBlockLanes];  // Dp(0, pos[v]) for the lanes v of the panel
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

}  // namespace

// D(u, v) = Dp(pos[u], pos[v]) for u, v ≥ w from the parent's block, which holds Σ
// over its rows, all final: the same values the gather takes from the result
// (computed there and written out unchanged, or gathered), 0.0 at the same places.
// Row by row within each panel: a row reads one row of Dp, mostly inside one of
// its panels, so both sides stream through cache. Panel by panel, each its own piece.
void copyFromParent(const Block& b, const Block& parent, const std::uint64_t* pos,
                    SweepTeam* team) {
    forPieces(team, laneGroups(b.N), [&](std::uint64_t q) {
        clearPanel(b, q);
        if (q >= b.w / kBlockLanes) copyPanel(b, parent, pos, q);
    });
}

namespace {

// Writes the run's columns out of the block: column U[v] takes rows first … first +
// min(v, w) − 1 in one stretch, which lies before its diagonal when v < w (column
// first + v itself), and then its diagonal and rows below. Rows v in pieces, each
// writing only its own columns.
void writeBlock(const Block& b, const ColumnEntry* U, const ResultColumns& result,
                SweepTeam* team) {
    forPieces(team, (b.N + kRowsPerPiece - 1) / kRowsPerPiece, [&](std::uint64_t piece) {
        const std::uint64_t v0 = piece * kRowsPerPiece;
        for (std::uint64_t v = v0; v < std::min(v0 + kRowsPerPiece, b.N); ++v) {
            const std::uint64_t r = U[v].row;
            double* value;
            if (v < b.w) {
                double* own = result.values + result.end(r) - (b.N - v);
                for (std::uint64_t k = v; k < b.N; ++k) own[k - v] = storedValue(b.at(v, k));
                value = own - v;
            } else {
                value = result.values + positionIn(result, r, b.first);
            }
            for (std::uint64_t t = 0; t < std::min(v, b.w); ++t) value[t] = storedValue(b.at(v, t));
        }
    });
}

}  // namespace

double* arenaBase(const SweepScratch& scratch) {
    const std::uintptr_t bytes = kArenaAlign * sizeof(double);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(scratch.arena.get());
    return scratch.arena.get() + (bytes - address % bytes) % bytes / sizeof(double);
}

std::uint64_t arenaCapacity(const SweepScratch& scratch) {
    return scratch.arenaSize > kArenaAlign ? scratch.arenaSize - kArenaAlign : 0;
}

std::uint64_t runStart(std::uint64_t last, const FactorColumns& factor, const SweepPlan& plan) {
    std::uint64_t first = plan.nestedFrom[last];
    while (first < last && blockSize(factor.size(first)) > plan.blockLimit) ++first;
    return first;
}

namespace {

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

namespace {

// Columns first … last through the block; false (nothing written) when the block
// cannot stand in for the merge bit for bit. The block below the run comes from
// the parent's block when the stack holds it and it holds those rows, else from
// the result; afterwards this run's block goes on the stack.
bool sweepSupernode(std::uint64_t first, std::uint64_t last, const SweepInput& in,
                    SweepScratch& scratch, const Lanes& lanes, SweepTeam* team) {
    const FactorColumns& factor = in.factor;
    const std::uint64_t N = factor.size(first), w = last - first + 1, size = blockSize(N);
    if (size > arenaCapacity(scratch) || !allFinite(factor, in.plan, first, last)) return false;
    if (N < kSharedBlockRows) team = nullptr;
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
        if (copied) copyFromParent(b, parent, pos, team);
    }
    if (!copied) gatherBlock(b, U, factor, in.result, team);
    sweepBlock(b, EntryColumns{factor}, in.pivot, lanes, team, scratch.tileProgress.get());
    writeBlock(b, U, in.result, team);
    // The layout reserved the stack's depth: the sweep allocates nothing.
    if (scratch.stack.size() < scratch.stack.capacity())
        scratch.stack.push_back({first, last, place.offset, size});
    return true;
}

}  // namespace

// A run goes through the supernode block when its block fits and qualifies,
// otherwise column by column through the merge; trailing columns always column by
// column, from V. Either way every column's values land at their own positions.
void sweepRun(const SweepInput& in, Run run, SweepScratch& scratch, const Lanes& lanes,
              SweepTeam* team) {
    ThreadWork& tally = scratch.tally;
    ++tally.runs;
    tally.columns += run.last - run.first + 1;
    for (std::uint64_t j = run.first; j <= run.last; ++j) {
        const std::uint64_t c = in.factor.size(j) - 1;
        tally.multiplyAdds += c * (c + 1);
    }
    if (run.last < in.trailingStart) {
        const std::uint64_t N = in.factor.size(run.first);
        if (N >= kMinBlockRows && blockSize(N) <= in.plan.blockLimit &&
            sweepSupernode(run.first, run.last, in, scratch, lanes, team))
            return;
    }
    for (std::uint64_t j = run.last + 1; j-- > run.first;) sweepColumn(j, in, scratch);
}

namespace {

// The whole sweep's runs for a team: into the result, on each worker's scratch.
class WholeSweep final : public RunSweeper {
public:
    WholeSweep(const SweepInput& in, std::vector<SweepScratch>& workers, const Lanes& lanes)
        : in_(in), workers_(workers), lanes_(lanes) {}
    void sweep(Run run, unsigned worker, SweepTeam* team) noexcept override {
        sweepRun(in_, run, workers_[worker], lanes_, team);
    }
    ThreadWork& tally(unsigned worker) noexcept override { return workers_[worker].tally; }
    // The block arena goes back on its own thread: its release is spread over them.
    void done(unsigned worker) noexcept override { workers_[worker].arena.reset(); }

private:
    const SweepInput& in_;
    std::vector<SweepScratch>& workers_;
    const Lanes& lanes_;
};

}  // namespace

void sweepBackward(const SweepInput& input, const RunTree& tree,
                   std::vector<SweepScratch>& workers) noexcept {
    const Lanes lanes = pickLanes();
    for (SweepScratch& scratch : workers) {
        scratch.stack.clear();
        scratch.tally = {};
    }
    if (workers.size() > 1) {
        WholeSweep sweeper(input, workers, lanes);
        SweepTeam(sweeper, tree, static_cast<unsigned>(workers.size())).run();
        return;
    }
    // One worker: the runs as sweepOrder lists them, found on the way.
    for (std::uint64_t last = input.factor.columnCount(); last-- > 0;) {
        const std::uint64_t first =
            last < input.trailingStart ? runStart(last, input.factor, input.plan) : last;
        sweepRun(input, {first, last}, workers[0], lanes, nullptr);
        last = first;
    }
}

// The stack as sweepBackward builds it when every run whose block fits goes
// through the block, in an unbounded arena.
BlockStackPeak blockStackPeak(const FactorColumns& factor, const SweepPlan& plan) {
    std::vector<StackedBlock> stack;
    BlockStackPeak peak;
    for (std::uint64_t last = factor.columnCount(); last-- > 0;) {
        const std::uint64_t first = runStart(last, factor, plan);
        const std::uint64_t N = factor.size(first), w = last - first + 1, size = blockSize(N);
        if (N >= kMinBlockRows && size <= plan.blockLimit) {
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
