// Normalization to the unit-diagonal factor ℓ, and the exact layout of the result.
#include "stages.h"

#include <algorithm>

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

// Column i of P holds its diagonal, the off-diagonal rows of factor column i and
// the columns whose factor pattern holds row i. Each column is filled from its
// back: front[i] starts one past its last slot.
ResultLayout layoutResult(const SparseColumns& factor, std::uint64_t n,
                          std::uint64_t maxColumnLength) {
    ResultLayout layout;
    std::vector<std::uint64_t>& resultCount = layout.front;  // counts, then fronts
    resultCount.assign(n, 1);
    for (std::uint64_t m = 0; m < n; ++m) {
        for (const ColumnEntry* e = factor.begin(m) + 1; e < factor.end(m); ++e) {
            ++resultCount[m];
            ++resultCount[e->row];
        }
    }
    SparseColumns& result = layout.result;
    result.start.resize(n + 1);
    result.start[0] = 0;
    for (std::uint64_t i = 0; i < n; ++i) result.start[i + 1] = result.start[i] + resultCount[i];
    result.entries.assign(result.start[n], ColumnEntry{0, 0.0});
    for (std::uint64_t i = 0; i < n; ++i) layout.front[i] = result.start[i + 1];

    layout.scratch.rowScratch.assign(maxColumnLength, 0);
    layout.scratch.sumScratch.assign(maxColumnLength, 0.0);
    layout.scratch.cursorScratch.assign(maxColumnLength, 0);
    return layout;
}

}  // namespace pelkrand
