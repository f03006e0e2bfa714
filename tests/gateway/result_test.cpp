// The returned matrix: Σ = A⁻¹ on the symmetric pattern, as an n × n real sparse
// matrix with room for exactly its entries, and the argument forms that must give
// the same bits as the plain three-argument call.
#include "fixtures.h"
#include "support/dense_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace host {
namespace {

using pelkrand::test::bitsOf;
using pelkrand::test::cscFromTriplets;
using pelkrand::test::Dense;

Dense<double> dense(std::uint64_t n, const std::vector<double>& rowMajor) {
    Dense<double> m(n);
    m.a = rowMajor;
    return m;
}

// The factor's entries on the given triangle of positions: upper holds L(j, i) at
// (i, j), lower L(i, j).
CscMatrix factorOn(const Dense<double>& L, bool upper, const std::vector<std::pair<int, int>>& lowerPositions) {
    std::vector<Triplet> entries;
    for (const auto& [i, j] : lowerPositions) {
        const double value = L(static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j));
        if (upper) {
            entries.push_back({static_cast<std::uint64_t>(j), static_cast<std::uint64_t>(i), value});
        } else {
            entries.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(j), value});
        }
    }
    return cscFromTriplets(L.n, std::move(entries));
}

// Every entry of the result against the inverse of L·Lᵀ (L's entries taken as
// exact), to a few units of rounding.
void expectInverseEntries(const mxArray* result, const Dense<double>& L) {
    const Dense<long double> sigma = pelkrand::test::inverseFromLowerFactor(L);
    for (const Triplet& e : entriesOf(result)) {
        const double expected = static_cast<double>(sigma(e.row, e.col));
        EXPECT_NEAR(e.value, expected, 8 * std::numeric_limits<double>::epsilon() * std::abs(expected))
            << "at (" << e.row << ", " << e.col << ")";
    }
}

// A 3 × 3 tridiagonal A, its upper factor R with entries (0,0), (0,1), (1,1), (1,2),
// (2,2), S = R and [] as third argument: Σ on the 7 positions of the tridiagonal.
TEST(Result, TypicalCallGivesTheInverseOnTheTridiagonal) {
    const Dense<double> A = dense(3, {4, 1, 0, 1, 4, 1, 0, 1, 4});
    const Dense<double> L = pelkrand::test::choleskyLower(A);
    const CscMatrix upper = factorOn(L, true, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}});
    const Array R = sparse(upper);
    const Array S = sparse(upper);
    const Array none = noV();
    const Outcome out = call(1, {R.get(), S.get(), none.get()});
    ASSERT_EQ(out.ending, Ending::Returned) << out.message;

    EXPECT_EQ(symmetricSparseFault(out.result.get()), "");
    const standin::Contents z = standin::inspect(out.result.get());
    EXPECT_EQ(z.m, 3u);
    EXPECT_EQ(z.n, 3u);
    EXPECT_EQ(z.nzmax, 7u);
    const std::vector<mwIndex> starts(z.jc, z.jc + 4);
    const std::vector<mwIndex> rows(z.ir, z.ir + 7);
    EXPECT_EQ(starts, (std::vector<mwIndex>{0, 2, 5, 7}));
    EXPECT_EQ(rows, (std::vector<mwIndex>{0, 1, 0, 1, 2, 1, 2}));
    expectInverseEntries(out.result.get(), L);
}

// A full lower factor and pattern: the whole inverse, n² entries.
TEST(Result, FullPatternGivesTheWholeInverse) {
    const Dense<double> A = dense(4, {4, 1, 0.5, 0, 1, 5, 1, 0.25, 0.5, 1, 6, 1, 0, 0.25, 1, 7});
    const Dense<double> L = pelkrand::test::choleskyLower(A);
    std::vector<std::pair<int, int>> triangle;
    for (int j = 0; j < 4; ++j) {
        for (int i = j; i < 4; ++i) triangle.push_back({i, j});
    }
    const CscMatrix lower = factorOn(L, false, triangle);
    const Array R = sparse(lower);
    const Array S = sparse(lower);
    const Array none = noV();
    const Outcome out = call(1, {R.get(), S.get(), none.get()});
    ASSERT_EQ(out.ending, Ending::Returned) << out.message;

    EXPECT_EQ(symmetricSparseFault(out.result.get()), "");
    const standin::Contents z = standin::inspect(out.result.get());
    EXPECT_EQ(z.nzmax, 16u);
    EXPECT_EQ(std::vector<mwIndex>(z.jc, z.jc + 5), (std::vector<mwIndex>{0, 4, 8, 12, 16}));
    for (std::size_t p = 0; p < 16; ++p) EXPECT_EQ(z.ir[p], p % 4);
    expectInverseEntries(out.result.get(), L);
}

// Results whose every bit is known: the stored arrays, zeros of either sign
// included, exactly as listed (column by column, rows ascending).
struct ExactCase {
    const char* name;
    std::function<CscMatrix()> R;
    std::function<CscMatrix()> S;
    std::function<std::optional<CscMatrix>()> V;
    std::uint64_t n;
    std::vector<Triplet> expected;
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

CscMatrix lower2() {
    return cscFromTriplets(2, {{0, 0, 2}, {1, 0, 1}, {1, 1, 2}});
}

const ExactCase kExactCases[] = {
    {"OneByOne", [] { return cscFromTriplets(1, {{0, 0, 2}}); },
     [] { return cscFromTriplets(1, {{0, 0, 7}}); }, [] { return std::nullopt; }, 1,
     {{0, 0, 0.25}}},
    {"DiagonalFactorAndPattern", [] { return cscFromTriplets(3, {{0, 0, 2}, {1, 1, 4}, {2, 2, 8}}); },
     [] { return cscFromTriplets(3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}); },
     [] { return std::nullopt; }, 3, {{0, 0, 0.25}, {1, 1, 0.0625}, {2, 2, 1.0 / 64}}},
    // S holds (1, 0) where the factor has nothing: an empty sum, stored as −0.0.
    {"EmptySumStoredAsNegativeZero", [] { return cscFromTriplets(2, {{0, 0, 2}, {1, 1, 4}}); },
     [] { return cscFromTriplets(2, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}}); },
     [] { return std::nullopt; }, 2, {{0, 0, 0.25}, {1, 0, -0.0}, {0, 1, -0.0}, {1, 1, 0.0625}}},
    // V as large as R: every value comes from V, bit for bit.
    {"WholeBlockFromV", lower2, lower2,
     [] { return cscFromTriplets(2, {{0, 0, 3}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}}); }, 2,
     {{0, 0, 3}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}}},
    // V of 1 × 1: Σ(1,1) = 5; ℓ(1,0) = 1/2, so Σ(1,0) = −2.5, Σ(0,0) = 1/4 + 2.5/2.
    {"LeadingColumnFromTrailingV", lower2, lower2,
     [] { return cscFromTriplets(1, {{0, 0, 5}}); }, 2,
     {{0, 0, 1.5}, {1, 0, -2.5}, {0, 1, -2.5}, {1, 1, 5}}},
};

class ExactResults : public ::testing::TestWithParam<ExactCase> {};

TEST_P(ExactResults, StoreEveryPositionBitForBit) {
    const ExactCase& c = GetParam();
    const Array R = sparse(c.R());
    const Array S = sparse(c.S());
    const std::optional<CscMatrix> v = c.V();
    const Array V = v ? sparse(*v) : noV();
    const Outcome out = call(1, {R.get(), S.get(), V.get()});
    ASSERT_EQ(out.ending, Ending::Returned) << out.message;

    EXPECT_EQ(symmetricSparseFault(out.result.get()), "");
    const standin::Contents z = standin::inspect(out.result.get());
    EXPECT_EQ(z.m, c.n);
    EXPECT_EQ(z.n, c.n);
    EXPECT_EQ(z.nzmax, c.expected.size());
    const std::vector<Triplet> got = entriesOf(out.result.get());
    ASSERT_EQ(got.size(), c.expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].row, c.expected[k].row) << "entry " << k;
        EXPECT_EQ(got[k].col, c.expected[k].col) << "entry " << k;
        EXPECT_EQ(bitsOf(got[k].value), bitsOf(c.expected[k].value))
            << "entry " << k << ": " << got[k].value << " vs " << c.expected[k].value;
    }
}

INSTANTIATE_TEST_SUITE_P(Result, ExactResults, ::testing::ValuesIn(kExactCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Calls that must give the plain result of (R, S, []) bit for bit: the other forms
// of "no V-matrix", a V larger than R, the fourth argument's values, five
// arguments, two arguments and zero requested outputs.
struct SameResultCase {
    const char* name;
    int nlhs;
    std::function<std::vector<Array>()> beyondS;  // the arguments after R and S
};

void PrintTo(const SameResultCase& c, std::ostream* os) {
    *os << c.name;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const SameResultCase kSameResultCases[] = {
    {"TwoArguments", 1, [] { return arrays(); }},
    {"ZeroOutputs", 0, [] { return arrays(noV()); }},
    {"ThirdFull", 1, [] { return arrays(full(2, 2, {1, 0, 0, 1})); }},
    {"ThirdEmptySparse", 1, [] { return arrays(sparse(0, {})); }},
    {"ThirdComplexSparse", 1, [] { return arrays(sparseComplex(lowerFactor(4))); }},
    {"ThirdLogicalSparse", 1, [] { return arrays(sparseLogical(lowerFactor(4))); }},
    {"VLargerThanR", 1,
     [] { return arrays(sparse(5, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {4, 4, 1}})); }},
    {"FourthZero", 1, [] { return arrays(noV(), scalar(0.0)); }},
    {"FourthNegative", 1, [] { return arrays(noV(), scalar(-3.5)); }},
    {"FourthNaN", 1, [] { return arrays(noV(), scalar(kNaN)); }},
    {"FiveArgumentsFourthUnchecked", 1,
     [] { return arrays(noV(), full(1, 2, {1, 2}), Array(standin::createComplexScalar(0, 1))); }},
};

class SameResult : public ::testing::TestWithParam<SameResultCase> {};

TEST_P(SameResult, AsThePlainThreeArgumentCall) {
    // The full lower pattern over a bidiagonal factor: fill positions included.
    std::vector<Triplet> triangle;
    for (std::uint64_t j = 0; j < 4; ++j) {
        for (std::uint64_t i = j; i < 4; ++i) triangle.push_back({i, j, 1.0});
    }
    const Array R = sparse(lowerFactor(4));
    const Array S = sparse(4, triangle);
    const Array none = noV();
    const Outcome plain = call(1, {R.get(), S.get(), none.get()});
    ASSERT_EQ(plain.ending, Ending::Returned) << plain.message;

    const SameResultCase& c = GetParam();
    std::vector<Array> rest = c.beyondS();
    std::vector<const mxArray*> args = {R.get(), S.get()};
    for (const Array& a : rest) args.push_back(a.get());
    const Outcome out = call(c.nlhs, args);
    ASSERT_EQ(out.ending, Ending::Returned) << out.message;
    EXPECT_EQ(symmetricSparseFault(out.result.get()), "");
    EXPECT_EQ(bitDifference(out.result.get(), plain.result.get()), "");
}

INSTANTIATE_TEST_SUITE_P(Result, SameResult, ::testing::ValuesIn(kSameResultCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host
