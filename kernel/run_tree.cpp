// The sweep's runs as a tree: each run's children and each subtree's work.
#include "exact_arithmetic.h"
#include "stages.h"

namespace pelkrand {

// Turns each run's parent index into child lists, by a counting sort, and into subtree totals, by
// one backward pass.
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

// Parents must stand before their children in the list: going backwards, a run's totals are then
// complete when they are added to its parent's. On entry subtreeWork must hold each run's own
// work, since the sums build on it in place.
void sumSubtrees(RunTree& tree) {
    tree.subtreeRuns.assign(tree.runs.size(), 1);
    for (std::uint64_t i = tree.runs.size(); i-- > 0;) {
        if (tree.parent[i] != kNone) {
            tree.subtreeWork[tree.parent[i]] += tree.subtreeWork[i];
            tree.subtreeRuns[tree.parent[i]] += tree.subtreeRuns[i];
        }
    }
}

}  // namespace pelkrand
