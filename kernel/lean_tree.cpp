// The sweep's runs as a tree, for a team of workers: subtrees that share no
// column are independent work.
#include "exact_arithmetic.h"
#include "block.h"
#include "elimination_tree.h"
#include "lean.h"
#include "parallel.h"

namespace pelkrand {
namespace {

// Each column's parent: every row of column j lies on the path from j to its root.
// The first off-diagonal row when the pattern is closed under fill, else the
// elimination tree of P by Liu's algorithm with path compression, held in `tree`.
// The closedness test is shared among the threads, in stretches of about equal
// entries.
class ColumnParents {
public:
    ColumnParents(const LowerFactor& f, unsigned threads) : f_(f) {
        const auto count = [&f](std::uint64_t m) { return f.count(m); };
        const auto row = [&f](std::uint64_t m, std::uint64_t k) { return f.rows(m)[k]; };
        const std::vector<std::uint64_t> chunks = factorStretches(f, 4 * std::uint64_t{threads});
        if (closedUnderFill(chunks, threads, count, row)) return;
        tree_ = eliminationTree(f.n, [&f](std::uint64_t m, auto visit) {
            for (std::uint64_t k = 1; k < f.count(m); ++k) visit(f.rows(m)[k]);
        });
    }

    std::uint64_t operator()(std::uint64_t j) const {
        if (!tree_.empty()) return tree_[j];
        return f_.count(j) > 1 ? f_.rows(j)[1] : kNone;
    }

private:
    const LowerFactor& f_;
    std::vector<std::uint64_t> tree_;
};

// Runs in a stretch at least: a small tree starts no thread.
constexpr std::uint64_t kRunsPerStretch = std::uint64_t{1} << 14;

// fn(i) for runs 0 … count − 1, in stretches shared among the threads.
template <class Fn>
void forEachRun(unsigned threads, std::uint64_t count, Fn&& fn) {
    const std::uint64_t stretches =
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(4 * std::uint64_t{threads}, count / kRunsPerStretch));
    shareItems(threads, stretches, [&](std::uint64_t k, unsigned) {
        for (std::uint64_t i = count * k / stretches; i < count * (k + 1) / stretches; ++i) fn(i);
    });
}

// Whether the list is the preorder that leanRunTree makes: the roots, and each
// run's children, in the list's order, each subtree right after the one before
// it, the first at its root's next place.
bool inPreorder(const RunTree& runs) {
    std::uint64_t nextRoot = 0;
    for (std::uint64_t i = 0; i < runs.runs.size(); ++i) {
        if (runs.parent[i] == kNone) {
            if (i != nextRoot) return false;
            nextRoot = i + runs.subtreeRuns[i];
        }
        std::uint64_t next = i + 1;
        for (std::uint64_t c = runs.childStart[i]; c < runs.childStart[i + 1]; ++c) {
            if (runs.children[c] != next) return false;
            next += runs.subtreeRuns[runs.children[c]];
        }
    }
    return true;
}

}  // namespace

RunTree leanRunTree(const LowerFactor& f, const SweepPlan& sweep, std::uint64_t trailingStart,
                    unsigned threads) {
    const std::uint64_t n = f.n;
    RunTree descending;  // the runs as leanSweep takes them
    descending.runs.reserve(n);
    for (std::uint64_t last = n; last-- > 0;) {
        const std::uint64_t first = last < trailingStart ? leanRunStart(last, f, sweep) : last;
        descending.runs.push_back({first, last});
        last = first;
    }
    const std::uint64_t count = descending.runs.size();
    std::vector<std::uint64_t> runOf(n);
    forEachRun(threads, count, [&](std::uint64_t i) {
        for (std::uint64_t j = descending.runs[i].first; j <= descending.runs[i].last; ++j) runOf[j] = i;
    });
    const ColumnParents columnParent(f, threads);
    descending.parent.resize(count);
    forEachRun(threads, count, [&](std::uint64_t i) {
        const std::uint64_t p = columnParent(descending.runs[i].last);
        descending.parent[i] = p == kNone ? kNone : runOf[p];
    });
    linkChildren(descending);
    const auto weigh = [&f, threads](RunTree& runs) {
        runs.subtreeWork.resize(runs.runs.size());
        forEachRun(threads, runs.runs.size(), [&](std::uint64_t i) {
            double work = 0.0;
            for (std::uint64_t j = runs.runs[i].first; j <= runs.runs[i].last; ++j)
                work += columnWork(f.count(j) - 1);
            runs.subtreeWork[i] = work;
        });
        sumSubtrees(runs);
    };
    weigh(descending);

    // The runs in preorder, roots and children highest columns first: each
    // subtree's runs follow its root, whatever the order of the columns. Any order
    // that puts parents first gives the same bits. Columns in postorder, as a
    // fill-reducing ordering leaves them, give that list already.
    if (inPreorder(descending)) return descending;
    RunTree tree;
    std::vector<std::uint64_t> place(count), pending;
    for (std::uint64_t i = count; i-- > 0;)
        if (descending.parent[i] == kNone) pending.push_back(i);
    while (!pending.empty()) {
        const std::uint64_t i = pending.back();
        pending.pop_back();
        place[i] = tree.runs.size();
        tree.runs.push_back(descending.runs[i]);
        for (std::uint64_t c = descending.childStart[i + 1]; c-- > descending.childStart[i];)
            pending.push_back(descending.children[c]);
    }
    tree.parent.resize(count);
    for (std::uint64_t i = 0; i < count; ++i)
        tree.parent[place[i]] = descending.parent[i] == kNone ? kNone : place[descending.parent[i]];
    linkChildren(tree);
    weigh(tree);
    return tree;
}

}  // namespace pelkrand
