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

#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

namespace pelkrand::generated {
// Test names, found by argument lookup.
void PrintTo(const Generated& c, std::ostream* os) { *os << c.name; }
}  // namespace pelkrand::generated

namespace {

using pelkrand::CscView;
using pelkrand::SparseColumns;
using std::uint64_t;

using namespace pelkrand::generated;

// Value stored at (row, col), if any.
std::optional<double> stored(const CscView& M, uint64_t row, uint64_t col) {
    for (uint64_t p = M.jc[col]; p < M.jc[col + 1]; ++p)
        if (M.ir[p] == row) return M.pr[p];
    return std::nullopt;
}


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

// Same bits; where the reference has a NaN (whose sign and payload IEEE leaves
// open), the result holds the one quiet NaN that every path stores.
bool sameBits(double got, double want) {
    if (std::isnan(want)) want = std::numeric_limits<double>::quiet_NaN();
    return std::memcmp(&got, &want, sizeof got) == 0;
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
    const Columns R = realFactor(std::string(PELKRAND_TEST_DATA_DIR) + "/" + c.file, c.fill);
    ASSERT_FALSE(R.empty()) << c.file;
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

// ---- Hand cases ------------------------------------------------------------------
//
// Seven columns whose first two form a run of four rows U = (0, 1, 3, 5), and a
// pattern not closed under fill: column 3 lacks row 5, so the block holds 0.0 at
// (3, 5). A non-finite ℓ meeting that zero gives NaN where the merge skips the
// position: such a run must go through the merge, as the count of the factor's
// non-finite values (diagonal included) and its check over the whole run decide.

struct HandCase {
    const char* name;
    double pivot0, below0, below1;  // L(0, 0), L(3, 0), L(3, 1)
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

Inputs handFactor(const HandCase& c) {
    const Columns R = {
        {{0, c.pivot0}, {1, 0.5}, {3, c.below0}, {5, 0.25}},
        {{1, 2.0}, {3, c.below1}, {5, -0.5}},
        {{2, 1.5}, {6, 0.25}},
        {{3, 1.0}, {4, 0.5}},
        {{4, 1.25}, {5, 0.5}},
        {{5, 2.0}, {6, 0.5}},
        {{6, 1.0}},
    };
    return lowerInputs(R, patternOf(R));
}

class HandCases : public ::testing::TestWithParam<HandCase> {};

TEST_P(HandCases, MatchReferenceBitForBit) {
    compareWithReference(handFactor(GetParam()));
}

const double kInfinity = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Sweep, HandCases,
    ::testing::Values(HandCase{"InfinitePivotAtTheRunsHeadAndBelowIt", kInfinity, kInfinity, 0.5},
                      HandCase{"InfinityInTheRunsLastColumn", 1.0, 0.25, kInfinity},
                      HandCase{"InfinitePivotAtTheRunsHeadAlone", kInfinity, 0.25, 0.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The ∞ pivot makes ℓ(3, 0) = ∞/∞ NaN and every other ℓ(·, 0) zero: Σ(5, 0) sums
// only zero products, since (3, 5) lies outside P.
TEST(HandCases, InfinitePivotGivesNegativeZeroOutsideTheFill) {
    const Inputs in = handFactor({"", kInfinity, kInfinity, 0.5});
    const SparseColumns sigma = pelkrand::computeSelectedInverse(in.R.view(), in.S.view(), nullptr);
    const std::optional<double> at = pelkrand::test::entryAt(sigma, 5, 0);
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(sameBits(*at, -0.0)) << *at;
}

}  // namespace
