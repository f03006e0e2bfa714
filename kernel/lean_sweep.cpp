// Backward sweep of the Takahashi recursions, column n − 1 down to column 0:
//   Σ(r_G, j) = −Σₘ Σ(rₘ, r_G) · ℓ(rₘ, j),   Σ(j, j) = 1 / L(j, j)² − Σₖ ℓ(rₖ, j) · Σ(rₖ, j),
// m and k ascending over the rows of column j, each sum from +0.0. Σ is held in
// lower columns (Σ(i, i), then Σ at the rows of factor column i): either each only
// while a later column reads it (LeanPlan), the selected entries written out, or
// every one placed in the caller's result, where later columns read it.
//
// Two ways to compute a column give the same bits. The merge reads Σ(rₘ, r_G) for
// the rows rₘ, r_G of column j: for rₘ < r_G it lies in lower column rₘ, for
// rₘ ≥ r_G in lower column r_G; a position outside P is in neither and
// contributes nothing. The supernode block (block.cpp) takes a run of nested
// columns at once, gathering from the same lower columns or copying from its
// parent's block on the stack.
#include "exact_arithmetic.h"
#include "block.h"
#include "lean.h"
#include "sweep_team.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace pelkrand {
namespace {

// What one worker's runs read and write.
struct LeanState {
    const LowerFactor& f;
    const LeanPlan& plan;
    LeanWorker& w;
    unsigned worker;   // w's index, for the sink
    const CscView* T;  // null: the diagonal
    double* out;
    LowerColumnSink* sink;  // when set, takes every lower column in place of out
    double* placed;         // a placed plan's storage of every lower column

    // Kept lower column r, while a later column reads it.
    double* kept(std::uint64_t r) const {
        if (placed) return placed + plan.placed.at[r];
        return (plan.keptShared[r] ? plan.sharedPool.get() : w.keptPool.get()) + plan.keptOffset[r];
    }
};

// ℓ(r, j) = L(r, j) / L(j, j) below column j's diagonal: where it lies when the
// factor is normalized, else divided into out as the normalized factor holds it.
const double* ellBelow(const LowerFactor& f, std::uint64_t j, double* out) {
    const double* values = f.values(j);
    if (f.normalized) return values + 1;
    for (std::uint64_t p = 1; p < f.count(j); ++p) out[p - 1] = values[p] / values[0];
    return out;
}

// Storage for lower column j: its place in the pool when a later column reads it.
double* lowerColumn(std::uint64_t j, LeanState& s) {
    if (s.placed) return s.kept(j);
    return s.plan.keptOffset[j] == kNone ? s.w.unkept.data() : s.kept(j);
}

// The selected entries of finished lower column j; with neither a sink nor out
// the column is placed, and that is all.
void writeSelected(std::uint64_t j, const double* column, LeanState& s) {
    if (s.sink) {
        s.sink->column(j, s.f.rows(j), column, s.f.count(j), s.worker);
        return;
    }
    if (!s.out) return;
    if (!s.T) {
        s.out[j] = column[0];
        return;
    }
    const std::uint64_t* rows = s.f.rows(j);
    std::uint64_t p = 0;
    for (std::uint64_t q = s.T->jc[j]; q < s.T->jc[j + 1]; ++q) {
        while (rows[p] < s.T->ir[q]) ++p;  // checkSelection: T's rows are in column j
        s.out[q] = column[p];
    }
}

// ---- Merge, one column ------------------------------------------------------------

// sums[G] = Σₘ Σ(rₘ, r_G) · ℓₘ over column j's rows below its diagonal, `below`,
// m ascending over the positions in P: m < G from lower
// column rₘ (one cursor each, moving down as r_G rises), m ≥ G from lower column
// r_G. Returns Σ(j, j).
double leanRecurse(const std::uint64_t* below, const double* ell, std::uint64_t c, double pivot,
                   LeanState& s) {
    std::uint64_t* cursor = s.w.scratch.cursorScratch.data();
    for (std::uint64_t m = 0; m < c; ++m) cursor[m] = 1;
    for (std::uint64_t G = 0; G < c; ++G) {
        const std::uint64_t rG = below[G];
        double sum = +0.0;
        for (std::uint64_t m = 0; m < G; ++m) {
            const std::uint64_t rm = below[m], count = s.f.count(rm);
            const std::uint64_t* rows = s.f.rows(rm);
            std::uint64_t& p = cursor[m];
            while (p < count && rows[p] < rG) ++p;
            if (p < count && rows[p] == rG) sum = s.kept(rm)[p] * ell[m] + sum;
        }
        const std::uint64_t count = s.f.count(rG);
        const std::uint64_t* rows = s.f.rows(rG);
        const double* values = s.kept(rG);
        std::uint64_t p = 0;
        for (std::uint64_t m = G; m < c && p != count; ++m) {
            while (p != count && rows[p] < below[m]) ++p;
            if (p != count && rows[p] == below[m]) sum = values[p] * ell[m] + sum;
        }
        s.w.scratch.sumScratch[G] = sum;
    }
    double diag = pivot;
    for (std::uint64_t k = 0; k < c; ++k) diag = s.w.scratch.sumScratch[k] * ell[k] + diag;
    return diag;
}

// One column by the merge, or from V when trailing; written out and kept.
void leanColumn(std::uint64_t j, std::uint64_t trailingStart, const CscView* V, LeanState& s) {
    const std::uint64_t c = s.f.count(j) - 1;
    double* sums = s.w.scratch.sumScratch.data();
    double diag = 0.0;
    if (j < trailingStart)
        diag = leanRecurse(s.f.rows(j) + 1, ellBelow(s.f, j, s.w.ell.data()), c, s.f.pivot[j], s);
    else  // the diagonal is there: checkLeanTrailing has walked the same column
        fillTrailingColumn(*V, trailingStart, j, s.f.rows(j) + 1, sums, c, diag);
    double* column = lowerColumn(j, s);
    column[0] = storedValue(diag);
    // The sign flip keeps an empty sum −0.0.
    for (std::uint64_t k = 0; k < c; ++k) column[k + 1] = storedValue(-sums[k]);
    writeSelected(j, column, s);
}

// ---- Supernode block ----------------------------------------------------------------

// Where ℓ of columns first … last lies, in runColumns (the factor's own values
// when normalized, else the window's); false when the window cannot hold them, or
// when a value other than column first's diagonal is not finite after the division,
// where the run takes the merge (a zero of the block stands for a missing position
// only against a finite ℓ). A diagonal d counts as d / d does.
bool locateEll(std::uint64_t first, std::uint64_t last, LeanState& s) {
    const LowerFactor& f = s.f;
    const double** columns = s.w.runColumns.data();
    std::uint64_t nonFinite = 0;
    if (f.normalized) {
        for (std::uint64_t j = first; j <= last; ++j) columns[j - first] = f.values(j);
    } else {
        std::uint64_t at = 0;
        for (std::uint64_t j = first; j <= last; ++j) at += f.count(j);
        if (at > s.w.windowEntries) return false;
        double* window = s.w.window.get();
        for (std::uint64_t j = first; j <= last; ++j) {
            columns[j - first] = window;
            ellBelow(f, j, window + 1);
            window += f.count(j);
        }
    }
    for (std::uint64_t j = first; j <= last; ++j) {
        const double d = f.values(j)[0];
        nonFinite += j == first || std::isfinite(d / d) ? 0 : 1;
        for (std::uint64_t p = 1; p < f.count(j); ++p)
            nonFinite += std::isfinite(columns[j - first][p]) ? 0 : 1;
    }
    return nonFinite == 0;
}

// pos[u] for u ≥ w: the index of U[u] among the parent's rows Up, when they hold
// every row below the run (locateInParent on the factor's rows).
bool locateRows(const std::uint64_t* U, std::uint64_t w, std::uint64_t N, const std::uint64_t* Up,
                std::uint64_t Np, std::uint64_t* pos) {
    std::uint64_t i = 0;
    for (std::uint64_t u = w; u < N; ++u) {
        while (i < Np && Up[i] < U[u]) ++i;
        if (i == Np || Up[i] != U[u]) return false;
        pos[u] = i;
    }
    return true;
}

// Rows of the block per shared piece of the gather, columns of the run per shared
// piece of the write-out.
constexpr std::uint64_t kRowsPerPiece = 32;
constexpr std::uint64_t kColumnsPerPiece = 16;

// D(u, v) for u, v ≥ w from lower column U[u] (final, since U[u] > last), 0.0
// where P lacks the position; rows u in pieces, each writing only D(u, v), D(v, u).
void leanGather(const Block& b, const std::uint64_t* U, const LeanState& s, SweepTeam* team) {
    forPieces(team, laneGroups(b.N), [&](std::uint64_t q) { clearPanel(b, q); });
    const std::uint64_t below = b.N - b.w;
    forPieces(team, (below + kRowsPerPiece - 1) / kRowsPerPiece, [&](std::uint64_t piece) {
        const std::uint64_t u0 = b.w + piece * kRowsPerPiece;
        for (std::uint64_t u = u0; u < std::min(u0 + kRowsPerPiece, b.N); ++u) {
            const std::uint64_t count = s.f.count(U[u]);
            const std::uint64_t* rows = s.f.rows(U[u]);
            const double* values = s.kept(U[u]);
            std::uint64_t p = 0;
            for (std::uint64_t v = u; v < b.N; ++v) {
                while (p != count && rows[p] < U[v]) ++p;
                const double value = p != count && rows[p] == U[v] ? values[p] : 0.0;
                b.at(u, v) = value;
                b.at(v, u) = value;
            }
        }
    });
}

// Column first + t's lower column out of the block: D(t, t), then D(t, k) at rows
// U[k], k > t.
void writeBlockColumn(const Block& b, std::uint64_t t, LeanState& s) {
    double* column = lowerColumn(b.first + t, s);
    for (std::uint64_t k = t; k < b.N; ++k) column[k - t] = storedValue(b.at(t, k));
    writeSelected(b.first + t, column, s);
}

// One of the plan's shared slots, held while a block too large for the worker's
// arena is swept in it (unless `none`): taken as soon as one is free. A slot is held
// for one run, whose sweep waits on nothing but its own pieces, so one comes free.
class SharedSlot {
public:
    SharedSlot(const LeanPlan& plan, bool none) : plan_(plan) {
        if (none) return;
        for (;;) {
            for (std::uint64_t k = 0; k < plan.slotCount; ++k) {
                bool taken = false;
                if (plan.slotTaken[k].compare_exchange_strong(taken, true, std::memory_order_acquire)) {
                    held_ = k;
                    return;
                }
            }
            std::this_thread::yield();
        }
    }
    ~SharedSlot() {
        if (held_ != kNone) plan_.slotTaken[held_].store(false, std::memory_order_release);
    }
    SharedSlot(const SharedSlot&) = delete;
    SharedSlot& operator=(const SharedSlot&) = delete;

    double* base() const { return plan_.slot(held_); }

private:
    const LeanPlan& plan_;
    std::uint64_t held_ = kNone;
};

// Columns first … last through the block; false (nothing written) when the block
// cannot stand in for the merge bit for bit or the arena cannot hold it. The block
// below the run comes from the parent's block when the stack holds it and it holds
// those rows, else from the lower columns; afterwards this run's block goes on the
// stack.
bool leanSupernode(std::uint64_t first, std::uint64_t last, const Lanes& lanes, LeanState& s,
                   SweepTeam* team) {
    SweepScratch& scratch = s.w.scratch;
    const std::uint64_t N = s.f.count(first), w = last - first + 1, size = blockSize(N);
    const bool inArena = size <= arenaCapacity(scratch);
    if ((!inArena && size > s.plan.slotDoubles) || !locateEll(first, last, s)) return false;
    if (N < kSharedBlockRows) team = nullptr;
    const std::uint64_t* U = s.f.rows(first);
    double* const arena = arenaBase(scratch);
    const std::uint64_t parentRow = N > w ? U[w] : kNone;
    Placement place{0, kNone, kNone};
    SharedSlot slot(s.plan, inArena);
    if (inArena) {
        place = placeBlock(scratch.stack, parentRow, size, arenaCapacity(scratch));
        if (place.moveFrom != kNone)
            std::memmove(arena, arena + place.moveFrom, scratch.stack[0].size * sizeof(double));
    } else {
        place.parent = stackedParent(scratch.stack, parentRow);
    }
    const Block b{inArena ? arena + place.offset : slot.base(), N, w, first};
    std::uint64_t* pos = scratch.cursorScratch.data();
    bool copied = false;
    if (place.parent != kNone) {
        const StackedBlock& p = scratch.stack[place.parent];
        const Block parent{arena + p.offset, s.f.count(p.first), p.last - p.first + 1, p.first};
        copied = locateRows(U, w, N, s.f.rows(p.first), parent.N, pos);
        if (copied) copyFromParent(b, parent, pos, team);
    }
    if (!copied) leanGather(b, U, s, team);
    sweepBlock(b, ValueColumns{s.w.runColumns.data(), first}, s.f.pivot, lanes, team,
               scratch.tileProgress.get());
    // Placed columns, and kept ones handed to a sink, each have their own place:
    // they are shared out in pieces, a sink called with the worker that takes the
    // piece. The worker hands on every other column itself, through its own storage.
    const auto ownPlace = [&](std::uint64_t t) {
        return s.placed || (s.sink && s.plan.keptOffset[first + t] != kNone);
    };
    if (s.placed || s.sink) {
        forWorkerPieces(team, (w + kColumnsPerPiece - 1) / kColumnsPerPiece, s.worker,
                        [&](std::uint64_t piece, unsigned worker) {
                            LeanState taker{s.f, s.plan, s.w, worker, s.T, s.out, s.sink, s.placed};
                            const std::uint64_t t0 = piece * kColumnsPerPiece;
                            for (std::uint64_t t = t0; t < std::min(t0 + kColumnsPerPiece, w); ++t)
                                if (ownPlace(t)) writeBlockColumn(b, t, taker);
                        });
    }
    for (std::uint64_t t = w; t-- > 0;)
        if (!ownPlace(t)) writeBlockColumn(b, t, s);
    if (inArena && scratch.stack.size() < scratch.stack.capacity())
        scratch.stack.push_back({first, last, place.offset, size});
    return true;
}

// One run, through the block when it fits and qualifies, else column by column;
// trailing columns from V.
void leanRun(Run run, std::uint64_t trailingStart, const CscView* V, const Lanes& lanes,
             LeanState& s, SweepTeam* team) {
    ThreadWork& tally = s.w.scratch.tally;
    ++tally.runs;
    tally.columns += run.last - run.first + 1;
    for (std::uint64_t j = run.first; j <= run.last; ++j) {
        const std::uint64_t c = s.f.count(j) - 1;
        tally.multiplyAdds += c * (c + 1);
    }
    if (run.last < trailingStart) {
        const std::uint64_t N = s.f.count(run.first);
        if (N >= kMinBlockRows && blockSize(N) <= s.plan.sweep.blockLimit &&
            leanSupernode(run.first, run.last, lanes, s, team))
            return;
    }
    for (std::uint64_t j = run.last + 1; j-- > run.first;) leanColumn(j, trailingStart, V, s);
}

// The lean sweep's runs for a team: each worker with its own arrays and pool.
class LeanTeamSweep final : public RunSweeper {
public:
    LeanTeamSweep(const LowerFactor& f, LeanPlan& plan, std::uint64_t trailingStart,
                  const CscView* V, const CscView* T, double* out, LowerColumnSink* sink,
                  double* placed, const Lanes& lanes)
        : f_(f), plan_(plan), trailingStart_(trailingStart), V_(V), T_(T), out_(out), sink_(sink),
          placed_(placed), lanes_(lanes) {}
    void sweep(Run run, unsigned worker, SweepTeam* team) noexcept override {
        LeanState s{f_, plan_, plan_.workers[worker], worker, T_, out_, sink_, placed_};
        leanRun(run, trailingStart_, V_, lanes_, s, team);
    }
    ThreadWork& tally(unsigned worker) noexcept override { return plan_.workers[worker].scratch.tally; }
    // The workers' storage belongs to the plan and goes with it.
    void done(unsigned) noexcept override {}

private:
    const LowerFactor& f_;
    LeanPlan& plan_;
    const std::uint64_t trailingStart_;
    const CscView* V_;
    const CscView* T_;
    double* out_;
    LowerColumnSink* sink_;
    double* placed_;
    const Lanes& lanes_;
};

}  // namespace

void leanSweep(const LowerFactor& f, LeanPlan& plan, std::uint64_t trailingStart,
               const CscView* V, const CscView* T, double* out, LowerColumnSink* sink,
               double* placed) noexcept {
    const Lanes lanes = pickLanes();
    for (LeanWorker& w : plan.workers) {
        w.scratch.stack.clear();
        w.scratch.tally = {};
    }
    if (plan.workers.size() > 1) {
        LeanTeamSweep sweeper(f, plan, trailingStart, V, T, out, sink, placed, lanes);
        SweepTeam(sweeper, plan.tree, static_cast<unsigned>(plan.workers.size())).run();
        return;
    }
    LeanState s{f, plan, plan.workers[0], 0, T, out, sink, placed};
    for (std::uint64_t last = f.n; last-- > 0;) {
        const std::uint64_t first = last < trailingStart ? leanRunStart(last, f, plan.sweep) : last;
        leanRun({first, last}, trailingStart, V, lanes, s, nullptr);
        last = first;
    }
}

}  // namespace pelkrand
