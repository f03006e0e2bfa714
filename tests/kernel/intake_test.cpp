// Factor intake: the lower and the upper form of one factor give the same bits,
// and the pairing of R's values onto S's pattern.
#include "factor_fixtures.h"
#include "lean.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <string>

namespace pelkrand::test {
namespace {

// R's last column must hold two or more entries for the upper form to be taken.
void expectFormsAgree(const CscMatrix& lowerR, const CscMatrix& lowerS, const CscMatrix* V) {
    const CscMatrix upperR = transpose(lowerR);
    const CscMatrix upperS = transpose(lowerS);
    const std::uint64_t n = upperR.cols;
    ASSERT_GE(upperR.jc[n] - upperR.jc[n - 1], 2u) << "fixture would be taken in lower form";
    EXPECT_EQ(firstBitDifference(invert(lowerR, lowerS, V), invert(upperR, upperS, V)), "");
}

TEST(Forms, LowerAndUpperFormsOfGeneratedFactorsAgreeBitwise) {
    for (std::uint64_t n : {2, 3, 5, 8, 13, 21, 34, 50}) {
        for (double density : {0.1, 0.3, 1.0}) {
            const Dense<double> A = randomSpd(n, density, 500 + n);
            const Dense<double> L = choleskyLower(A);
            const Dense<char> structure = factorStructure(A);
            const CscMatrix R = lowerOnStructure(L, structure);
            // V: the exact trailing block of Σ for min(n, 3) columns, stored in full.
            const std::uint64_t vn = std::min<std::uint64_t>(n, 3);
            const Dense<long double> sigma = inverseFromLowerFactor(L);
            std::vector<Triplet> vEntries;
            for (std::uint64_t i = 0; i < vn; ++i) {
                for (std::uint64_t j = 0; j < vn; ++j) {
                    vEntries.push_back({i, j, static_cast<double>(sigma(n - vn + i, n - vn + j))});
                }
            }
            const CscMatrix V = cscFromTriplets(vn, vEntries);
            for (Pattern kind :
                 {Pattern::kFactorStructure, Pattern::kFullTriangle, Pattern::kMatrixOnly}) {
                SCOPED_TRACE("n = " + std::to_string(n) + ", density " + std::to_string(density) +
                             ", pattern " + std::to_string(static_cast<int>(kind)));
                const CscMatrix S = lowerPattern(kind, A, structure);
                expectFormsAgree(R, S, nullptr);
                expectFormsAgree(R, S, &V);
            }
        }
    }
}

// A hand-made factor that exercises the pairing in both forms at once: a negative
// pivot, an explicitly stored zero, R entries that S leaves out (one ahead of an
// entry S keeps), and S positions that R does not store, whose empty sums give −0.0.
TEST(Forms, HandFactorWithGapsAgreesBitwiseIncludingSignedZeros) {
    const CscMatrix R = cscFromTriplets(4, {{0, 0, 2.0},
                                            {1, 0, 0.5},
                                            {3, 0, -0.25},
                                            {1, 1, -1.5},
                                            {2, 1, 0.0},
                                            {3, 1, 0.75},
                                            {2, 2, 3.0},
                                            {3, 3, 1.25}});
    const CscMatrix S = cscFromTriplets(
        4, {{0, 0, 1}, {2, 0, 1}, {3, 0, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}, {3, 2, 1}, {3, 3, 1}});
    const SparseColumns result = invert(R, S);
    EXPECT_EQ(bitsOf(*entryAt(result, 3, 2)), bitsOf(-0.0));
    // Upper form needs two entries in R's last column: L's last row has (3, 0).
    expectFormsAgree(R, S, nullptr);
}

// Infinite and NaN pivots on supernodal factors: both forms give the same bits,
// a NaN's sign and payload included, whichever way each run is computed.
TEST(Forms, InfiniteAndNaNPivotsGiveTheSameBitsInBothForms) {
    using namespace generated;
    const double specials[] = {kInf, -kInf, kNaN, -kNaN};
    for (std::uint64_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng{std::mt19937_64(0xfeed + seed)};
        const std::uint64_t n = 20 + rng.g() % 100;
        Columns cols = valuesOn(supernodalPattern(n, rng), {seed % 2 ? 0.01 : 0.0, 0.0}, rng);
        for (std::uint64_t k = 0; k < 1 + seed % 4; ++k) {
            const std::uint64_t j = rng.g() % n;
            cols[j].front().second = specials[rng.g() % 4];
        }
        const Inputs lower = lowerInputs(cols, patternOf(cols));
        const Inputs upper = upperInputs(cols, patternOf(cols));
        const SparseColumns a = computeSelectedInverse(lower.R.view(), lower.S.view(), nullptr);
        const SparseColumns b = computeSelectedInverse(upper.R.view(), upper.S.view(), nullptr);
        EXPECT_EQ(firstBitDifference(a, b), "");
    }
}

// Lower form, R's column 0 = {0, 1, 2}, S's column 0 = {0, 2}: the cursor skips
// R's row 1 and (2, 0) carries R(2, 0). Upper form, transposed: R's column 2 =
// {0, 1, 2}, S's column 2 = {1, 2}: the cursor skips R's row 0 and (1, 2) carries
// R(1, 2). Either way the result is that of R with the skipped entry removed, and
// equals the inverse of L·Lᵀ for that L (S is closed under its fill).
TEST(Pairing, EntryBehindSkippedRowKeepsItsValue) {
    const CscMatrix fullLower = cscFromTriplets(
        3, {{0, 0, 2.0}, {1, 0, 0.5}, {2, 0, -0.75}, {1, 1, 1.5}, {2, 1, 0.25}, {2, 2, 1.25}});
    struct Case {
        const char* name;
        CscMatrix R;
        CscMatrix S;
        CscMatrix withoutSkipped;  // R without the entry that S leaves out
        std::uint64_t column;      // the factor column holding the mended entry
        ColumnEntry expected;      // that entry, of L
    };
    auto drop = [](const CscMatrix& m, std::uint64_t row, std::uint64_t col) {
        std::vector<Triplet> kept;
        for (const Triplet& e : tripletsOf(m)) {
            if (e.row != row || e.col != col) kept.push_back(e);
        }
        return cscFromTriplets(m.rows, kept);
    };
    const CscMatrix fullUpper = transpose(fullLower);
    const Case cases[] = {
        {"lower", fullLower, withValues(drop(fullLower, 1, 0), 1.0), drop(fullLower, 1, 0), 0,
         {2, -0.75}},
        {"upper", fullUpper, withValues(drop(fullUpper, 0, 2), 1.0), drop(fullUpper, 0, 2), 1,
         {2, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LowerFactor factor;
        copyFactor(c.R.view(), c.S.view(), factor);
        ASSERT_EQ(factor.count(c.column), 2u);
        EXPECT_EQ(factor.rows(c.column)[1], c.expected.row);
        EXPECT_EQ(factor.values(c.column)[1], c.expected.value);

        const SparseColumns result = invert(c.R, c.S);
        EXPECT_EQ(firstBitDifference(result, invert(c.withoutSkipped, c.S)), "");
        Dense<double> L(3);
        const CscMatrix lower = c.R.jc[3] - c.R.jc[2] == 1 ? c.withoutSkipped
                                                            : transpose(c.withoutSkipped);
        for (const Triplet& e : tripletsOf(lower)) L(e.row, e.col) = e.value;
        expectMatchesOracle(result, inverseFromLowerFactor(L), sweepCondition(L));
    }
}

// Lower form, S's column 0 = {0, 1} while R's column 0 stores only (0, 0): the
// position (1, 0) gets 0.0, never R's (1, 1) from the next column. So Σ(1, 0) is
// an empty sum, −0.0, Σ(0, 0) = 1 / R(0, 0)², and the other columns are those of
// the same call without (1, 0) in S.
TEST(Pairing, PositionThatRDoesNotStoreGetsZero) {
    const CscMatrix R = cscFromTriplets(3, {{0, 0, 2.0}, {1, 1, 3.0}, {2, 1, 1.0}, {2, 2, 2.0}});
    const CscMatrix S = cscFromTriplets(3, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}});
    const CscMatrix SWithout = cscFromTriplets(3, {{0, 0, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}});

    LowerFactor factor;
    copyFactor(R.view(), S.view(), factor);
    ASSERT_EQ(factor.count(0), 2u);
    EXPECT_EQ(factor.rows(0)[1], 1u);
    EXPECT_EQ(bitsOf(factor.values(0)[1]), bitsOf(0.0));

    const SparseColumns result = invert(R, S);
    const SparseColumns reference = invert(R, SWithout);
    EXPECT_EQ(bitsOf(*entryAt(result, 1, 0)), bitsOf(-0.0));
    EXPECT_EQ(bitsOf(*entryAt(result, 0, 1)), bitsOf(-0.0));
    EXPECT_EQ(bitsOf(*entryAt(result, 0, 0)), bitsOf(1.0 / (2.0 * 2.0)));
    for (std::uint64_t c = 1; c < 3; ++c) {
        for (const ColumnEntry* e = reference.begin(c); e != reference.end(c); ++e) {
            EXPECT_EQ(bitsOf(*entryAt(result, e->row, c)), bitsOf(e->value));
        }
    }
}

}  // namespace
}  // namespace pelkrand::test
