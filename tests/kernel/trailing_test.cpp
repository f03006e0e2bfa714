// Trailing block from V: the last Vn rows and columns of the result are V's values
// on P, and the leading columns follow from them by the recursion.
#include "factor_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace pelkrand::test {
namespace {

// V stored with both triangles.
CscMatrix fullCsc(const Dense<double>& m) {
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < m.n; ++j) {
        for (std::uint64_t i = 0; i < m.n; ++i) entries.push_back({i, j, m(i, j)});
    }
    return cscFromTriplets(m.n, entries);
}

// With A = L·Lᵀ split into leading indices a (the first n − Vn) and trailing b:
//   Σ_bb = V,  Σ_ab = −A_aa⁻¹·A_ab·V,  Σ_aa = A_aa⁻¹ + A_aa⁻¹·A_ab·V·A_ba·A_aa⁻¹.
// Blocks are embedded in n × n matrices, zero elsewhere, so that plain products
// land in the right block.
Dense<long double> conditionedInverse(const Dense<double>& L, const Dense<double>& V) {
    const std::uint64_t n = L.n, na = n - V.n;
    const Dense<long double> A = lowerTimesTranspose(L);
    const Dense<long double> aaInverse = inverseSpd(block(A, 0, 0, na));
    Dense<long double> Ainv(n), Aab(n), Vb(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            if (i < na && j < na) Ainv(i, j) = aaInverse(i, j);
            if (i < na && j >= na) Aab(i, j) = A(i, j);
            if (i >= na && j >= na) Vb(i, j) = V(i - na, j - na);
        }
    }
    const Dense<long double> Aba = transposed(Aab);
    const Dense<long double> ab = multiply(multiply(Ainv, Aab), Vb);
    const Dense<long double> aa = multiply(multiply(ab, Aba), Ainv);
    Dense<long double> sigma(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) {
            if (i >= na && j >= na) sigma(i, j) = Vb(i, j);
            else if (i < na && j >= na) sigma(i, j) = -ab(i, j);
            else if (i >= na && j < na) sigma(i, j) = -ab(j, i);
            else sigma(i, j) = Ainv(i, j) + aa(i, j);
        }
    }
    return sigma;
}

TEST(Trailing, BlockFormulasOnDenseExample) {
    const std::uint64_t n = 6;
    const Dense<double> A = randomSpd(n, 1.0, 61);
    const auto [L, R, S] = factorProblem(A, Pattern::kFullTriangle);
    for (std::uint64_t vn : {1, 2, 3, 5}) {
        SCOPED_TRACE("Vn = " + std::to_string(vn));
        const Dense<double> V = randomSpd(vn, 1.0, 90 + vn);
        const CscMatrix Vcsc = fullCsc(V);
        const SparseColumns result = invert(R, S, &Vcsc);
        expectMatchesOracle(result, conditionedInverse(L, V), sweepCondition(L));
        // The trailing block is V itself, bit for bit.
        for (std::uint64_t c = n - vn; c < n; ++c) {
            for (std::uint64_t r = n - vn; r < n; ++r) {
                EXPECT_EQ(bitsOf(*entryAt(result, r, c)), bitsOf(V(r - (n - vn), c - (n - vn))))
                    << "at (" << r << ", " << c << ")";
            }
        }
    }
}

// Vn = n: every column is trailing and the result is V's lower triangle on P,
// mirrored, whatever the factor holds. V is not symmetric here: its upper
// triangle must never be read. A lower position of P that V does not store
// comes out as −0.0; an explicitly stored +0.0 stays +0.0.
TEST(Trailing, WholeMatrixFromVIgnoresFactorValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const CscMatrix S = cscFromTriplets(
        4, {{0, 0, 1}, {1, 0, 1}, {3, 0, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {3, 2, 1}, {3, 3, 1}});
    const CscMatrix goodR = cscFromTriplets(
        4, {{0, 0, 2}, {1, 0, 0.5}, {3, 0, 0.25}, {1, 1, 1.5}, {2, 1, -0.5}, {2, 2, 1}, {3, 3, 3}});
    const CscMatrix wildR = cscFromTriplets(
        4, {{0, 0, 0.0}, {1, 0, nan}, {1, 1, -7.0}, {2, 1, 1e300}, {2, 2, nan}, {3, 3, -0.0}});
    // Lower entries: (1, 0) −1.5, (2, 0) outside P, (3, 0) missing, (2, 1) +0.0,
    // (3, 2) 0.125; upper entries differ from their mirror images.
    const CscMatrix V = cscFromTriplets(4, {{0, 0, 4.0},
                                            {1, 0, -1.5},
                                            {2, 0, 9.0},
                                            {0, 1, 100.0},
                                            {1, 1, 3.0},
                                            {2, 1, 0.0},
                                            {0, 2, 200.0},
                                            {2, 2, -0.0},
                                            {3, 2, 0.125},
                                            {0, 3, 300.0},
                                            {2, 3, 400.0},
                                            {3, 3, 5.0}});
    const double lowerOfV[4][4] = {
        {4.0, 0, 0, 0}, {-1.5, 3.0, 0, 0}, {9.0, 0.0, -0.0, 0}, {-0.0, 0, 0.125, 5.0}};

    const SparseColumns result = invert(goodR, S, &V);
    EXPECT_EQ(patternDifference(result, symmetricPattern(S)), "");
    for (std::uint64_t c = 0; c < 4; ++c) {
        for (const ColumnEntry* e = result.begin(c); e != result.end(c); ++e) {
            const std::uint64_t hi = std::max(e->row, c), lo = std::min(e->row, c);
            EXPECT_EQ(bitsOf(e->value), bitsOf(lowerOfV[hi][lo])) << "at (" << e->row << ", " << c << ")";
        }
    }
    EXPECT_EQ(firstBitDifference(invert(wildR, S, &V), result), "");
}

// V stored as its upper triangle only: the trailing block's off-diagonal entries
// find nothing at or below V's diagonal and become −0.0; the diagonals are taken.
// The leading columns then follow as from V's diagonal alone.
TEST(Trailing, VStoredAsUpperTriangleYieldsItsDiagonalOnly) {
    const std::uint64_t n = 5;
    const Dense<double> A = randomSpd(n, 1.0, 71);
    const auto [L, R, S] = factorProblem(A, Pattern::kFullTriangle);
    const CscMatrix upperV =
        cscFromTriplets(3, {{0, 0, 2.0}, {0, 1, 0.5}, {1, 1, 3.0}, {0, 2, -0.25}, {1, 2, 0.75}, {2, 2, 4.0}});
    const CscMatrix diagonalV = cscFromTriplets(3, {{0, 0, 2.0}, {1, 1, 3.0}, {2, 2, 4.0}});

    const SparseColumns result = invert(R, S, &upperV);
    for (std::uint64_t c = 2; c < n; ++c) {
        for (std::uint64_t r = 2; r < n; ++r) {
            const double expected = r == c ? 2.0 + static_cast<double>(c - 2) : -0.0;
            EXPECT_EQ(bitsOf(*entryAt(result, r, c)), bitsOf(expected)) << "at (" << r << ", " << c << ")";
        }
    }
    EXPECT_EQ(firstBitDifference(result, invert(R, S, &diagonalV)), "");
}

// A V with more columns than R makes no column trailing: the result is the one
// without V, and V's contents (here with empty columns) are never checked.
TEST(Trailing, VLargerThanRHasNoEffect) {
    const std::uint64_t n = 8;
    const Dense<double> A = randomSpd(n, 0.3, 81);
    const auto [L, R, S] = factorProblem(A, Pattern::kFactorStructure);
    const SparseColumns plain = invert(R, S);

    const CscMatrix spdV = fullCsc(randomSpd(n + 1, 1.0, 82));
    const CscMatrix sparseV = cscFromTriplets(n + 3, {{n + 2, n + 2, 1.0}});
    EXPECT_EQ(firstBitDifference(invert(R, S, &spdV), plain), "");
    EXPECT_EQ(firstBitDifference(invert(R, S, &sparseV), plain), "");
}

// The diagonal test is on V's stored pattern: a stored zero passes and is taken
// as it is, sign included.
TEST(Trailing, ExplicitZeroOnVDiagonalIsTaken) {
    const CscMatrix R = cscFromTriplets(3, {{0, 0, 2.0}, {1, 0, 1.0}, {1, 1, 2.0}, {2, 1, 1.0}, {2, 2, 2.0}});
    for (double zero : {0.0, -0.0}) {
        SCOPED_TRACE(std::signbit(zero) ? "-0.0" : "+0.0");
        const CscMatrix V = cscFromTriplets(1, {{0, 0, zero}});
        const SparseColumns result = invert(R, R, &V);
        EXPECT_EQ(bitsOf(*entryAt(result, 2, 2)), bitsOf(zero));
    }
}

}  // namespace
}  // namespace pelkrand::test
