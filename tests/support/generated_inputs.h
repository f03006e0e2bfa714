// Generated and real inputs for the kernel: factors on random, supernodal, band
// and full patterns (special values and V included) and the matrices in tests/data
// with their dense Cholesky factors. Every draw comes from 64-bit random words, so
// the inputs are the same on every processor and standard library.
#pragma once

#include "selected_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace pelkrand::generated {

using pelkrand::CscView;
using std::uint64_t;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A matrix owned by the test, in compressed-sparse-column form.
struct Csc {
    uint64_t n = 0;
    std::vector<uint64_t> jc{0}, ir;
    std::vector<double> pr;
    CscView view() const { return {n, n, jc.data(), ir.data(), pr.data()}; }
};

// Columns of (row, value), rows ascending.
using Columns = std::vector<std::vector<std::pair<uint64_t, double>>>;

inline Csc fromColumns(const Columns& cols) {
    Csc m;
    m.n = cols.size();
    for (const auto& col : cols) {
        for (const auto& [r, v] : col) m.ir.push_back(r), m.pr.push_back(v);
        m.jc.push_back(m.ir.size());
    }
    return m;
}

// A selection inside a whole result P: the diagonal with about a third of P's
// lower positions, drawn by a hash of the position.
inline Csc partOfPattern(const SparseColumns& whole) {
    Columns cols(whole.columnCount());
    for (std::uint64_t c = 0; c < whole.columnCount(); ++c)
        for (const ColumnEntry* e = whole.begin(c); e != whole.end(c); ++e)
            if (e->row == c || (e->row > c && (e->row * 0x9e3779b97f4a7c15u + c) % 3 == 0))
                cols[c].push_back({e->row, 0.0});
    return fromColumns(cols);
}

inline Columns transpose(const Columns& cols) {
    Columns t(cols.size());
    for (uint64_t j = 0; j < cols.size(); ++j)
        for (const auto& [r, v] : cols[j]) t[r].push_back({j, v});
    return t;
}

// Value stored at (row, col), if any.
struct Inputs {
    Csc R, S;
    std::optional<Csc> V;
};

struct Rng {
    std::mt19937_64 g;
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(g() >> 11) * 0x1.0p-53;
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
};

// Adds the fill of a symbolic factorization: each column's rows below its parent
// (its first off-diagonal row) join the parent's column.
inline void closeUnderFill(std::vector<std::vector<char>>& in) {
    const uint64_t n = in.size();
    for (uint64_t j = 0; j < n; ++j) {
        uint64_t parent = j + 1;
        while (parent < n && !in[j][parent]) ++parent;
        for (uint64_t i = parent + 1; i < n; ++i)
            if (in[j][i]) in[parent][i] = 1;
    }
}

// Column j's rows i ≥ j where in[j][i] is set, ascending.
inline std::vector<std::vector<uint64_t>> patternOf(const std::vector<std::vector<char>>& in) {
    const uint64_t n = in.size();
    std::vector<std::vector<uint64_t>> pattern(n);
    for (uint64_t j = 0; j < n; ++j)
        for (uint64_t i = j; i < n; ++i)
            if (in[j][i]) pattern[j].push_back(i);
    return pattern;
}

// Lower pattern: each column its diagonal and off-diagonal rows with probability
// `density` (and (n−1, n−2), so that an upper form can be recognised); with
// `closed`, every column's rows below its first off-diagonal row r are added to
// column r, so the pattern holds its fill.
inline std::vector<std::vector<uint64_t>> randomPattern(uint64_t n, double density, bool closed, Rng& rng) {
    std::vector<std::vector<char>> in(n, std::vector<char>(n, 0));
    for (uint64_t j = 0; j < n; ++j) {
        in[j][j] = 1;
        for (uint64_t i = j + 1; i < n; ++i) in[j][i] = rng.chance(density);
    }
    if (n >= 2) in[n - 2][n - 1] = 1;
    if (closed) closeUnderFill(in);
    return patternOf(in);
}

// Runs of nested columns: supernodes of random widths, each column's pattern the
// next column's plus that column, below-rows shared with random later ones; with
// `closed`, fill added as in a factor's structure, else the rows below a run need
// not hold each other.
inline std::vector<std::vector<uint64_t>> supernodalPattern(uint64_t n, Rng& rng, bool closed = true) {
    std::vector<std::vector<char>> in(n, std::vector<char>(n, 0));
    for (uint64_t l = n; l-- > 0;) {
        in[l][l] = 1;
        for (uint64_t i = l + 1; i < n; ++i) in[l][i] = rng.chance(0.15);
        const uint64_t width = 1 + static_cast<uint64_t>(rng.uniform(0.0, 24.0));
        const uint64_t top = l;
        for (uint64_t j = l; j-- > 0 && top - j < width;) {
            in[j] = in[j + 1];
            in[j][j] = 1;
            l = j;
        }
    }
    if (n >= 2) in[n - 2][n - 1] = 1;  // lets the upper form be recognised
    if (closed) closeUnderFill(in);
    return patternOf(in);
}

inline std::vector<std::vector<uint64_t>> bandPattern(uint64_t n, uint64_t width) {
    std::vector<std::vector<uint64_t>> pattern(n);
    for (uint64_t j = 0; j < n; ++j)
        for (uint64_t i = j; i < n && i <= j + width; ++i) pattern[j].push_back(i);
    return pattern;
}

struct Values {
    double special = 0.0;  // chance that an entry is one of the special values
    double zeroPivot = 0.0;
};

// Off-diagonal values scaled so that Σ stays moderate; a fraction replaced by
// zeros of either sign, NaN, infinities or extreme magnitudes.
inline Columns valuesOn(const std::vector<std::vector<uint64_t>>& pattern, const Values& how, Rng& rng) {
    static const double kSpecials[] = {0.0, -0.0, kNaN, kInf, -kInf, 1e300, 1e-300, -1e-310};
    Columns cols(pattern.size());
    for (uint64_t j = 0; j < pattern.size(); ++j) {
        const double scale = 0.8 / std::sqrt(static_cast<double>(pattern[j].size()));
        for (uint64_t i : pattern[j]) {
            double v = i == j ? rng.uniform(0.5, 2.0) : scale * rng.uniform(-1.0, 1.0);
            if (rng.chance(how.special)) v = kSpecials[rng.g() % 8];
            if (i == j && rng.chance(how.zeroPivot)) v = 0.0;
            cols[j].push_back({i, v});
        }
    }
    return cols;
}

// S: R's pattern with positions dropped (R then holds entries S lacks) or added
// (S then names positions where R stores nothing); values NaN, never read.
inline Columns patternAround(const std::vector<std::vector<uint64_t>>& pattern, double drop, double add,
                             Rng& rng) {
    const uint64_t n = pattern.size();
    Columns cols(n);
    for (uint64_t j = 0; j < n; ++j) {
        std::vector<char> in(n, 0);
        for (uint64_t i : pattern[j]) in[i] = i == j || (i == n - 1 && j + 2 == n) || !rng.chance(drop);
        for (uint64_t i = j + 1; i < n; ++i) in[i] = in[i] || rng.chance(add);
        for (uint64_t i = j; i < n; ++i)
            if (in[i]) cols[j].push_back({i, kNaN});
    }
    return cols;
}

// V of dimension vn: random symmetric, stored in full, as its lower or its upper
// triangle, with a few entries left out; the diagonal stored, except in one
// column when `dropDiagonal`.
enum class VStorage { kFull, kLower, kUpper };

inline Csc randomV(uint64_t vn, VStorage storage, bool dropDiagonal, Rng& rng) {
    const uint64_t missing = dropDiagonal ? rng.g() % vn : vn;
    std::vector<double> dense(vn * vn, 0.0);
    std::vector<char> in(vn * vn, 0);
    for (uint64_t j = 0; j < vn; ++j)
        for (uint64_t i = j; i < vn; ++i) {
            const bool keep = i == j ? j != missing : rng.chance(0.7);
            const double v = i == j ? rng.uniform(1.0, 2.0) : rng.uniform(-0.5, 0.5);
            in[i * vn + j] = in[j * vn + i] = keep;
            dense[i * vn + j] = dense[j * vn + i] = v;
        }
    Columns cols(vn);
    for (uint64_t j = 0; j < vn; ++j)
        for (uint64_t i = 0; i < vn; ++i) {
            const bool wanted = storage == VStorage::kFull || (storage == VStorage::kLower ? i >= j : i <= j);
            if (wanted && in[i * vn + j]) cols[j].push_back({i, dense[i * vn + j]});
        }
    return fromColumns(cols);
}

struct Generated {
    std::string name;
    std::function<Inputs(Rng&)> make;
    int seeds;
};

inline Inputs lowerInputs(const Columns& R, const Columns& S) { return {fromColumns(R), fromColumns(S), {}}; }

inline Inputs upperInputs(const Columns& R, const Columns& S) {
    return {fromColumns(transpose(R)), fromColumns(transpose(S)), {}};
}

inline Columns patternOf(const Columns& cols) {
    Columns p = cols;
    for (auto& col : p)
        for (auto& e : col) e.second = kNaN;
    return p;
}

// Every draw is a statement of its own: the order in which a call's arguments
// are evaluated differs between compilers and processors, the inputs must not.
inline std::vector<Generated> generatedCases() {
    using P = std::vector<std::vector<uint64_t>>;
    auto onPattern = [](std::function<P(Rng&)> pattern, Values values, bool upper) {
        return [=](Rng& rng) {
            const Columns R = valuesOn(pattern(rng), values, rng);
            return upper ? upperInputs(R, patternOf(R)) : lowerInputs(R, patternOf(R));
        };
    };
    auto sized = [](uint64_t lo, uint64_t hi, Rng& rng) {
        return lo + static_cast<uint64_t>(rng.uniform(0.0, static_cast<double>(hi - lo)));
    };
    auto closedRandom = [=](uint64_t maxN, double density, Rng& r) {
        const uint64_t n = sized(2, maxN, r);
        return randomPattern(n, density, true, r);
    };
    std::vector<Generated> cases;
    cases.push_back({"closed_random", onPattern([=](Rng& r) {
                         const uint64_t n = sized(2, 300, r);
                         const double density = r.uniform(0.002, 0.05);
                         return randomPattern(n, density, true, r);
                     }, {}, false), 24});
    cases.push_back({"not_closed_random", onPattern([=](Rng& r) {
                         const uint64_t n = sized(2, 300, r);
                         const double density = r.uniform(0.005, 0.2);
                         return randomPattern(n, density, false, r);
                     }, {}, false), 24});
    cases.push_back({"supernodal", onPattern([=](Rng& r) { return supernodalPattern(sized(20, 300, r), r); },
                                             {}, false), 16});
    cases.push_back({"supernodal_upper_form", onPattern([=](Rng& r) {
                         return supernodalPattern(sized(20, 200, r), r);
                     }, {}, true), 6});
    // Sizes about multiples of 16, the sweep's lane count: 15, 16, 17, 31, 32, …
    cases.push_back({"full_triangle", onPattern([=](Rng& r) {
                         const uint64_t groups = 1 + r.g() % 6;
                         const uint64_t offset = r.g() % 3;
                         return bandPattern(16 * groups + offset - 1, 1000);
                     }, {}, false), 12});
    cases.push_back({"band", onPattern([=](Rng& r) {
                         const uint64_t n = sized(30, 300, r);
                         return bandPattern(n, sized(1, 40, r));
                     }, {}, false), 6});
    cases.push_back({"special_values", onPattern([=](Rng& r) {
                         if (r.chance(0.5)) return supernodalPattern(sized(20, 200, r), r);
                         const uint64_t n = sized(2, 200, r);
                         const bool closed = r.chance(0.5);
                         return randomPattern(n, 0.03, closed, r);
                     }, {0.01, 0.02}, false), 20});
    cases.push_back({"special_values_not_closed_supernodal", onPattern([=](Rng& r) {
                         return supernodalPattern(sized(20, 200, r), r, false);
                     }, {0.02, 0.0}, false), 12});
    cases.push_back({"zeros_only", onPattern([=](Rng& r) { return supernodalPattern(sized(10, 120, r), r); },
                                             {1.0, 0.0}, false), 4});
    cases.push_back({"s_differs_from_r", [=](Rng& r) {
                         const P pattern = r.chance(0.5) ? supernodalPattern(sized(20, 250, r), r)
                                                         : closedRandom(250, 0.03, r);
                         const Columns R = valuesOn(pattern, {}, r);
                         const double drop = r.uniform(0, 0.3);
                         const double add = r.uniform(0, 0.02);
                         return lowerInputs(R, patternAround(pattern, drop, add, r));
                     }, 16});
    cases.push_back({"with_v", [=](Rng& r) {
                         P pattern;
                         if (r.chance(0.5)) {
                             pattern = supernodalPattern(sized(20, 250, r), r);
                         } else {
                             const uint64_t n = sized(2, 250, r);
                             const bool closed = r.chance(0.7);
                             pattern = randomPattern(n, 0.03, closed, r);
                         }
                         const uint64_t n = pattern.size();
                         const double special = r.chance(0.3) ? 0.01 : 0.0;
                         const Columns R = valuesOn(pattern, {special, 0.0}, r);
                         Inputs in = r.chance(0.25) ? upperInputs(R, patternOf(R)) : lowerInputs(R, patternOf(R));
                         const uint64_t sizes[] = {1, 2, n / 3 + 1, n / 2 + 1, n, n + 2};
                         const uint64_t vn = std::min<uint64_t>(sizes[r.g() % 6], n + 2);
                         const auto storage = static_cast<VStorage>(r.g() % 3);
                         const bool dropDiagonal = r.chance(0.15);
                         in.V = randomV(vn, storage, dropDiagonal, r);
                         return in;
                     }, 24});
    return cases;
}

// fn(name, inputs) for every generated input: each kind's seeds 0 … seeds − 1, the
// random stream of each from salt, the kind's place in the list and the seed.
template <class Fn>
void forEachGeneratedInput(uint64_t salt, Fn&& fn) {
    uint64_t kind = 0;
    for (const Generated& c : generatedCases()) {
        for (int seed = 0; seed < c.seeds; ++seed) {
            Rng rng{std::mt19937_64(salt * (kind + 1) + static_cast<uint64_t>(seed))};
            fn(c.name + "/" + std::to_string(seed), c.make(rng));
        }
        ++kind;
    }
}

// Dense A from a symmetric Matrix Market file (path); a pattern file gives its
// graph Laplacian plus the identity.
inline std::vector<double> readSpd(const std::string& path, uint64_t& n) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const bool pattern = line.find("pattern") != std::string::npos;
    while (std::getline(in, line) && line[0] == '%') {
    }
    uint64_t entries = 0;
    std::istringstream(line) >> n >> n >> entries;
    std::vector<double> A(n * n, 0.0);
    for (uint64_t e = 0; e < entries; ++e) {
        uint64_t i, j;
        double v = -1.0;
        in >> i >> j;
        if (!pattern) in >> v;
        --i, --j;
        if (pattern && i == j) continue;
        A[i * n + j] = A[j * n + i] = v;
        if (pattern) A[i * n + i] += 1.0, A[j * n + j] += 1.0;
    }
    if (pattern)
        for (uint64_t i = 0; i < n; ++i) A[i * n + i] += 1.0;
    return A;
}

// Dense Cholesky factor, lower; positions outside the factor's structure come out
// as exact zeros.
inline std::vector<double> cholesky(std::vector<double> A, uint64_t n) {
    for (uint64_t j = 0; j < n; ++j) {
        A[j * n + j] = std::sqrt(A[j * n + j]);
        for (uint64_t i = j + 1; i < n; ++i) A[i * n + j] /= A[j * n + j];
        for (uint64_t k = j + 1; k < n; ++k)
            if (A[k * n + j] != 0.0)
                for (uint64_t i = k; i < n; ++i) A[i * n + k] -= A[i * n + j] * A[k * n + j];
    }
    return A;
}


// L = chol(A) of the file at path as columns: on the factor's structure with its
// fill, or on A's own lower pattern. Empty when the file holds no matrix.
inline Columns realFactor(const std::string& path, bool fill) {
    uint64_t n = 0;
    const std::vector<double> A = readSpd(path, n);
    const std::vector<double> L = cholesky(A, n);
    Columns R(n);
    for (uint64_t j = 0; j < n; ++j)
        for (uint64_t i = j; i < n; ++i)
            if (i == j || (fill ? L[i * n + j] != 0.0 : A[i * n + j] != 0.0))
                R[j].push_back({i, L[i * n + j]});
    return R;
}

}  // namespace pelkrand::generated
