// Test fixtures in compressed-sparse-column storage: owning matrices built from
// entry lists, and helpers that look into and compare the kernel's SparseColumns.
#pragma once

#include "selected_inverse.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelkrand::test {

struct Triplet {
    std::uint64_t row;
    std::uint64_t col;
    double value;
};

// A matrix that owns its CSC arrays (column starts, ascending rows per column,
// values); view() lends them to the kernel for as long as the matrix lives.
struct CscMatrix {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<std::uint64_t> jc;
    std::vector<std::uint64_t> ir;
    std::vector<double> pr;

    CscView view() const { return CscView{rows, cols, jc.data(), ir.data(), pr.data()}; }
    std::uint64_t nnz() const { return jc.empty() ? 0 : jc.back(); }
};

// Entries may come in any order; each position at most once.
inline CscMatrix cscFromTriplets(std::uint64_t rows, std::uint64_t cols,
                                 std::vector<Triplet> entries) {
    std::sort(entries.begin(), entries.end(), [](const Triplet& a, const Triplet& b) {
        return a.col != b.col ? a.col < b.col : a.row < b.row;
    });
    CscMatrix m;
    m.rows = rows;
    m.cols = cols;
    m.jc.assign(cols + 1, 0);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Triplet& e = entries[k];
        if (e.row >= rows || e.col >= cols) throw std::invalid_argument("entry out of range");
        if (k > 0 && entries[k - 1].row == e.row && entries[k - 1].col == e.col) {
            throw std::invalid_argument("position stored twice");
        }
        ++m.jc[e.col + 1];
        m.ir.push_back(e.row);
        m.pr.push_back(e.value);
    }
    for (std::uint64_t c = 0; c < cols; ++c) m.jc[c + 1] += m.jc[c];
    return m;
}

inline CscMatrix cscFromTriplets(std::uint64_t n, std::vector<Triplet> entries) {
    return cscFromTriplets(n, n, std::move(entries));
}

inline std::vector<Triplet> tripletsOf(const CscMatrix& m) {
    std::vector<Triplet> entries;
    for (std::uint64_t c = 0; c < m.cols; ++c) {
        for (std::uint64_t p = m.jc[c]; p < m.jc[c + 1]; ++p) entries.push_back({m.ir[p], c, m.pr[p]});
    }
    return entries;
}

inline CscMatrix transpose(const CscMatrix& m) {
    std::vector<Triplet> entries = tripletsOf(m);
    for (Triplet& e : entries) std::swap(e.row, e.col);
    return cscFromTriplets(m.cols, m.rows, std::move(entries));
}

// The same pattern with every stored value replaced.
inline CscMatrix withValues(CscMatrix m, double value) {
    std::fill(m.pr.begin(), m.pr.end(), value);
    return m;
}

inline std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// Columns given as separate row and value arrays, as entries of one block.
inline SparseColumns joinedColumns(const std::vector<std::uint64_t>& start,
                                   const std::vector<std::uint64_t>& rows,
                                   const std::vector<double>& values) {
    SparseColumns m;
    m.start = start;
    for (std::size_t k = 0; k < rows.size(); ++k) m.entries.push_back({rows[k], values[k]});
    return m;
}

inline std::optional<double> entryAt(const SparseColumns& m, std::uint64_t row, std::uint64_t col) {
    for (const ColumnEntry* e = m.begin(col); e != m.end(col); ++e) {
        if (e->row == row) return e->value;
    }
    return std::nullopt;
}

inline std::vector<std::uint64_t> rowsOf(const SparseColumns& m, std::uint64_t col) {
    std::vector<std::uint64_t> rows;
    for (const ColumnEntry* e = m.begin(col); e != m.end(col); ++e) rows.push_back(e->row);
    return rows;
}

// "" when a and b hold the same columns, rows and value bit patterns (so −0.0 and
// +0.0 differ, and equal NaNs agree); otherwise a description of the first difference.
inline std::string firstBitDifference(const SparseColumns& a, const SparseColumns& b) {
    std::ostringstream out;
    if (a.start != b.start) {
        out << "column starts differ";
        return out.str();
    }
    for (std::uint64_t c = 0; c < a.columnCount(); ++c) {
        for (std::uint64_t k = 0; k < a.size(c); ++k) {
            const ColumnEntry& x = a.begin(c)[k];
            const ColumnEntry& y = b.begin(c)[k];
            if (x.row != y.row || bitsOf(x.value) != bitsOf(y.value)) {
                out.precision(17);
                out << "column " << c << ", slot " << k << ": (" << x.row << ", " << x.value
                    << ") vs (" << y.row << ", " << y.value << ")";
                return out.str();
            }
        }
    }
    return "";
}

// For each column c, the ascending rows r such that (r, c) or (c, r) is stored in
// m: the symmetric pattern of a triangle together with its mirror image.
inline std::vector<std::vector<std::uint64_t>> symmetricPattern(const CscMatrix& m) {
    std::vector<std::vector<std::uint64_t>> pattern(m.cols);
    for (std::uint64_t c = 0; c < m.cols; ++c) {
        for (std::uint64_t p = m.jc[c]; p < m.jc[c + 1]; ++p) {
            pattern[c].push_back(m.ir[p]);
            if (m.ir[p] != c) pattern[m.ir[p]].push_back(c);
        }
    }
    for (auto& rows : pattern) {
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    }
    return pattern;
}

// "" when column c of m holds exactly the rows pattern[c], in ascending order.
inline std::string patternDifference(const SparseColumns& m,
                                     const std::vector<std::vector<std::uint64_t>>& pattern) {
    if (m.columnCount() != pattern.size()) return "column count differs";
    for (std::uint64_t c = 0; c < pattern.size(); ++c) {
        if (rowsOf(m, c) != pattern[c]) return "rows of column " + std::to_string(c) + " differ";
    }
    return "";
}

}  // namespace pelkrand::test
