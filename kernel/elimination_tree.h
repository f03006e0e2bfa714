// The elimination tree of P from the factor's pattern, for either sweep's factor.
#pragma once

#include "stages.h"

#include <cstdint>
#include <vector>

namespace pelkrand {

// Liu's algorithm with path compression: each row i joins to i the roots reached
// from the columns holding row i, so every row of column j lies on the path from j
// to its root (kNoRun marks a root). rowsBelow(m, visit) calls visit(r) for every
// row r below the diagonal of column m.
template <class RowsBelow>
std::vector<std::uint64_t> eliminationTree(std::uint64_t n, RowsBelow rowsBelow) {
    std::vector<std::uint64_t> rowStart(n + 1, 0);  // the columns holding row i, ascending
    for (std::uint64_t m = 0; m < n; ++m) rowsBelow(m, [&](std::uint64_t r) { ++rowStart[r + 1]; });
    for (std::uint64_t i = 0; i < n; ++i) rowStart[i + 1] += rowStart[i];
    std::vector<std::uint64_t> holders(rowStart[n]), next(rowStart.begin(), rowStart.end() - 1);
    for (std::uint64_t m = 0; m < n; ++m) rowsBelow(m, [&](std::uint64_t r) { holders[next[r]++] = m; });

    std::vector<std::uint64_t> parent(n, kNoRun), ancestor(n, kNoRun);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t h = rowStart[i]; h < rowStart[i + 1]; ++h) {
            for (std::uint64_t k = holders[h]; k != kNoRun && k != i;) {
                const std::uint64_t up = ancestor[k];
                ancestor[k] = i;
                if (up == kNoRun) parent[k] = i;
                k = up;
            }
        }
    }
    return parent;
}

}  // namespace pelkrand
