// Σ on the pattern P against a dense long-double oracle, and the sweep's bitwise
// edges: empty sums, n = 1, a pattern not closed under fill.
#include "factor_fixtures.h"
#include "support/matrix_market.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace pelkrand::test {
namespace {

// L = chol(A) on its structure as R (lower form), S of the chosen pattern. The
// result must hold exactly the positions of P and match (L·Lᵀ)⁻¹ on them.
void checkAgainstOracle(const Dense<double>& A, Pattern kind) {
    const auto [L, R, S] = factorProblem(A, kind);
    const SparseColumns result = invert(R, S);
    EXPECT_EQ(patternDifference(result, symmetricPattern(S)), "");
    expectMatchesOracle(result, inverseFromLowerFactor(L), sweepCondition(L));
}

TEST(SweepOracle, GeneratedMatricesOnFactorStructureAndFullTriangle) {
    for (std::uint64_t n : {1, 2, 3, 5, 8, 13, 21, 34, 50}) {
        for (double density : {0.1, 0.3, 1.0}) {
            for (std::uint64_t seed : {11, 12}) {
                SCOPED_TRACE("n = " + std::to_string(n) + ", density " + std::to_string(density) +
                             ", seed " + std::to_string(seed));
                const Dense<double> A = randomSpd(n, density, seed * 1000 + n);
                checkAgainstOracle(A, Pattern::kFactorStructure);
                checkAgainstOracle(A, Pattern::kFullTriangle);
            }
        }
    }
}

TEST(SweepOracle, RealMatricesFromTestData) {
    for (const char* file : {"bcsstk01.mtx", "494_bus.mtx"}) {
        SCOPED_TRACE(file);
        const MatrixMarket mm = readMatrixMarket(std::string(PELKRAND_TEST_DATA_DIR) + "/" + file);
        ASSERT_TRUE(mm.symmetric && !mm.pattern);
        const Dense<double> A = denseSymmetric(mm.rows, mm.entries);
        checkAgainstOracle(A, Pattern::kFactorStructure);
        if (mm.rows <= 100) checkAgainstOracle(A, Pattern::kFullTriangle);
    }
}

// A = RᵀR with R = [2 1 0; 0 2 1; 0 0 2], so A = [4 2 0; 2 5 2; 0 2 5] and
// A⁻¹ = [21 −10 4; −10 20 −8; 4 −8 16] / 64. Every intermediate is dyadic, so the
// recursion is exact here and the entries compare exactly.
TEST(Sweep, TypicalCallOnTridiagonalMatrixWithUpperFactor) {
    const CscMatrix R =
        cscFromTriplets(3, {{0, 0, 2.0}, {0, 1, 1.0}, {1, 1, 2.0}, {1, 2, 1.0}, {2, 2, 2.0}});
    const SparseColumns result = invert(R, R);

    ASSERT_EQ(result.columnCount(), 3u);
    EXPECT_EQ(result.size(0), 2u);
    EXPECT_EQ(result.size(1), 3u);
    EXPECT_EQ(result.size(2), 2u);
    EXPECT_EQ(result.entries.size(), 7u);
    EXPECT_EQ(rowsOf(result, 0), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_EQ(rowsOf(result, 1), (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_EQ(rowsOf(result, 2), (std::vector<std::uint64_t>{1, 2}));
    const double inverse[3][3] = {{21, -10, 4}, {-10, 20, -8}, {4, -8, 16}};
    for (std::uint64_t c = 0; c < 3; ++c) {
        for (const ColumnEntry* e = result.begin(c); e != result.end(c); ++e) {
            EXPECT_EQ(e->value, inverse[e->row][c] / 64) << "at (" << e->row << ", " << c << ")";
        }
    }
}

// A sum whose terms are all zeros starts from +0.0, stays +0.0 and is stored
// negated, as −0.0; with a negative pivot its only term is Σ(1, 1) · (−0.0), and
// the sum still ends +0.0. The diagonal of a column without off-diagonal entries
// is 1 / R(j, j)², the product rounded before the division.
TEST(Sweep, EmptySumsAreNegativeZeroAndLoneDiagonalsExact) {
    for (double d0 : {3.0, -3.0}) {
        SCOPED_TRACE("diagonal R, S holding (1, 0), R(0, 0) = " + std::to_string(d0));
        const double d1 = 0.1;
        const CscMatrix R = cscFromTriplets(2, {{0, 0, d0}, {1, 1, d1}});
        const CscMatrix S = cscFromTriplets(2, {{0, 0, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}});
        const SparseColumns result = invert(R, S);
        ASSERT_EQ(result.entries.size(), 4u);
        EXPECT_EQ(bitsOf(*entryAt(result, 1, 0)), bitsOf(-0.0));
        EXPECT_EQ(bitsOf(*entryAt(result, 0, 1)), bitsOf(-0.0));
        EXPECT_EQ(bitsOf(*entryAt(result, 0, 0)), bitsOf(1.0 / (d0 * d0)));
        EXPECT_EQ(bitsOf(*entryAt(result, 1, 1)), bitsOf(1.0 / (d1 * d1)));
    }
    for (double d : {0.1, -3.0, 1e-3}) {
        SCOPED_TRACE("n = 1, R(0, 0) = " + std::to_string(d));
        const CscMatrix R = cscFromTriplets(1, {{0, 0, d}});
        const SparseColumns result = invert(R, R);
        ASSERT_EQ(result.entries.size(), 1u);
        EXPECT_EQ(result.entries[0].row, 0u);
        EXPECT_EQ(bitsOf(result.entries[0].value), bitsOf(1.0 / (d * d)));
    }
}

// S = A's own lower pattern lacks the fill positions the recursion reads; those
// terms count as zero, and every position of P is still written.
TEST(Sweep, PatternNotClosedUnderFillStillFillsEveryPosition) {
    std::vector<Dense<double>> cases;
    // Arrow: column 0 couples every row, so the factor is full and S holds only
    // the diagonal and column 0.
    Dense<double> arrow(5);
    for (std::uint64_t i = 0; i < 5; ++i) {
        arrow(i, i) = 6.0;
        if (i > 0) arrow(i, 0) = arrow(0, i) = 1.0;
    }
    cases.push_back(arrow);
    for (std::uint64_t n : {13, 34, 50}) cases.push_back(randomSpd(n, 0.2, 77 + n));

    for (const Dense<double>& A : cases) {
        SCOPED_TRACE("n = " + std::to_string(A.n));
        const auto [L, R, S] = factorProblem(A, Pattern::kMatrixOnly);
        ASSERT_LT(S.nnz(), R.nnz()) << "fixture has no fill";
        const SparseColumns result = invert(R, S);
        EXPECT_EQ(patternDifference(result, symmetricPattern(S)), "");
        for (const ColumnEntry& e : result.entries) EXPECT_TRUE(std::isfinite(e.value));
    }
}

}  // namespace
}  // namespace pelkrand::test
