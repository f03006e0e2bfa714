// Shared by the fuzz targets: decoding raw bytes into well-formed compressed-sparse-
// column matrices, and the invariants every selected inverse must keep.
#pragma once

#include "selected_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace pelkrand::fuzz {

// A broken invariant: report it and abort, which libFuzzer records as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Reads the input front to back. Once it runs out every read yields 0, so a short
// input still decodes into a complete, small and sparse problem.
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}

    std::uint8_t byte() {
        if (left_ == 0) return 0;
        --left_;
        return *data_++;
    }

    // Mostly modest numbers; now and then a value that IEEE arithmetic treats
    // specially, or eight raw bytes for any double at all.
    double value() {
        static const double kSpecial[] = {
            0.0, -0.0, 1.0, -1.0,
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max(),
            1e-160, 1e160};
        constexpr unsigned kSpecialCount = sizeof kSpecial / sizeof kSpecial[0];
        const unsigned b = byte();
        if (b < kSpecialCount) return kSpecial[b];
        if (b == 255) {
            std::uint64_t bits = 0;
            for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
            double raw;
            std::memcpy(&raw, &bits, sizeof raw);
            return raw;
        }
        return (static_cast<double>(b) - 128.0) / 16.0;
    }

    // Values of a well-conditioned factor: diagonal in [1, 2), off-diagonal entries
    // of magnitude below 1/8, so that results stay finite and distinct, and a
    // difference between two computations shows in their bits.
    double tameValue(bool diagonal) {
        const double b = byte();
        return diagonal ? 1.0 + b / 256.0 : (b - 128.0) / 1024.0;
    }

private:
    const std::uint8_t* data_;
    std::size_t left_;
};

// An owned CSC matrix, as a host would hand it over: jc[0] = 0, jc non-decreasing,
// rows strictly ascending within each column and below `rows`.
struct CscMatrix {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    std::vector<std::uint64_t> jc{0};
    std::vector<std::uint64_t> ir;
    std::vector<double> pr;

    CscView view() const { return {rows, cols, jc.data(), ir.data(), pr.data()}; }
    std::uint64_t count(std::uint64_t j) const { return jc[j + 1] - jc[j]; }

    bool stores(std::uint64_t r, std::uint64_t j) const {
        return std::binary_search(ir.begin() + static_cast<std::ptrdiff_t>(jc[j]),
                                  ir.begin() + static_cast<std::ptrdiff_t>(jc[j + 1]), r);
    }
};

// Which side of the diagonal a decoded column keeps its off-diagonal rows on.
enum class Shape { kLower, kUpper, kFree };

// One column j of a rows × cols matrix. The kind byte picks: the diagonal plus up
// to 31 rows on the shape's side (most kinds), the whole side, or, when `perturb`
// allows, a stray row on the wrong side or rows anywhere with no diagonal at all.
inline std::vector<std::uint64_t> decodeColumnRows(ByteReader& in, std::uint64_t rows,
                                                   std::uint64_t j, Shape shape,
                                                   bool perturb) {
    const unsigned b = in.byte();
    unsigned kind = b >> 5;
    const unsigned picks = b & 31u;
    if (!perturb && (kind == 5 || kind == 7)) kind = 0;

    // The shape's side as a contiguous range of candidate rows, the diagonal skipped.
    std::uint64_t first = 0, last = rows;  // [first, last)
    if (shape == Shape::kLower) first = std::min(j + 1, rows);
    if (shape == Shape::kUpper) last = std::min(j, rows);
    const auto candidate = [&](std::uint64_t pick) {
        const std::uint64_t r = first + pick % (last - first);
        return shape == Shape::kFree && r == j ? (r + 1) % rows : r;
    };

    std::vector<std::uint64_t> column;
    if (kind == 7) {
        for (unsigned k = 0; k < picks; ++k) column.push_back(in.byte() % rows);
    } else {
        if (j < rows) column.push_back(j);
        if (kind == 6) {
            for (std::uint64_t r = first; r < last; ++r) column.push_back(r);
        } else if (last > first) {
            for (unsigned k = 0; k < picks; ++k) column.push_back(candidate(in.byte()));
        }
        if (kind == 5) column.push_back(in.byte() % rows);
    }
    std::sort(column.begin(), column.end());
    column.erase(std::unique(column.begin(), column.end()), column.end());
    return column;
}

// How a decoded matrix gets its values: NaN without reading the input (for S, whose
// values are never read), those of a well-conditioned factor, or any double.
enum class Values { kNone, kTame, kWild };

// Appends the next column with the given ascending rows.
inline void appendColumn(CscMatrix& M, const std::vector<std::uint64_t>& rows,
                         ByteReader& in, Values values) {
    const std::uint64_t j = M.jc.size() - 1;
    for (std::uint64_t r : rows) {
        M.ir.push_back(r);
        M.pr.push_back(values == Values::kWild   ? in.value()
                       : values == Values::kTame ? in.tameValue(r == j)
                                                 : std::numeric_limits<double>::quiet_NaN());
    }
    M.jc.push_back(M.ir.size());
}

// A rows × cols matrix, column by column. With `lastNonEmpty` the last column gets
// a row if it decoded empty, as the gateway guarantees the kernel.
inline CscMatrix decodeMatrix(ByteReader& in, std::uint64_t rows, std::uint64_t cols,
                              Shape shape, bool perturb, bool lastNonEmpty, Values values) {
    CscMatrix M;
    M.rows = rows;
    M.cols = cols;
    for (std::uint64_t j = 0; j < cols; ++j) {
        std::vector<std::uint64_t> column = decodeColumnRows(in, rows, j, shape, perturb);
        if (lastNonEmpty && j + 1 == cols && column.empty()) column.push_back(in.byte() % rows);
        appendColumn(M, column, in, values);
    }
    return M;
}

// Values are carried bit for bit; rows come out ascending because columns are
// visited in ascending order.
inline CscMatrix transpose(const CscMatrix& M) {
    CscMatrix T;
    T.rows = M.cols;
    T.cols = M.rows;
    T.jc.assign(M.rows + 1, 0);
    for (std::uint64_t r : M.ir) ++T.jc[r + 1];
    for (std::uint64_t i = 0; i < M.rows; ++i) T.jc[i + 1] += T.jc[i];
    T.ir.resize(M.ir.size());
    T.pr.resize(M.pr.size());
    std::vector<std::uint64_t> fill(T.jc.begin(), T.jc.end() - 1);
    for (std::uint64_t j = 0; j < M.cols; ++j) {
        for (std::uint64_t p = M.jc[j]; p < M.jc[j + 1]; ++p) {
            const std::uint64_t q = fill[M.ir[p]]++;
            T.ir[q] = j;
            T.pr[q] = M.pr[p];
        }
    }
    return T;
}

// Dense n × n picture of a symmetric result: which positions are stored and with
// which bits. Checks what holds for every selected inverse, whatever the input:
// valid column starts, rows strictly ascending and below n, and every value equal,
// bit for bit, to the value at its mirror position (which must be present).
struct DenseResult {
    std::uint64_t n = 0;
    std::vector<char> present;
    std::vector<std::uint64_t> bits;

    bool has(std::uint64_t r, std::uint64_t c) const { return present[c * n + r]; }
    std::uint64_t at(std::uint64_t r, std::uint64_t c) const { return bits[c * n + r]; }
};

inline DenseResult checkSymmetricResult(std::uint64_t n, const std::uint64_t* jc,
                                        const std::uint64_t* ir, const double* pr,
                                        std::uint64_t stored) {
    require(jc[0] == 0, "first column start is 0");
    require(jc[n] == stored, "last column start equals the stored entry count");
    DenseResult dense{n, std::vector<char>(n * n, 0), std::vector<std::uint64_t>(n * n, 0)};
    for (std::uint64_t c = 0; c < n; ++c) {
        require(jc[c] <= jc[c + 1], "column starts non-decreasing");
        for (std::uint64_t p = jc[c]; p < jc[c + 1]; ++p) {
            require(ir[p] < n, "row below n");
            require(p == jc[c] || ir[p - 1] < ir[p], "rows strictly ascending");
            dense.present[c * n + ir[p]] = 1;
            dense.bits[c * n + ir[p]] = bitsOf(pr[p]);
        }
    }
    for (std::uint64_t c = 0; c < n; ++c) {
        for (std::uint64_t r = 0; r < n; ++r) {
            if (!dense.has(r, c)) continue;
            require(dense.has(c, r), "mirror position present");
            require(dense.at(c, r) == dense.at(r, c), "mirror value identical bit for bit");
        }
    }
    return dense;
}

// The result's pattern is P = pattern(S) ∪ pattern(S)ᵀ: once S has passed the
// triangular check of the chosen form, S holds nothing but that triangle.
inline void checkPattern(const DenseResult& result, const CscMatrix& S) {
    const std::uint64_t n = result.n;
    for (std::uint64_t c = 0; c < n; ++c) {
        for (std::uint64_t r = 0; r < n; ++r) {
            require(result.has(r, c) == (S.stores(r, c) || S.stores(c, r)),
                    "result pattern is S's pattern and its mirror");
        }
    }
}

// The NaN the kernel stores for every NaN result.
inline constexpr double kQuietNaN = std::numeric_limits<double>::quiet_NaN();

// Columns from trailingStart = n − Vn on carry V's lower triangle bit for bit on P,
// −0.0 where V stores nothing; a NaN of V as the one quiet NaN the kernel stores.
inline void checkTrailingBlock(const DenseResult& result, const CscMatrix& V) {
    const std::uint64_t n = result.n;
    if (V.cols > n) return;
    const std::uint64_t t = n - V.cols;
    for (std::uint64_t c = t; c < n; ++c) {
        for (std::uint64_t r = c; r < n; ++r) {
            if (!result.has(r, c)) continue;
            const std::uint64_t vc = c - t, vr = r - t;
            std::uint64_t expected = bitsOf(-0.0);
            for (std::uint64_t p = V.jc[vc]; p < V.jc[vc + 1]; ++p) {
                if (V.ir[p] == vr) expected = bitsOf(std::isnan(V.pr[p]) ? kQuietNaN : V.pr[p]);
            }
            require(result.at(r, c) == expected, "trailing block copied from V");
        }
    }
}

inline bool sameBits(const SparseColumns& a, const SparseColumns& b) {
    if (a.start != b.start || a.entries.size() != b.entries.size()) return false;
    for (std::size_t k = 0; k < a.entries.size(); ++k) {
        if (a.entries[k].row != b.entries[k].row) return false;
        if (bitsOf(a.entries[k].value) != bitsOf(b.entries[k].value)) return false;
    }
    return true;
}

}  // namespace pelkrand::fuzz
