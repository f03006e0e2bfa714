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
#include "support/plain_reference.h"

namespace pelkrand::generated {
// Test names, found by argument lookup.
void PrintTo(const Generated& c, std::ostream* os) { *os << c.name; }
}  // namespace pelkrand::generated

namespace {

using pelkrand::CscView;
using pelkrand::SparseColumns;
using std::uint64_t;

using namespace pelkrand::generated;
using pelkrand::test::Expected;
using pelkrand::test::reference;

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
