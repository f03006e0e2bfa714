// The lean sweep's runs as a tree, for a team of workers: as runTree builds the
// whole sweep's, read through LowerFactor's accessors.
#include "exact_arithmetic.h"
#include "block.h"
#include "elimination_tree.h"
#include "lean.h"

namespace pelkrand {
namespace {

// Whether every row of each column j below its first off-diagonal row p is a row
// of column p as well: then p is j's parent.
bool closedUnderFill(const LowerFactor& f) {
    for (std::uint64_t j = 0; j < f.n; ++j) {
        if (f.count(j) <= 2) continue;
        const std::uint64_t p = f.rows(j)[1];
        const std::uint64_t *b = f.rows(p) + 1, *bEnd = f.rows(p) + f.count(p);
        for (const std::uint64_t* a = f.rows(j) + 2; a != f.rows(j) + f.count(j); ++a) {
            while (b != bEnd && *b < *a) ++b;
            if (b == bEnd || *b != *a) return false;
        }
    }
    return true;
}

// Each column's parent: every row of column j lies on the path from j to its root.
// The first off-diagonal row when the pattern is closed under fill, else the
// elimination tree of P by Liu's algorithm with path compression.
std::vector<std::uint64_t> columnParents(const LowerFactor& f) {
    const std::uint64_t n = f.n;
    std::vector<std::uint64_t> parent(n, kNoRun);
    if (closedUnderFill(f)) {
        for (std::uint64_t j = 0; j < n; ++j)
            if (f.count(j) > 1) parent[j] = f.rows(j)[1];
        return parent;
    }
    return eliminationTree(n, [&f](std::uint64_t m, auto visit) {
        for (std::uint64_t k = 1; k < f.count(m); ++k) visit(f.rows(m)[k]);
    });
}

}  // namespace

RunTree leanRunTree(const LowerFactor& f, const SweepPlan& sweep, std::uint64_t trailingStart) {
    const std::uint64_t n = f.n;
    std::vector<Run> descending;  // as leanSweep takes them
    for (std::uint64_t last = n; last-- > 0;) {
        const std::uint64_t first = last < trailingStart ? leanRunStart(last, f, sweep) : last;
        descending.push_back({first, last});
        last = first;
    }
    const std::uint64_t count = descending.size();
    std::vector<std::uint64_t> runOf(n);
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint64_t j = descending[i].first; j <= descending[i].last; ++j) runOf[j] = i;
    const std::vector<std::uint64_t> columnParent = columnParents(f);
    std::vector<std::uint64_t> parent(count), childStart(count + 1, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t p = columnParent[descending[i].last];
        parent[i] = p == kNoRun ? kNoRun : runOf[p];
        if (p != kNoRun) ++childStart[parent[i] + 1];
    }
    for (std::uint64_t i = 0; i < count; ++i) childStart[i + 1] += childStart[i];
    std::vector<std::uint64_t> children(childStart[count]);
    std::vector<std::uint64_t>& next = runOf;  // reused: next free child slot of each run
    for (std::uint64_t i = 0; i < count; ++i) next[i] = childStart[i];
    for (std::uint64_t i = 0; i < count; ++i)
        if (parent[i] != kNoRun) children[next[parent[i]]++] = i;

    // The runs in preorder, roots and children highest columns first: each
    // subtree's runs follow its root, whatever the order of the columns. Any order
    // that puts parents first gives the same bits.
    RunTree tree;
    std::vector<std::uint64_t> place(count), pending;
    for (std::uint64_t i = count; i-- > 0;)
        if (parent[i] == kNoRun) pending.push_back(i);
    while (!pending.empty()) {
        const std::uint64_t i = pending.back();
        pending.pop_back();
        place[i] = tree.runs.size();
        tree.runs.push_back(descending[i]);
        for (std::uint64_t c = childStart[i + 1]; c-- > childStart[i];) pending.push_back(children[c]);
    }
    tree.parent.resize(count);
    tree.childStart.assign(count + 1, 0);
    for (std::uint64_t i = 0; i < count; ++i) {
        tree.parent[place[i]] = parent[i] == kNoRun ? kNoRun : place[parent[i]];
        tree.childStart[place[i] + 1] = childStart[i + 1] - childStart[i];
    }
    for (std::uint64_t i = 0; i < count; ++i) tree.childStart[i + 1] += tree.childStart[i];
    tree.children.resize(children.size());
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint64_t c = childStart[i]; c < childStart[i + 1]; ++c)
            tree.children[tree.childStart[place[i]] + c - childStart[i]] = place[children[c]];
    tree.subtreeWork.assign(count, 0.0);
    tree.subtreeRuns.assign(count, 1);
    for (std::uint64_t i = count; i-- > 0;) {
        for (std::uint64_t j = tree.runs[i].first; j <= tree.runs[i].last; ++j) {
            const double c = static_cast<double>(f.count(j) - 1);
            tree.subtreeWork[i] += c * (c + 1.0) + 16.0;
        }
        if (tree.parent[i] != kNoRun) {
            tree.subtreeWork[tree.parent[i]] += tree.subtreeWork[i];
            tree.subtreeRuns[tree.parent[i]] += tree.subtreeRuns[i];
        }
    }
    tree.contiguous = true;
    return tree;
}

}  // namespace pelkrand
