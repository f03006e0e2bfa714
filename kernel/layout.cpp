// Normalization to the unit-diagonal factor ℓ, and the exact layout of the result.
#include "exact_arithmetic.h"
#include "parallel.h"
#include "stages.h"

#include <algorithm>
#include <cmath>

namespace pelkrand {

// ℓ(r, j) = L(r, j) / L(j, j); pivot[j] = 1 / L(j, j)², the product rounded first.
std::uint64_t normalizeFactor(FactorColumns& factor, std::vector<double>& pivot,
                              unsigned threads) {
    const std::vector<std::uint64_t> chunks = balancedChunks(factor.start, 4 * std::uint64_t{threads});
    std::vector<std::uint64_t> longest(chunks.size() - 1, 0);
    forEachItem(threads, chunks.size() - 1, [&](std::uint64_t chunk, unsigned) {
        for (std::uint64_t j = chunks[chunk]; j < chunks[chunk + 1]; ++j) {
            longest[chunk] = std::max(longest[chunk], factor.size(j));
            const double d = pivot[j];
            for (ColumnEntry* e = factor.begin(j); e != factor.end(j); ++e) e->value /= d;
            pivot[j] = 1.0 / (d * d);
        }
    });
    return *std::max_element(longest.begin(), longest.end());
}

namespace {

// Column i nests onto column i + 1 when its off-diagonal rows are i + 1 followed
// by exactly the off-diagonal rows of column i + 1 (a supernode's columns do).
bool nestsOntoNext(const FactorColumns& factor, std::uint64_t i) {
    const std::uint64_t c = factor.size(i + 1);  // entries of column i + 1, diagonal first
    if (factor.size(i) != c + 1 || factor.begin(i)[1].row != i + 1) return false;
    const ColumnEntry* a = factor.begin(i) + 2;
    const ColumnEntry* b = factor.begin(i + 1) + 1;
    for (std::uint64_t k = 1; k < c; ++k, ++a, ++b)
        if (a->row != b->row) return false;
    return true;
}

// The block arena of the worker that starts at the root: what the stack needs, but
// no more than two of the largest blocks or a quarter of the result's entry count
// in doubles (an eighth of its bytes), whichever is more; past that, runs gather
// from the result. The other workers start below the root's run, at subtrees the
// queue hands them: one largest block, or their share of that quarter.
std::uint64_t arenaDoubles(std::uint64_t peak, std::uint64_t blockLimit,
                           std::uint64_t resultEntries) {
    return std::min(peak, std::max(2 * blockLimit, resultEntries / 4));
}

std::uint64_t helperArenaDoubles(std::uint64_t peak, std::uint64_t blockLimit,
                                 std::uint64_t resultEntries, unsigned workers) {
    return std::min(peak, std::max(blockLimit, resultEntries / (4 * std::uint64_t{workers})));
}

// Stretches of about equal length covering columns 0 … n − 1.
std::vector<std::uint64_t> evenChunks(std::uint64_t n, std::uint64_t chunks) {
    std::vector<std::uint64_t> bounds{0};
    for (std::uint64_t k = 1; k < chunks; ++k)
        if (n / chunks * k + n % chunks * k / chunks > bounds.back())
            bounds.push_back(n / chunks * k + n % chunks * k / chunks);
    if (n > bounds.back()) bounds.push_back(n);
    return bounds;
}

// Each stretch of factor columns counts the rows it gives every result column above
// its diagonal, and the non-finite values of each of its columns; and each column
// whether it nests onto the next.
void countStretches(const FactorColumns& factor, ResultLayout& layout, unsigned threads) {
    const std::uint64_t n = factor.columnCount();
    std::vector<std::uint64_t>& nonFinite = layout.plan.nonFiniteBefore;
    std::vector<std::uint64_t>& nested = layout.plan.nestedFrom;
    forEachItem(threads, layout.chunkStart.size() - 1, [&](std::uint64_t chunk, unsigned) {
        std::uint64_t* count = layout.mirrorCursor.get() + chunk * n;
        std::fill(count, count + n, 0);
        for (std::uint64_t m = layout.chunkStart[chunk]; m < layout.chunkStart[chunk + 1]; ++m) {
            // The non-finite values come along: each entry's value shares its row's cache line.
            std::uint64_t infinite = std::isfinite(factor.begin(m)->value) ? 0 : 1;
            for (const ColumnEntry* e = factor.begin(m) + 1; e < factor.end(m); ++e) {
                ++count[e->row];
                infinite += std::isfinite(e->value) ? 0 : 1;
            }
            nonFinite[m + 1] = infinite;
            nested[m] = m > 0 && nestsOntoNext(factor, m - 1) ? 1 : 0;
        }
    });
}

// Column r's count, then (once the starts are known) each stretch's first position
// in it: its diagonal, its factor column's rows and every stretch's rows above.
void countColumns(const FactorColumns& factor, ResultLayout& layout, unsigned threads,
                  bool toPositions) {
    const std::uint64_t n = factor.columnCount(), stretches = layout.chunkStart.size() - 1;
    const std::vector<std::uint64_t> ranges = evenChunks(n, 4 * std::uint64_t{threads});
    forEachItem(threads, ranges.size() - 1, [&](std::uint64_t range, unsigned) {
        for (std::uint64_t r = ranges[range]; r < ranges[range + 1]; ++r) {
            std::uint64_t at = toPositions ? layout.start[r] : factor.size(r);
            for (std::uint64_t k = 0; k < stretches; ++k) {
                std::uint64_t& c = layout.mirrorCursor[k * n + r];
                const std::uint64_t rows = c;
                if (toPositions) c = at;
                at += rows;
            }
            if (!toPositions) layout.start[r + 1] = at;
        }
    });
}

}  // namespace

// Room for the dense block of the longest column, rows padded to the lane count,
// but never more doubles than half the result has entries: a pattern far from
// closed under fill can have long columns and few result entries.
std::uint64_t blockCapacity(std::uint64_t maxColumnLength, std::uint64_t resultEntries) {
    const std::uint64_t stride = (maxColumnLength + kBlockLanes - 1) / kBlockLanes * kBlockLanes;
    return std::min(maxColumnLength * stride, resultEntries / 2 + kBlockLanes * maxColumnLength);
}

// Column i of P holds the columns whose factor pattern holds row i, ascending, its
// diagonal and the off-diagonal rows of factor column i.
ResultLayout layoutPattern(const FactorColumns& factor, std::uint64_t n,
                           std::uint64_t maxColumnLength, unsigned threads) {
    ResultLayout layout;
    layout.chunkStart = balancedChunks(factor.start, threads);
    const std::uint64_t stretches = layout.chunkStart.size() - 1;
    layout.mirrorCursor.reset(new std::uint64_t[stretches * n]);
    SweepPlan& plan = layout.plan;
    plan.nonFiniteBefore.assign(n + 1, 0);
    plan.nestedFrom.assign(n, 0);
    countStretches(factor, layout, threads);
    layout.start.assign(n + 1, 0);
    countColumns(factor, layout, threads, false);
    for (std::uint64_t i = 0; i < n; ++i) {
        layout.start[i + 1] += layout.start[i];
        plan.nonFiniteBefore[i + 1] += plan.nonFiniteBefore[i];
        plan.nestedFrom[i] = plan.nestedFrom[i] ? plan.nestedFrom[i - 1] : i;
    }
    countColumns(factor, layout, threads, true);
    plan.maxColumnLength = maxColumnLength;
    plan.blockLimit = blockCapacity(maxColumnLength, layout.start[n]);
    return layout;
}

void sizeArenas(ResultLayout& layout, const BlockStackPeak& peak, unsigned threads) {
    SweepPlan& plan = layout.plan;
    const std::uint64_t resultEntries = layout.start.back();
    plan.arenaDoubles = arenaDoubles(peak.doubles, plan.blockLimit, resultEntries);
    plan.helperArenaDoubles = helperArenaDoubles(peak.doubles, plan.blockLimit, resultEntries, threads);
    plan.stackDepth = peak.depth;
}

SweepScratch workerScratch(const SweepPlan& plan, bool first) {
    const std::uint64_t arena = first ? plan.arenaDoubles : plan.helperArenaDoubles;
    SweepScratch scratch;
    scratch.rowScratch.assign(plan.maxColumnLength, 0);
    scratch.sumScratch.assign(plan.maxColumnLength, 0.0);
    scratch.cursorScratch.assign(plan.maxColumnLength, 0);
    scratch.stack.reserve(plan.stackDepth);
    scratch.tileProgress.reset(
        new std::atomic<std::uint64_t>[(plan.maxColumnLength + kBlockLanes - 1) / kBlockLanes]);
    if (arena > 0) {
        scratch.arenaSize = arena + kArenaAlign;
        scratch.arena.reset(new double[scratch.arenaSize]);
    }
    return scratch;
}

// Every row of the result, each stretch of factor columns by one worker: a column's
// own rows at its end, and its index at each of its rows' cursors.
void writeResultRows(const FactorColumns& factor, ResultLayout& layout, std::uint64_t* rows,
                     unsigned threads) noexcept {
    const std::uint64_t n = factor.columnCount();
    shareItems(threads, layout.chunkStart.size() - 1, [&](std::uint64_t chunk, unsigned) {
        std::uint64_t* cursor = layout.mirrorCursor.get() + chunk * n;
        for (std::uint64_t m = layout.chunkStart[chunk]; m < layout.chunkStart[chunk + 1]; ++m) {
            std::uint64_t* own = rows + layout.start[m + 1] - factor.size(m);
            for (const ColumnEntry* e = factor.begin(m); e < factor.end(m); ++e) {
                *own++ = e->row;
                if (e != factor.begin(m)) rows[cursor[e->row]++] = m;
            }
        }
    });
}

}  // namespace pelkrand
