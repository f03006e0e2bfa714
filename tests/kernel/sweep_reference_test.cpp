// Bit-for-bit agreement of computeSelectedInverse with a deliberately plain
// reference of the backward recursion, on many generated and real factors. The
// reference keeps Σ dense with a mask of P and follows the documented order:
//   sum_G = Σₘ Σ(rₘ, r_G)·ℓₘ (m ascending, only where (rₘ, r_G) ∈ P), from +0.0;
//   Σ(r_G, j) = −sum_G (sign flip);  Σ(j, j) = pivot then += sumₖ·ℓₖ, k ascending;
// trailing columns j ≥ t take Σ(rₖ, j) = V(rₖ − t, j − t) (−0.0 where V stores
// nothing) and Σ(j, j) = V(j − t, j − t).
// Any optimisation of the sweep must keep this test passing unchanged.
#include "selected_inverse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using pelkrand::CscView;
using pelkrand::SparseColumns;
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

Csc fromColumns(const Columns& cols) {
    Csc m;
    m.n = cols.size();
    for (const auto& col : cols) {
        for (const auto& [r, v] : col) m.ir.push_back(r), m.pr.push_back(v);
        m.jc.push_back(m.ir.size());
    }
    return m;
}

Columns transpose(const Columns& cols) {
    Columns t(cols.size());
    for (uint64_t j = 0; j < cols.size(); ++j)
        for (const auto& [r, v] : cols[j]) t[r].push_back({j, v});
    return t;
}

// Value stored at (row, col), if any.
std::optional<double> stored(const CscView& M, uint64_t row, uint64_t col) {
    for (uint64_t p = M.jc[col]; p < M.jc[col + 1]; ++p)
        if (M.ir[p] == row) return M.pr[p];
    return std::nullopt;
}

struct Inputs {
    Csc R, S;
    std::optional<Csc> V;
};

// Dense Σ over P: value and presence of every (row, col).
struct Expected {
    uint64_t n;
    std::vector<double> value;
    std::vector<char> present;
    double& at(uint64_t r, uint64_t c) { return value[r * n + c]; }
};

// The whole computation, written from its definition. L is R (lower form, R's last
// column holds one entry) or Rᵀ; factor column j holds S's rows of L's column j,
// valued R's entry there when R stores one, else 0.0.
Expected reference(const Inputs& in) {
    const CscView R = in.R.view(), S = in.S.view();
    const uint64_t n = R.cols;
    const bool lower = R.jc[n] - R.jc[n - 1] == 1;
    std::vector<std::vector<uint64_t>> rows(n);
    std::vector<std::vector<double>> ell(n);
    std::vector<double> pivot(n);
    for (uint64_t c = 0; c < n; ++c) {
        for (uint64_t p = S.jc[c]; p < S.jc[c + 1]; ++p) {
            const uint64_t r = S.ir[p];
            const uint64_t j = lower ? c : r, i = lower ? r : c;  // L(i, j)
            rows[j].push_back(i);
            ell[j].push_back(stored(R, r, c).value_or(0.0));
        }
        pivot[c] = lower ? R.pr[R.jc[c]] : R.pr[R.jc[c + 1] - 1];
    }
    Expected e{n, std::vector<double>(n * n, 0.0), std::vector<char>(n * n, 0)};
    for (uint64_t j = 0; j < n; ++j) {
        for (double& v : ell[j]) v /= pivot[j];
        pivot[j] = 1.0 / (pivot[j] * pivot[j]);
        e.present[j * n + j] = 1;
        for (uint64_t k = 1; k < rows[j].size(); ++k)
            e.present[rows[j][k] * n + j] = e.present[j * n + rows[j][k]] = 1;
    }
    const uint64_t t = in.V ? n - in.V->n : n;
    for (uint64_t j = n; j-- > 0;) {
        const uint64_t c = rows[j].size() - 1;
        const uint64_t* r = rows[j].data() + 1;
        const double* l = ell[j].data() + 1;
        std::vector<double> sum(c, +0.0);
        double diag;
        if (j >= t) {
            const CscView V = in.V->view();
            for (uint64_t k = 0; k < c; ++k) sum[k] = -stored(V, r[k] - t, j - t).value_or(-0.0);
            const auto d = stored(V, j - t, j - t);
            if (!d) throw pelkrand::InversionError("V-matrix has zeros on the diagonal");
            diag = *d;
        } else {
            for (uint64_t G = 0; G < c; ++G)
                for (uint64_t m = 0; m < c; ++m)
                    if (e.present[r[m] * n + r[G]]) sum[G] = e.at(r[m], r[G]) * l[m] + sum[G];
            diag = pivot[j];
            for (uint64_t k = 0; k < c; ++k) diag = sum[k] * l[k] + diag;
        }
        for (uint64_t k = 0; k < c; ++k) e.at(r[k], j) = e.at(j, r[k]) = -sum[k];
        e.at(j, j) = diag;
    }
    return e;
}

// Same bits, except that any NaN matches any NaN: IEEE leaves the payload of a
// NaN result open, and the sweep may add a product and a sum in either operand order.
bool sameBits(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) return true;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Runs both and compares every column of the result: the rows of P in ascending
// order, and each value bit for bit; or the same message from both.
void compareWithReference(const Inputs& in) {
    std::optional<SparseColumns> got;
    std::string gotError, wantError;
    const CscView vView = in.V ? in.V->view() : CscView{};
    try {
        got = pelkrand::computeSelectedInverse(in.R.view(), in.S.view(), in.V ? &vView : nullptr);
    } catch (const pelkrand::InversionError& err) {
        gotError = err.what();
    }
    std::optional<Expected> want;
    try {
        want = reference(in);
    } catch (const pelkrand::InversionError& err) {
        wantError = err.what();
    }
    ASSERT_EQ(gotError, wantError);
    if (!want) return;
    const uint64_t n = want->n;
    ASSERT_EQ(got->columnCount(), n);
    uint64_t mismatches = 0;
    for (uint64_t c = 0; c < n; ++c) {
        const pelkrand::ColumnEntry* p = got->begin(c);
        for (uint64_t r = 0; r < n; ++r) {
            if (!want->present[r * n + c]) continue;
            ASSERT_NE(p, got->end(c)) << "column " << c << " lacks row " << r;
            ASSERT_EQ(p->row, r) << "column " << c;
            if (!sameBits(p->value, want->at(r, c)) && ++mismatches <= 5) {
                ADD_FAILURE() << "Σ(" << r << ", " << c << ") = " << p->value << ", reference "
                              << want->at(r, c);
            }
            ++p;
        }
        ASSERT_EQ(p, got->end(c)) << "column " << c << " holds rows outside P";
    }
    EXPECT_EQ(mismatches, 0u);
}

// ---- Generated factors ---------------------------------------------------------

struct Rng {
    std::mt19937_64 g;
    double uniform(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(g() >> 11) * 0x1.0p-53;
    }
    bool chance(double p) { return uniform(0.0, 1.0) < p; }
};

// Adds the fill of a symbolic factorization: each column's rows below its parent
// (its first off-diagonal row) join the parent's column.
void closeUnderFill(std::vector<std::vector<char>>& in) {
    const uint64_t n = in.size();
    for (uint64_t j = 0; j < n; ++j) {
        uint64_t parent = j + 1;
        while (parent < n && !in[j][parent]) ++parent;
        for (uint64_t i = parent + 1; i < n; ++i)
            if (in[j][i]) in[parent][i] = 1;
    }
}

// Column j's rows i ≥ j where in[j][i] is set, ascending.
std::vector<std::vector<uint64_t>> patternOf(const std::vector<std::vector<char>>& in) {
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
std::vector<std::vector<uint64_t>> randomPattern(uint64_t n, double density, bool closed, Rng& rng) {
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
std::vector<std::vector<uint64_t>> supernodalPattern(uint64_t n, Rng& rng, bool closed = true) {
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

std::vector<std::vector<uint64_t>> bandPattern(uint64_t n, uint64_t width) {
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
Columns valuesOn(const std::vector<std::vector<uint64_t>>& pattern, const Values& how, Rng& rng) {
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
Columns patternAround(const std::vector<std::vector<uint64_t>>& pattern, double drop, double add,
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

Csc randomV(uint64_t vn, VStorage storage, bool dropDiagonal, Rng& rng) {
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

Inputs lowerInputs(const Columns& R, const Columns& S) { return {fromColumns(R), fromColumns(S), {}}; }

Inputs upperInputs(const Columns& R, const Columns& S) {
    return {fromColumns(transpose(R)), fromColumns(transpose(S)), {}};
}

Columns patternOf(const Columns& cols) {
    Columns p = cols;
    for (auto& col : p)
        for (auto& e : col) e.second = kNaN;
    return p;
}

std::vector<Generated> generatedCases() {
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
    std::vector<Generated> cases;
    cases.push_back({"closed_random", onPattern([=](Rng& r) {
                         return randomPattern(sized(2, 300, r), r.uniform(0.002, 0.05), true, r);
                     }, {}, false), 24});
    cases.push_back({"not_closed_random", onPattern([=](Rng& r) {
                         return randomPattern(sized(2, 300, r), r.uniform(0.005, 0.2), false, r);
                     }, {}, false), 24});
    cases.push_back({"supernodal", onPattern([=](Rng& r) { return supernodalPattern(sized(20, 300, r), r); },
                                             {}, false), 16});
    cases.push_back({"supernodal_upper_form", onPattern([=](Rng& r) {
                         return supernodalPattern(sized(20, 200, r), r);
                     }, {}, true), 6});
    // Sizes about multiples of 16, the sweep's lane count: 15, 16, 17, 31, 32, …
    cases.push_back({"full_triangle", onPattern([=](Rng& r) {
                         return bandPattern(16 * (1 + r.g() % 6) + r.g() % 3 - 1, 1000);
                     }, {}, false), 12});
    cases.push_back({"band", onPattern([=](Rng& r) { return bandPattern(sized(30, 300, r), sized(1, 40, r)); },
                                       {}, false), 6});
    cases.push_back({"special_values", onPattern([=](Rng& r) {
                         return r.chance(0.5) ? supernodalPattern(sized(20, 200, r), r)
                                              : randomPattern(sized(2, 200, r), 0.03, r.chance(0.5), r);
                     }, {0.01, 0.02}, false), 20});
    cases.push_back({"special_values_not_closed_supernodal", onPattern([=](Rng& r) {
                         return supernodalPattern(sized(20, 200, r), r, false);
                     }, {0.02, 0.0}, false), 12});
    cases.push_back({"zeros_only", onPattern([=](Rng& r) { return supernodalPattern(sized(10, 120, r), r); },
                                             {1.0, 0.0}, false), 4});
    cases.push_back({"s_differs_from_r", [=](Rng& r) {
                         const P pattern = r.chance(0.5) ? supernodalPattern(sized(20, 250, r), r)
                                                         : randomPattern(sized(2, 250, r), 0.03, true, r);
                         const Columns R = valuesOn(pattern, {}, r);
                         return lowerInputs(R, patternAround(pattern, r.uniform(0, 0.3), r.uniform(0, 0.02), r));
                     }, 16});
    cases.push_back({"with_v", [=](Rng& r) {
                         const P pattern = r.chance(0.5) ? supernodalPattern(sized(20, 250, r), r)
                                                         : randomPattern(sized(2, 250, r), 0.03, r.chance(0.7), r);
                         const uint64_t n = pattern.size();
                         const Columns R = valuesOn(pattern, {r.chance(0.3) ? 0.01 : 0.0, 0.0}, r);
                         Inputs in = r.chance(0.25) ? upperInputs(R, patternOf(R)) : lowerInputs(R, patternOf(R));
                         const uint64_t sizes[] = {1, 2, n / 3 + 1, n / 2 + 1, n, n + 2};
                         in.V = randomV(std::min<uint64_t>(sizes[r.g() % 6], n + 2),
                                        static_cast<VStorage>(r.g() % 3), r.chance(0.15), r);
                         return in;
                     }, 24});
    return cases;
}

void PrintTo(const Generated& c, std::ostream* os) { *os << c.name; }

class GeneratedFactors : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedFactors, MatchReferenceBitForBit) {
    const Generated& c = GetParam();
    for (int seed = 0; seed < c.seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng{std::mt19937_64(0x5eed0000u + 7919u * static_cast<unsigned>(seed) +
                                std::hash<std::string>{}(c.name) % 1000u)};
        compareWithReference(c.make(rng));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Sweep, GeneratedFactors, ::testing::ValuesIn(generatedCases()),
                         [](const auto& info) { return info.param.name; });

// ---- Real matrices ---------------------------------------------------------------

// Dense A from a symmetric Matrix Market file in tests/data; a pattern file gives
// its graph Laplacian plus the identity.
std::vector<double> readSpd(const std::string& file, uint64_t& n) {
    std::ifstream in(std::string(PELKRAND_TEST_DATA_DIR) + "/" + file);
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
std::vector<double> cholesky(std::vector<double> A, uint64_t n) {
    for (uint64_t j = 0; j < n; ++j) {
        A[j * n + j] = std::sqrt(A[j * n + j]);
        for (uint64_t i = j + 1; i < n; ++i) A[i * n + j] /= A[j * n + j];
        for (uint64_t k = j + 1; k < n; ++k)
            if (A[k * n + j] != 0.0)
                for (uint64_t i = k; i < n; ++i) A[i * n + k] -= A[i * n + j] * A[k * n + j];
    }
    return A;
}

struct RealCase {
    const char* file;
    bool fill;   // S = the factor's structure with its fill; else A's own pattern
    bool upper;  // R and S given in upper form
};

void PrintTo(const RealCase& c, std::ostream* os) {
    *os << c.file << (c.fill ? " with fill" : " own pattern") << (c.upper ? ", upper" : ", lower");
}

class RealMatrices : public ::testing::TestWithParam<RealCase> {};

TEST_P(RealMatrices, MatchReferenceBitForBit) {
    const RealCase c = GetParam();
    uint64_t n = 0;
    const std::vector<double> A = readSpd(c.file, n);
    ASSERT_GT(n, 0u) << c.file;
    const std::vector<double> L = cholesky(A, n);
    Columns R(n);
    for (uint64_t j = 0; j < n; ++j)
        for (uint64_t i = j; i < n; ++i)
            if (i == j || (c.fill ? L[i * n + j] != 0.0 : A[i * n + j] != 0.0))
                R[j].push_back({i, L[i * n + j]});
    compareWithReference(c.upper ? upperInputs(R, patternOf(R)) : lowerInputs(R, patternOf(R)));
}

INSTANTIATE_TEST_SUITE_P(Sweep, RealMatrices,
                         ::testing::Values(RealCase{"bcsstk01.mtx", true, false},
                                           RealCase{"bcsstk01.mtx", false, true},
                                           RealCase{"bcsstk02.mtx", true, true},
                                           RealCase{"494_bus.mtx", true, false},
                                           RealCase{"494_bus.mtx", false, false},
                                           RealCase{"jagmesh7.mtx", false, false},
                                           RealCase{"dwt_992.mtx", true, false}),
                         [](const auto& info) {
                             std::string name = info.param.file;
                             name = name.substr(0, name.find('.'));
                             return name + (info.param.fill ? "_fill" : "_own_pattern") +
                                    (info.param.upper ? "_upper" : "_lower");
                         });

}  // namespace
