// The elimination tree of P from the factor's pattern, and the test that makes it
// unneeded, for either sweep's factor.
#pragma once

#include "parallel.h"
#include "stages.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace pelkrand {

// Whether column j nests onto column j + 1: its rows are j, then those of column
// j + 1. count(m) is column m's entries, rows(m) where its rows start, the
// diagonal first.
template <class Count, class Rows>
bool nestsOntoNext(std::uint64_t j, Count count, Rows rows) {
    const std::uint64_t next = count(j + 1);
    if (count(j) != next + 1 || rows(j)[1] != j + 1) return false;
    return std::equal(rows(j) + 2, rows(j) + next + 1, rows(j + 1) + 1);
}

// Whether every row of each column j of first … last − 1 below its first
// off-diagonal row p is a row of column p as well. Then every row of column j lies
// on the path of first rows from j: those rows give the tree. count(m) is column
// m's entries, row(m, k) its k-th row, the diagonal first.
template <class Count, class Row>
bool closedUnderFill(std::uint64_t first, std::uint64_t last, Count count, Row row) {
    for (std::uint64_t j = first; j < last; ++j) {
        const std::uint64_t c = count(j);
        if (c <= 2) continue;
        const std::uint64_t p = row(j, 1), cp = count(p);
        std::uint64_t b = 1;
        for (std::uint64_t a = 2; a < c; ++a) {
            const std::uint64_t r = row(j, a);
            while (b < cp && row(p, b) < r) ++b;
            if (b == cp || row(p, b) != r) return false;
        }
    }
    return true;
}

// The same over the stretches chunks[k] … chunks[k + 1] − 1 of the columns, shared
// among the threads.
template <class Count, class Row>
bool closedUnderFill(const std::vector<std::uint64_t>& chunks, unsigned threads, Count count, Row row) {
    std::atomic<bool> closed{true};
    shareItems(threads, chunks.size() - 1, [&](std::uint64_t chunk, unsigned) {
        if (closed.load() && !closedUnderFill(chunks[chunk], chunks[chunk + 1], count, row)) closed = false;
    });
    return closed;
}

// Liu's algorithm with path compression: each row i joins to i the roots reached
// from the columns holding row i, so every row of column j lies on the path from j
// to its root (kNone marks a root). rowsBelow(m, visit) calls visit(r) for every
// row r below the diagonal of column m.
template <class RowsBelow>
std::vector<std::uint64_t> eliminationTree(std::uint64_t n, RowsBelow rowsBelow) {
    std::vector<std::uint64_t> rowStart(n + 1, 0);  // the columns holding row i, ascending
    for (std::uint64_t m = 0; m < n; ++m) rowsBelow(m, [&](std::uint64_t r) { ++rowStart[r + 1]; });
    for (std::uint64_t i = 0; i < n; ++i) rowStart[i + 1] += rowStart[i];
    std::vector<std::uint64_t> holders(rowStart[n]), next(rowStart.begin(), rowStart.end() - 1);
    for (std::uint64_t m = 0; m < n; ++m) rowsBelow(m, [&](std::uint64_t r) { holders[next[r]++] = m; });

    std::vector<std::uint64_t> parent(n, kNone), ancestor(n, kNone);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t h = rowStart[i]; h < rowStart[i + 1]; ++h) {
            for (std::uint64_t k = holders[h]; k != kNone && k != i;) {
                const std::uint64_t up = ancestor[k];
                ancestor[k] = i;
                if (up == kNone) parent[k] = i;
                k = up;
            }
        }
    }
    return parent;
}

}  // namespace pelkrand
