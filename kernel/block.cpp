// The supernode block of the backward sweep (lean_sweep.cpp): a run of nested
// columns at once. Σ over the run's rows is gathered into a dense block (copied
// from the block of its parent run, kept on a stack, when that holds them), and
// the sums of 16 consecutive rows advance together in vector lanes, each lane
// adding its own products in the same ascending order as the merge; a position
// outside P enters the block as 0.0, whose product with a finite ℓ leaves a sum
// unchanged (a sum is never −0.0).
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

// ---- Supernode block ----------------------------------------------------------------
//
// Columns first … last of a nested run share their rows: column first holds
// U = (first, first + 1, …, last, B), B the off-diagonal rows of column last, and
// column first + t holds the suffix U[t + 1 …] below its diagonal U[t]. The block D
// holds Σ(U, U) in both triangles: B × B is gathered from Σ's lower columns, the rest is
// produced here, and column first + t reads only D(u, v) with u, v > t, final by
// then. (U[u], U[v]) lies in P whenever u < w or v < w (w = last − first + 1):
// nesting puts those rows in the run's columns.
//
// D is stored in panels of 16 columns, panel q holding D(u, 16q … 16q + 15) for
// every u, so the 16 sums of one lane group stream through consecutive memory.

// Runs of at most this many columns sweep their wavefront alone.
constexpr std::uint64_t kSharedWavefrontColumns = 2 * kBlockLanes;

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

// Σ(j, j) for column j = first + t in the pass of group q, once every Σ(U[v], j) is
// in D: pivot, then sumₖ · ℓₖ ascending, sumₖ = −Σ(U[t + 1 + k], j) by sign flip.
// Group q's values are read where this pass put them, D(t, v) in the panel in
// cache; later groups' from their mirror D(v, t), all in column t's own panel.
double blockDiagonal(const Block& b, std::uint64_t q, std::uint64_t t, const double* ell,
                     double pivot) {
    const std::uint64_t vSplit = std::min((q + 1) * kBlockLanes, b.N);
    double diag = pivot;
    std::uint64_t v = t + 1;
    for (; v < vSplit; ++v) diag = -b.at(t, v) * ell[v - t - 1] + diag;
    for (; v < b.N; ++v) diag = -b.at(v, t) * ell[v - t - 1] + diag;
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
void blockLaneGroup(const Block& b, std::uint64_t q, std::uint64_t t, const double* ell,
                    const Lanes& lanes) {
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
    for (std::uint64_t t = b.w; t-- > 0;) {
        const auto* ell = columns.ell(b.first + t);
        lanes.accumulateTwoPanels(b.panelRow(q, t + 1), b.panelRow(q - 1, t + 1), b.N - t - 1, ell,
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
        if (t + 1 < b.N) blockLaneGroup(b, q, t, ell, lanes);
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

template void sweepBlock(const Block&, const ValueColumns&, const std::vector<double>&,
                         const Lanes&, SweepTeam*, std::atomic<std::uint64_t>*);

namespace {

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

double* alignedAsArena(double* memory) {
    const std::uintptr_t bytes = kArenaAlign * sizeof(double);
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(memory);
    return memory + (bytes - address % bytes) % bytes / sizeof(double);
}

double* arenaBase(const SweepScratch& scratch) { return alignedAsArena(scratch.arena.get()); }

std::uint64_t arenaCapacity(const SweepScratch& scratch) {
    return scratch.arenaSize > kArenaAlign ? scratch.arenaSize - kArenaAlign : 0;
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

std::uint64_t stackedParent(std::vector<StackedBlock>& stack, std::uint64_t parentRow) {
    const std::uint64_t parent = findRun(stack, parentRow);
    if (parent != kNone) stack.resize(parent + 1);
    return parent;
}

// Room for a block of `size` doubles whose parent holds column parentRow (kNone for
// a run with no rows below it), in an arena of `capacity` doubles. The stack then
// ends with the parent; the caller moves the parent's values and pushes the block.
Placement placeBlock(std::vector<StackedBlock>& stack, std::uint64_t parentRow,
                     std::uint64_t size, std::uint64_t capacity) {
    Placement p{0, stackedParent(stack, parentRow), kNone};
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

}  // namespace pelkrand
