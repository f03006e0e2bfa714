// Normalization to the unit-diagonal factor ℓ, and the exact layout of the result.
#include "exact_arithmetic.h"
#include "stages.h"

#include <algorithm>
#include <cmath>

namespace pelkrand {

// ℓ(r, j) = L(r, j) / L(j, j); pivot[j] = 1 / L(j, j)², the product rounded first.
std::uint64_t normalizeFactor(SparseColumns& factor, std::vector<double>& pivot) {
    std::uint64_t maxColumnLength = 0;
    for (std::uint64_t j = 0; j < factor.columnCount(); ++j) {
        maxColumnLength = std::max(maxColumnLength, factor.size(j));
        const double d = pivot[j];
        for (ColumnEntry* e = factor.begin(j); e != factor.end(j); ++e) e->value /= d;
        pivot[j] = 1.0 / (d * d);
    }
    return maxColumnLength;
}

namespace {

// Column i nests onto column i + 1 when its off-diagonal rows are i + 1 followed
// by exactly the off-diagonal rows of column i + 1 (a supernode's columns do).
bool nestsOntoNext(const SparseColumns& factor, std::uint64_t i) {
    const std::uint64_t c = factor.size(i + 1);  // entries of column i + 1, diagonal first
    if (factor.size(i) != c + 1 || factor.begin(i)[1].row != i + 1) return false;
    const ColumnEntry* a = factor.begin(i) + 2;
    const ColumnEntry* b = factor.begin(i + 1) + 1;
    for (std::uint64_t k = 1; k < c; ++k, ++a, ++b)
        if (a->row != b->row) return false;
    return true;
}

std::vector<std::uint64_t> nestedRuns(const SparseColumns& factor, std::uint64_t n) {
    std::vector<std::uint64_t> nestedFrom(n, 0);
    for (std::uint64_t j = 1; j < n; ++j)
        nestedFrom[j] = nestsOntoNext(factor, j - 1) ? nestedFrom[j - 1] : j;
    return nestedFrom;
}

// The block stack's arena: what the stack needs, but no more than two of the
// largest blocks or a quarter of the result's entry count in doubles (an eighth
// of its bytes), whichever is more; past that, runs gather from the result.
std::uint64_t arenaDoubles(std::uint64_t peak, std::uint64_t blockLimit,
                           std::uint64_t resultEntries) {
    return std::min(peak, std::max(2 * blockLimit, resultEntries / 4));
}

}  // namespace

// Room for the dense block of the longest column, rows padded to the lane count,
// but never more doubles than half the result has entries: a pattern far from
// closed under fill can have long columns and few result entries.
std::uint64_t blockCapacity(std::uint64_t maxColumnLength, std::uint64_t resultEntries) {
    const std::uint64_t stride = (maxColumnLength + kBlockLanes - 1) / kBlockLanes * kBlockLanes;
    return std::min(maxColumnLength * stride, resultEntries / 2 + kBlockLanes * maxColumnLength);
}

// Column i of P holds its diagonal, the off-diagonal rows of factor column i and
// the columns whose factor pattern holds row i. Each column is filled from its
// back: front[i] starts one past its last slot.
ResultLayout layoutResult(const SparseColumns& factor, std::uint64_t n,
                          std::uint64_t maxColumnLength) {
    ResultLayout layout;
    std::vector<std::uint64_t>& resultCount = layout.front;  // counts, then fronts
    resultCount.assign(n, 1);
    // The non-finite values come along: each entry's value shares its row's cache line.
    std::vector<std::uint64_t>& nonFinite = layout.scratch.nonFiniteBefore;
    nonFinite.assign(n + 1, 0);
    for (std::uint64_t m = 0; m < n; ++m) {
        std::uint64_t count = std::isfinite(factor.begin(m)->value) ? 0 : 1;
        for (const ColumnEntry* e = factor.begin(m) + 1; e < factor.end(m); ++e) {
            ++resultCount[m];
            ++resultCount[e->row];
            count += std::isfinite(e->value) ? 0 : 1;
        }
        nonFinite[m + 1] = nonFinite[m] + count;
    }
    std::vector<std::uint64_t>& start = layout.start;
    start.resize(n + 1);
    start[0] = 0;
    for (std::uint64_t i = 0; i < n; ++i) start[i + 1] = start[i] + resultCount[i];
    for (std::uint64_t i = 0; i < n; ++i) layout.front[i] = start[i + 1];
    const std::uint64_t resultEntries = start[n];

    layout.scratch.rowScratch.assign(maxColumnLength, 0);
    layout.scratch.sumScratch.assign(maxColumnLength, 0.0);
    layout.scratch.cursorScratch.assign(maxColumnLength, 0);
    layout.scratch.nestedFrom = nestedRuns(factor, n);
    SweepScratch& scratch = layout.scratch;
    scratch.blockLimit = blockCapacity(maxColumnLength, resultEntries);
    const BlockStackPeak peak = blockStackPeak(factor, scratch);
    allocateBlockStack(scratch, arenaDoubles(peak.doubles, scratch.blockLimit, resultEntries),
                       peak.depth);
    return layout;
}

void allocateBlockStack(SweepScratch& scratch, std::uint64_t arena, std::uint64_t depth) {
    scratch.stack.reserve(depth);
    if (arena > 0) {
        scratch.arenaSize = arena + kArenaAlign;
        scratch.arena.reset(new double[scratch.arenaSize]);
    }
}

}  // namespace pelkrand
