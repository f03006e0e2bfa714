// The block limit, each worker's arrays, and the exact layout of the symmetric
// result with the pass that writes its rows and mirrors its values.
#include "exact_arithmetic.h"
#include "lean.h"
#include "parallel.h"

#include <algorithm>

namespace pelkrand {
namespace {

// Stretches of about equal length covering columns 0 … n − 1.
std::vector<std::uint64_t> evenChunks(std::uint64_t n, std::uint64_t chunks) {
    std::vector<std::uint64_t> bounds{0};
    for (std::uint64_t k = 1; k < chunks; ++k)
        if (n / chunks * k + n % chunks * k / chunks > bounds.back())
            bounds.push_back(n / chunks * k + n % chunks * k / chunks);
    if (n > bounds.back()) bounds.push_back(n);
    return bounds;
}

}  // namespace

// Room for the dense block of the longest column, rows padded to the lane count,
// but never more doubles than half the entries have: a pattern far from closed
// under fill can have long columns and few entries.
std::uint64_t blockCapacity(std::uint64_t maxColumnLength, std::uint64_t entries) {
    const std::uint64_t stride = (maxColumnLength + kBlockLanes - 1) / kBlockLanes * kBlockLanes;
    return std::min(maxColumnLength * stride, entries / 2 + kBlockLanes * maxColumnLength);
}

SweepScratch workerScratch(const SweepPlan& plan, bool first) {
    const std::uint64_t arena = first ? plan.arenaDoubles : plan.helperArenaDoubles;
    SweepScratch scratch;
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

// Each stretch counts the rows it gives every column above its diagonal; then
// column r's count is its own rows and every stretch's, and once the starts are
// known each stretch's count becomes its first position in column r.
SymmetricLayout layoutSymmetric(const LowerFactor& f, unsigned threads) {
    const std::uint64_t n = f.n;
    SymmetricLayout layout;
    layout.stretchStart = factorStretches(f, threads > 0 ? threads : 1);
    const std::uint64_t stretches = layout.stretchStart.size() - 1;
    layout.cursor.reset(new std::uint64_t[stretches * n]);
    shareItems(threads, stretches, [&](std::uint64_t k, unsigned) {
        std::uint64_t* count = layout.cursor.get() + k * n;
        std::fill(count, count + n, 0);
        for (std::uint64_t m = layout.stretchStart[k]; m < layout.stretchStart[k + 1]; ++m)
            for (const std::uint64_t* r = f.rows(m) + 1; r < f.rows(m) + f.count(m); ++r) ++count[*r];
    });
    layout.start.assign(n + 1, 0);
    const std::vector<std::uint64_t> ranges = evenChunks(n, 4 * std::uint64_t{threads > 0 ? threads : 1});
    const auto overColumns = [&](auto&& body) {
        shareItems(threads, ranges.size() - 1, [&](std::uint64_t range, unsigned) {
            for (std::uint64_t r = ranges[range]; r < ranges[range + 1]; ++r) body(r);
        });
    };
    overColumns([&](std::uint64_t r) {
        std::uint64_t count = f.count(r);
        for (std::uint64_t k = 0; k < stretches; ++k) count += layout.cursor[k * n + r];
        layout.start[r + 1] = count;
    });
    for (std::uint64_t i = 0; i < n; ++i) layout.start[i + 1] += layout.start[i];
    overColumns([&](std::uint64_t r) {
        std::uint64_t at = layout.start[r];
        for (std::uint64_t k = 0; k < stretches; ++k) {
            std::uint64_t& c = layout.cursor[k * n + r];
            const std::uint64_t rows = c;
            c = at;
            at += rows;
        }
    });
    return layout;
}

std::vector<std::uint64_t> lowerColumnPlaces(const LowerFactor& f, const SymmetricLayout& layout) {
    std::vector<std::uint64_t> at(f.n);
    for (std::uint64_t j = 0; j < f.n; ++j) at[j] = layout.start[j + 1] - f.count(j);
    return at;
}

// Each stretch of factor columns by one worker: a column's own rows at its end,
// and its index and its value Σ(r, m) at the cursor of each of its rows r.
void writeSymmetric(const LowerFactor& f, SymmetricLayout& layout, std::uint64_t* rows,
                    double* values, unsigned threads) noexcept {
    const std::uint64_t n = f.n;
    shareItems(threads, layout.stretchStart.size() - 1, [&](std::uint64_t k, unsigned) {
        std::uint64_t* cursor = layout.cursor.get() + k * n;
        for (std::uint64_t m = layout.stretchStart[k]; m < layout.stretchStart[k + 1]; ++m) {
            const std::uint64_t own = layout.start[m + 1] - f.count(m);
            const std::uint64_t* r = f.rows(m);
            rows[own] = m;
            for (std::uint64_t p = 1; p < f.count(m); ++p) {
                rows[own + p] = r[p];
                const std::uint64_t at = cursor[r[p]]++;
                rows[at] = m;
                values[at] = values[own + p];
            }
        }
    });
}

}  // namespace pelkrand
