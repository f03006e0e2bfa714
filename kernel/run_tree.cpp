// The sweep's runs as a tree: subtrees that share no column are independent work.
#include "exact_arithmetic.h"
#include "elimination_tree.h"
#include "parallel.h"
#include "stages.h"

#include <algorithm>

namespace pelkrand {
namespace {

// Whether each subtree's runs follow its root in the list: its children, highest
// columns first, each followed by its own subtree.
bool subtreesContiguous(const RunTree& tree) {
    for (std::uint64_t i = 0; i < tree.runs.size(); ++i) {
        std::uint64_t expected = i + 1;
        for (std::uint64_t c = tree.childStart[i]; c < tree.childStart[i + 1]; ++c) {
            if (tree.children[c] != expected) return false;
            expected += tree.subtreeRuns[tree.children[c]];
        }
    }
    return true;
}

}  // namespace

void linkChildren(RunTree& tree) {
    const std::uint64_t count = tree.runs.size();
    tree.childStart.assign(count + 1, 0);
    for (std::uint64_t i = 0; i < count; ++i)
        if (tree.parent[i] != kNone) ++tree.childStart[tree.parent[i] + 1];
    for (std::uint64_t i = 0; i < count; ++i) tree.childStart[i + 1] += tree.childStart[i];
    tree.children.resize(tree.childStart[count]);
    std::vector<std::uint64_t> next(tree.childStart.begin(), tree.childStart.end() - 1);
    for (std::uint64_t i = 0; i < count; ++i)
        if (tree.parent[i] != kNone) tree.children[next[tree.parent[i]]++] = i;
}

void sumSubtrees(RunTree& tree) {
    tree.subtreeRuns.assign(tree.runs.size(), 1);
    for (std::uint64_t i = tree.runs.size(); i-- > 0;) {
        if (tree.parent[i] != kNone) {
            tree.subtreeWork[tree.parent[i]] += tree.subtreeWork[i];
            tree.subtreeRuns[tree.parent[i]] += tree.subtreeRuns[i];
        }
    }
}

std::vector<Run> sweepOrder(const FactorColumns& factor, const SweepPlan& plan,
                            std::uint64_t trailingStart) {
    std::vector<Run> runs;
    for (std::uint64_t last = factor.columnCount(); last-- > 0;) {
        const std::uint64_t first = last < trailingStart ? runStart(last, factor, plan) : last;
        runs.push_back({first, last});
        last = first;
    }
    return runs;
}

RunTree runTree(const FactorColumns& factor, const SweepPlan& plan, std::uint64_t trailingStart,
                unsigned threads) {
    const std::uint64_t n = factor.columnCount();
    RunTree tree;
    tree.runs = sweepOrder(factor, plan, trailingStart);
    const std::uint64_t count = tree.runs.size();
    const bool closed = closedUnderFill(
        balancedChunks(factor.start, 4 * std::uint64_t{threads}), threads,
        [&factor](std::uint64_t m) { return factor.size(m); },
        [&factor](std::uint64_t m, std::uint64_t k) { return factor.begin(m)[k].row; });
    std::vector<std::uint64_t> columnParent;
    if (!closed) {
        columnParent = eliminationTree(n, [&factor](std::uint64_t m, auto visit) {
            for (const ColumnEntry* e = factor.begin(m) + 1; e != factor.end(m); ++e) visit(e->row);
        });
    }
    // Stretches of runs, each worker's own: every column's run and every run's own
    // work, then every run's parent. The work is a sum of integers far below 2⁵³,
    // exact in any order.
    std::vector<std::uint64_t> runOf(n);
    tree.parent.resize(count);
    tree.subtreeWork.assign(count, 0.0);
    const std::uint64_t stretches = std::min<std::uint64_t>(count, 4 * std::uint64_t{threads});
    auto overRuns = [&](auto&& body) {
        shareItems(threads, stretches, [&](std::uint64_t k, unsigned) {
            for (std::uint64_t i = count * k / stretches; i < count * (k + 1) / stretches; ++i) body(i);
        });
    };
    overRuns([&](std::uint64_t i) {
        for (std::uint64_t j = tree.runs[i].first; j <= tree.runs[i].last; ++j) {
            runOf[j] = i;
            tree.subtreeWork[i] += columnWork(factor.size(j) - 1);
        }
    });
    overRuns([&](std::uint64_t i) {
        const std::uint64_t last = tree.runs[i].last;
        std::uint64_t p = kNone;
        if (closed && factor.size(last) > 1) p = factor.begin(last)[1].row;
        if (!closed) p = columnParent[last];
        tree.parent[i] = p == kNone ? kNone : runOf[p];
    });
    linkChildren(tree);
    // A parent's columns lie above its children's: it comes first in the list.
    sumSubtrees(tree);
    tree.contiguous = subtreesContiguous(tree);
    return tree;
}

}  // namespace pelkrand
