// Where each kept lower column of Σ lives: one pool, laid out before the sweep
// from the columns' lifetimes, so that the sweep allocates nothing.
#include "exact_arithmetic.h"
#include "block.h"
#include "lean.h"
#include "parallel.h"
#include "sweep_team.h"

#include <algorithm>
#include <map>

namespace pelkrand {
namespace {

// Holes looked at for a fit before a column goes on top: with the columns in
// postorder the pool is a stack and has none.
constexpr std::uint64_t kHolesTried = 64;

// Free stretches of the pool by offset, merged with their neighbours.
class FreeList {
public:
    std::uint64_t allocate(std::uint64_t size) {
        std::uint64_t tried = 0;
        for (auto hole = holes_.begin(); hole != holes_.end() && tried < kHolesTried; ++hole, ++tried) {
            if (hole->second < size) continue;
            const std::uint64_t at = hole->first, left = hole->second - size;
            holes_.erase(hole);
            if (left > 0) holes_[at + size] = left;
            return at;
        }
        const std::uint64_t at = top_;
        top_ += size;
        peak_ = std::max(peak_, top_);
        return at;
    }

    void release(std::uint64_t at, std::uint64_t size) {
        auto next = holes_.lower_bound(at);
        if (next != holes_.end() && next->first == at + size) {
            size += next->second;
            next = holes_.erase(next);
        }
        if (next != holes_.begin()) {
            auto before = std::prev(next);
            if (before->first + before->second == at) {
                at = before->first;
                size += before->second;
                holes_.erase(before);
            }
        }
        if (at + size == top_)
            top_ = at;
        else
            holes_[at] = size;
    }

    std::uint64_t peak() const { return peak_; }

private:
    std::map<std::uint64_t, std::uint64_t> holes_;
    std::uint64_t top_ = 0, peak_ = 0;
};

}  // namespace

// Lower column j is written at the end of its step and last read during the step
// of its last reader (a block's gather, at the start of its run, reads only
// columns whose last reader is the run's first column or before it): its stretch
// is taken when step j ends and given back after that reader's step, so that
// nothing live is ever overwritten, whether the columns go through the merge or a
// block. A column's readers lie in its subtree: below the grain, in the same
// subtree swept whole by one worker.
void planKeptColumns(const LowerFactor& f, LeanPlan& plan, unsigned threads) {
    const std::uint64_t n = f.n;
    const RunTree& tree = plan.tree;
    plan.keptOffset.assign(n, kNone);
    plan.keptShared.assign(n, 0);
    // Each column's last reader in the order of the sweep, kNone when no column
    // reads it: with one worker the first column that holds its row, the columns
    // descending; with a team the latest in the tree's order, columns descending
    // within a run.
    const bool team = threads > 1;
    std::vector<std::uint64_t> lastRead(n, kNone), order(team ? n : 0);
    std::uint64_t at = 0;
    if (team)
        for (const Run& run : tree.runs)
            for (std::uint64_t j = run.last + 1; j-- > run.first;) order[j] = at++;
    for (std::uint64_t m = 0; m < n; ++m)
        for (const std::uint64_t* r = f.rows(m) + 1; r < f.rows(m) + f.count(m); ++r)
            if (lastRead[*r] == kNone || (team && order[m] > order[lastRead[*r]])) lastRead[*r] = m;
    // Columns whose last reader is j, as a linked list through `next`.
    std::vector<std::uint64_t> lastReadHead(n, kNone), next(n, kNone);
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t reader = lastRead[j];
        if (reader == kNone) continue;
        next[j] = lastReadHead[reader];
        lastReadHead[reader] = j;
    }
    // Step j in `pool`: column j taken, the columns it read last given back.
    const auto step = [&](FreeList& pool, std::uint64_t j) {
        if (lastRead[j] != kNone) plan.keptOffset[j] = pool.allocate(f.count(j));
        for (std::uint64_t r = lastReadHead[j]; r != kNone; r = next[r])
            if (!plan.keptShared[r]) pool.release(plan.keptOffset[r], f.count(r));
    };
    std::uint64_t shared = 0;
    if (threads <= 1) {
        FreeList pool;
        for (std::uint64_t j = n; j-- > 0;) step(pool, j);
        plan.workerPoolDoubles = pool.peak();
    } else {
        const double grain = SweepTeam::grain(tree, threads);
        const auto above = [&](std::uint64_t i) { return tree.subtreeWork[i] > grain; };
        for (std::uint64_t i = 0; i < tree.runs.size(); ++i) {
            if (!above(i)) continue;
            for (std::uint64_t j = tree.runs[i].first; j <= tree.runs[i].last; ++j) {
                if (lastRead[j] == kNone) continue;
                plan.keptShared[j] = 1;
                plan.keptOffset[j] = shared;
                shared += f.count(j);
            }
        }
        // Each subtree swept whole from the start of a pool of its own. Their
        // columns and readers are their own, so the threads lay them out at once.
        std::vector<std::uint64_t> subtrees;
        for (std::uint64_t i = 0; i < tree.runs.size(); ++i)
            if (!above(i) && (tree.parent[i] == kNone || above(tree.parent[i]))) subtrees.push_back(i);
        std::vector<std::uint64_t> peaks(subtrees.size());
        forEachItem(threads, subtrees.size(), [&](std::uint64_t k, unsigned) {
            FreeList pool;
            const std::uint64_t i = subtrees[k];
            for (std::uint64_t r = i; r < i + tree.subtreeRuns[i]; ++r)
                for (std::uint64_t j = tree.runs[r].last + 1; j-- > tree.runs[r].first;) step(pool, j);
            peaks[k] = pool.peak();
        });
        for (const std::uint64_t peak : peaks) plan.workerPoolDoubles = std::max(plan.workerPoolDoubles, peak);
    }
    if (shared > 0) plan.sharedPool.reset(new double[shared]);
}

}  // namespace pelkrand
