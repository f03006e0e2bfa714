// FactorInverse and PatternInverse: Σ in A's order is the kernel's Σ of P·A·Pᵀ
// moved entry by entry to (perm[r], perm[c]), bit for bit, for every selection,
// host pattern and index type; the factor, the permutation and the pattern are
// checked before the host allocates.
#include "factor_inverse.h"
#include "inverse_plan.h"
#include "pattern_inverse.h"
#include "support/csc_fixture.h"
#include "support/dense_reference.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelkrand::test {
namespace {

using generated::Columns;
using generated::Csc;
using generated::Rng;

// A lower factor with its permutation, in the host's index type.
template <class Index>
struct HostFactor {
    // Kept apart from the arrays' sizes, so a test can set n to 0 and leave the arrays as they
    // are; view() passes on this value, not one counted from the vectors.
    std::uint64_t n;
    std::vector<Index> colStarts, rows, perm;
    std::vector<double> values;

    // Copies everything and narrows or widens the 64-bit indices to Index, so a test may damage
    // its own factor without touching L. p[k] is the index in A of row and column k of L.
    HostFactor(const Csc& L, const std::vector<std::uint64_t>& p)
        : n(L.n),
          colStarts(L.jc.begin(), L.jc.end()),
          rows(L.ir.begin(), L.ir.end()),
          perm(p.begin(), p.end()),
          values(L.pr) {}
    // The pointers lead into this object's vectors. The factor must outlive whatever reads them,
    // and a view taken before a vector is assigned or resized may dangle, so tests change the
    // arrays first and call view() after.
    PermutedFactor<Index> view(bool keptUntilWrite = false) const {
        return {n, colStarts.data(), rows.data(), values.data(), perm.data(), keptUntilWrite};
    }
};

// The result of a FactorInverse or an InversePlan in the output index type Out, as
// columns; the arrays start as a byte pattern no result holds, so that a slot left
// unwritten shows.
template <class Out, class Inverse>
SparseColumns resultOf(Inverse& inverse) {
    const std::uint64_t n = inverse.size(), count = inverse.entryCount();
    std::vector<Out> colStarts(n + 1, static_cast<Out>(-1)), rows(count, static_cast<Out>(-1));
    std::vector<double> values(count);
    // The vector starts as zeros, and a zero may be a true result, so the bytes are overwritten
    // before write fills them.
    std::memset(values.data(), 0xa5, count * sizeof(double));
    // Out is deduced here from the two index pointers, so one inverse can be written in different
    // index types by different calls of resultOf.
    inverse.write(colStarts.data(), rows.data(), values.data());
    return joinedColumns({colStarts.begin(), colStarts.end()}, {rows.begin(), rows.end()}, values);
}

// Builds the inverse from a CSC factor and hands it to the overload above. That overload is the
// one a call with a single argument reaches, since the selection here has no default.
template <class Out, class Index>
SparseColumns resultOf(const HostFactor<Index>& factor, Selection selection, unsigned threads = 1,
                       bool keptUntilWrite = false) {
    // The inverse is built and written while the caller's factor is alive, as keptUntilWrite
    // requires: with it set, the values are read in write, not here.
    FactorInverse inverse(factor.view(keptUntilWrite), {selection, threads});
    return resultOf<Out>(inverse);
}

// The n variances in A's order: v[i] is Σ(i, i) of A, not of P·A·Pᵀ, and can be compared with
// entry (i, i) of a permuted result directly.
std::vector<double> diagonalOf(const HostFactor<std::int64_t>& factor, unsigned threads) {
    FactorInverse inverse(factor.view(), {Selection::kDiagonal, threads});
    EXPECT_EQ(inverse.entryCount(), factor.n);
    std::vector<double> v(factor.n);
    std::memset(v.data(), 0xa5, v.size() * sizeof(double));
    // The index type is spelled out because a null pointer gives the template nothing to deduce
    // from. The diagonal needs neither column starts nor rows, so both pointers are null.
    inverse.write<std::int64_t>(nullptr, nullptr, v.data());
    return v;
}

// The kernel's Σ of P·A·Pᵀ with each entry (r, c) put at (perm[r], perm[c]);
// with upperOnly, the entries that land at or above the diagonal.
SparseColumns permutedKernelResult(const Csc& L, const std::vector<std::uint64_t>& perm,
                                   bool upperOnly) {
    // L stands for both R and S and there is no V. This call knows nothing of perm, which makes it
    // a reference independent of the code that permutes.
    const SparseColumns sigma = computeSelectedInverse(L.view(), L.view(), nullptr);
    std::vector<Triplet> moved;
    // With perm = {2, 0, 1}, the kernel's entry (2, 0) goes to (perm[2], perm[0]) = (1, 2). Row 1
    // ≤ column 2, so upperOnly keeps it, while its mirror (0, 2) goes to (2, 1) and is dropped.
    // The test is on the moved position: an entry below the diagonal of the kernel's result may
    // land above it in A.
    for (std::uint64_t c = 0; c < L.n; ++c)
        for (const ColumnEntry* e = sigma.begin(c); e != sigma.end(c); ++e)
            if (!upperOnly || perm[e->row] <= perm[c])
                moved.push_back({perm[e->row], perm[c], e->value});
    // The triplets follow the kernel's column order, which perm scrambles, so they have to be laid
    // out as columns again before a comparison entry by entry.
    const CscMatrix m = cscFromTriplets(L.n, moved);
    return joinedColumns(m.jc, m.ir, m.pr);
}

// Shuffles by swaps alone, so each of 0, ..., n-1 stays present once. Position k-1 takes a random
// element of the first k and is then left alone; for n = 1 the loop does not run and nothing is
// drawn.
std::vector<std::uint64_t> randomPermutation(std::uint64_t n, Rng& rng) {
    std::vector<std::uint64_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0);
    for (std::uint64_t k = n; k > 1; --k) std::swap(perm[k - 1], perm[rng.g() % k]);
    return perm;
}

// Compares representations instead of values: a NaN equals a NaN of the same bits, which == would
// deny, and 0.0 differs from -0.0, which == would call equal.
bool sameBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

struct Case {
    std::string name;
    Csc L;
    std::vector<std::uint64_t> perm;
};

// Supernodal factors with a few signed zeros, NaNs and infinities among their
// values, under random permutations, the identity and for n = 1; and a wide band,
// whose columns are long enough to be sorted by the rows' bits (one pass of them,
// for n below 256).
std::vector<Case> cases() {
    // Two tests pick cases by position: 0 is seed 0, 1 the identity, 2 seed 1, and so on to 6 for
    // seed 5, then n = 1 at 7 and the band at 8. Inserting a case near the front shifts them.
    std::vector<Case> out;
    for (std::uint64_t seed = 0; seed < 6; ++seed) {
        // A generator for each seed, so that a case stays the same when others are added or
        // removed. n then falls in 30, ..., 329.
        Rng rng{std::mt19937_64(0x4f1 + seed)};
        const std::uint64_t n = 30 + rng.g() % 300;
        const Columns cols = generated::valuesOn(generated::supernodalPattern(n, rng), {0.02}, rng);
        const Csc L = generated::fromColumns(cols);
        out.push_back(
            {"random permutation, seed " + std::to_string(seed), L, randomPermutation(n, rng)});
        // The identity case uses the same L as the case just before it, so the two differ in the
        // permutation alone.
        if (seed == 0) {
            std::vector<std::uint64_t> identity(n);
            std::iota(identity.begin(), identity.end(), 0);
            out.push_back({"identity", L, identity});
        }
    }
    // The smallest factor: L = (2), so A = (4) and Σ = (0.25), with no entry off the diagonal.
    out.push_back({"n = 1", generated::fromColumns({{{0, 2.0}}}), {0}});
    Rng rng{std::mt19937_64(0x5b1)};
    const Csc band = generated::fromColumns(generated::valuesOn(generated::bandPattern(200, 150), {}, rng));
    out.push_back({"wide band", band, randomPermutation(200, rng)});
    return out;
}

// On one thread and on several, which share the pattern's stretches of columns, the
// mirrors and the merges; with 16 (and with n = 1) some stretches are empty. A
// factor the host keeps until write is read there, and left as it was.
TEST(FactorInverse, EverySelectionIsThePermutedKernelResultBitForBit) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const HostFactor<std::int64_t> factor(c.L, c.perm);
        // Both references are made once for each case and serve every thread count below.
        const SparseColumns full = permutedKernelResult(c.L, c.perm, false);
        const SparseColumns upper = permutedKernelResult(c.L, c.perm, true);
        for (const unsigned threads : {1u, 3u, 7u, 16u}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            for (const bool kept : {false, true}) {
                SCOPED_TRACE(kept ? "kept until write" : "read in the constructor");
                EXPECT_EQ(firstBitDifference(
                              resultOf<std::int64_t>(factor, Selection::kFactorPattern, threads, kept), full),
                          "");
                EXPECT_EQ(firstBitDifference(
                              resultOf<std::int64_t>(factor, Selection::kUpperTriangle, threads, kept), upper),
                          "");
            }
            // The factor's values must still equal those it was built from after the runs with and
            // without keptUntilWrite. Bits are compared because some cases hold NaNs, for which
            // the default == of std::equal would fail.
            EXPECT_TRUE(std::equal(factor.values.begin(), factor.values.end(), c.L.pr.begin(),
                                   [](double a, double b) { return sameBits(a, b); }));
            // The diagonal is checked against the full pattern's result, not against a kernel call
            // of its own. entryAt can be dereferenced because the factor stores each diagonal
            // position, so Σ(i, i) is in the result.
            const std::vector<double> diagonal = diagonalOf(factor, threads);
            for (std::uint64_t i = 0; i < c.L.n; ++i)
                EXPECT_TRUE(sameBits(diagonal[i], *entryAt(full, i, i))) << "Σ(" << i << ", " << i << ")";
        }
    }
}

// A host pattern in A's order: a part of the permuted pattern, in both triangles
// or (lowerOnly) the positions with I ≥ J.
template <class Index>
std::pair<std::vector<Index>, std::vector<Index>> partOf(const SparseColumns& full, bool lowerOnly) {
    // Since 7 and 3 both leave 3 modulo 4, the test below drops just the positions whose row + J
    // is a multiple of 4. Diagonal entries of even columns go: (2, 2) gives 20, dropped, while (1,
    // 1) gives 10, kept. For n = 1 the one entry (0, 0) is dropped, which leaves an empty pattern.
    std::vector<Index> colStarts{0}, rows;
    for (std::uint64_t J = 0; J < full.columnCount(); ++J) {
        for (const ColumnEntry* e = full.begin(J); e != full.end(J); ++e)
            if ((e->row * 7 + J * 3) % 4 != 0 && (!lowerOnly || e->row >= J))
                rows.push_back(static_cast<Index>(e->row));
        // Pushed for empty columns too, which repeat the previous start, so colStarts ends with n
        // + 1 elements.
        colStarts.push_back(static_cast<Index>(rows.size()));
    }
    return {colStarts, rows};
}

// Writes Σ on a host pattern and looks each value up in full by its row and column. The pattern
// must be a part of full's, or entryAt would have no entry to give.
template <class PatternIndex>
void expectPatternValues(const Case& c, const SparseColumns& full, bool lowerOnly, unsigned threads) {
    const auto [colStarts, rows] = partOf<PatternIndex>(full, lowerOnly);
    const HostFactor<std::int64_t> factor(c.L, c.perm);
    // The pattern's index type is independent of the factor's, which is 64-bit here; the vectors
    // behind both views live to the end of the function.
    const PatternInverse inverse(factor.view(), HostPattern<PatternIndex>{colStarts.data(), rows.data()},
                                 threads);
    ASSERT_EQ(inverse.entryCount(), rows.size());
    std::vector<double> values(rows.size());
    // Only values are written, as the host has the pattern already: values[p] belongs to rows[p]
    // in the host's own order.
    inverse.write(values.data());
    for (std::uint64_t J = 0; J + 1 < colStarts.size(); ++J)
        for (auto p = static_cast<std::uint64_t>(colStarts[J]); p < static_cast<std::uint64_t>(colStarts[J + 1]); ++p)
            EXPECT_TRUE(sameBits(values[p], *entryAt(full, static_cast<std::uint64_t>(rows[p]), J)))
                << "Σ(" << rows[p] << ", " << J << "), " << threads << " threads";
}

TEST(PatternInverse, ValuesOnTheHostsPatternAreThePermutedKernelResult) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const SparseColumns full = permutedKernelResult(c.L, c.perm, false);
        for (unsigned threads : {1u, 3u, 7u}) {
            // The two calls vary the index type and the triangles together: 32-bit indices with
            // entries on both sides of the diagonal, 64-bit ones with the lower triangle alone.
            expectPatternValues<std::int32_t>(c, full, false, threads);
            expectPatternValues<std::int64_t>(c, full, true, threads);
        }
    }
}

TEST(PatternInverse, RejectsWhatIsNotAPatternOfTheFactorsPositions) {
    // With n = 3 and the permutation below, L's positions (0, 0), (1, 1), (2, 2) and (2, 0) are
    // (2, 2), (0, 0), (1, 1) and (1, 2) of A. With the mirror (2, 1), those are the places a
    // pattern may ask for.
    const Csc L = generated::fromColumns({{{0, 2.0}, {2, 0.5}}, {{1, 1.0}}, {{2, 3.0}}});
    const HostFactor<std::int64_t> factor(L, {2, 0, 1});  // (2, 0) of L is (1, 2) of A
    // Column 0 holds row 0, column 1 rows 1 and 2, column 2 row 2. This pattern is accepted, so
    // each failure below comes from the one array that differs from it.
    const std::vector<std::int32_t> colStarts{0, 1, 3, 4}, inside{0, 1, 2, 2};
    EXPECT_NO_THROW(PatternInverse(factor.view(), HostPattern<std::int32_t>{colStarts.data(), inside.data()}));
    // This local type and its array hide the Case and cases() of the namespace inside this test.
    struct Case {
        const char* name;
        std::vector<std::int32_t> colStarts, rows;
        const char* message;
    } cases[] = {
        {"(0, 2) of A, (1, 0) of L", colStarts, {0, 1, 2, 0},
         "The selected pattern has an entry outside the lower triangle of the factor's pattern."},
        {"row n", colStarts, {0, 1, 3, 2}, "The pattern has a row outside 0, ..., n-1."},
        {"negative row", colStarts, {0, -1, 2, 2}, "The pattern has a row outside 0, ..., n-1."},
        {"first start not 0", {1, 1, 3, 4}, inside, "The pattern's column starts do not rise from 0."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The constructor itself has to throw, since write is not called. An exception of
            // another type is not caught here and fails the test as a whole.
            PatternInverse(factor.view(), HostPattern<std::int32_t>{c.colStarts.data(), c.rows.data()});
            ADD_FAILURE() << "no failure";
        } catch (const InversionError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(FactorInverse, IdentityPermutationGivesTheKernelsOwnArrays) {
    // Picked by position, with the name asserted next so that a change in the order of cases()
    // shows as such and not as a wrong result.
    const Case c = cases()[1];
    ASSERT_EQ(c.name, "identity");
    EXPECT_EQ(firstBitDifference(resultOf<std::int64_t>(HostFactor<std::int64_t>(c.L, c.perm),
                                                        Selection::kFactorPattern),
                                 computeSelectedInverse(c.L.view(), c.L.view(), nullptr)),
              "");
}

// Every input and output index type the hosts use gives the same bits.
TEST(FactorInverse, IndexTypesGiveTheSameBits) {
    const Case c = cases()[2];
    for (const Selection selection : {Selection::kFactorPattern, Selection::kUpperTriangle}) {
        // The two arguments carry types only; their values are unused. decltype turns them into
        // the index type of the host's factor and that of the written arrays.
        const auto result = [&](auto inputIndex, auto outputIndex) {
            using In = decltype(inputIndex);
            return resultOf<decltype(outputIndex)>(HostFactor<In>(c.L, c.perm), selection);
        };
        // The 64-bit result is the reference for the rest. The last comparison mixes widths, a
        // 64-bit factor written to 32-bit arrays, so input and output types are seen not to depend
        // on each other.
        const SparseColumns want = result(std::int64_t{}, std::int64_t{});
        EXPECT_EQ(firstBitDifference(result(std::int32_t{}, std::int32_t{}), want), "");
        EXPECT_EQ(firstBitDifference(result(std::uint32_t{}, std::uint32_t{}), want), "");
        EXPECT_EQ(firstBitDifference(result(std::uint64_t{}, std::uint64_t{}), want), "");
        EXPECT_EQ(firstBitDifference(result(std::int64_t{}, std::int32_t{}), want), "");
    }
}

// Against inv(A) with A = Pᵀ·L·Lᵀ·P formed densely: row k of L is row perm[k] of A.
TEST(FactorInverse, MatchesTheDenseInverseOfA) {
    Rng rng{std::mt19937_64(0x4f9)};
    const std::uint64_t n = 40;
    const Csc L =
        generated::fromColumns(generated::valuesOn(generated::supernodalPattern(n, rng), {}, rng));
    const std::vector<std::uint64_t> perm = randomPermutation(n, rng);
    // The reference is formed in long double, so its own rounding stays small beside the tolerance
    // where long double is wider than double.
    Dense<long double> Ld(n), A(n);
    for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t p = L.jc[j]; p < L.jc[j + 1]; ++p) Ld(L.ir[p], j) = L.pr[p];
    const Dense<long double> LLt = lowerTimesTranspose(Ld);
    // If perm[0] = 5 and perm[1] = 2, then LLt(0, 1) becomes A(5, 2). Moving rows and columns
    // together keeps A symmetric, as inverseSpd needs.
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) A(perm[i], perm[j]) = LLt(i, j);
    const Dense<long double> sigma = inverseSpd(A);
    const SparseColumns result =
        resultOf<std::int32_t>(HostFactor<std::int32_t>(L, perm), Selection::kFactorPattern);
    // Walks only the positions the result stores, since Σ is given on the factor's pattern and not
    // in full. A tolerance replaces the comparison of bits because the dense inverse rounds along
    // another path.
    for (std::uint64_t c = 0; c < n; ++c)
        for (const ColumnEntry* e = result.begin(c); e != result.end(c); ++e)
            EXPECT_NEAR(e->value, static_cast<double>(sigma(e->row, c)), 1e-10)
                << "(" << e->row << ", " << c << ")";
}

// Each fault in the arrays, met by the constructor with its message.
TEST(FactorInverse, RejectsWhatIsNotALowerFactorAndAPermutation) {
    // As arrays: colStarts {0, 2, 4, 5} and rows {0, 2, 1, 2, 2}, with 5 values. The faults below
    // overwrite single elements of these or replace them whole.
    const Csc L = generated::fromColumns({{{0, 2.0}, {2, 0.5}}, {{1, 1.0}, {2, 0.25}}, {{2, 3.0}}});
    const char* const kNotLower =
        "The factor is not in lower CSC form with each column's diagonal first and rows ascending.";
    const char* const kNotPermutation = "The permutation does not hold each of 0, ..., n-1 once.";
    struct Fault {
        std::string name;
        // Changes a fresh factor in place. A fault that needs 6 entries also resizes values, so
        // that rows and values stay equally long and only the intended rule is broken.
        std::function<void(HostFactor<std::int32_t>&)> plant;
        const char* message;
    };
    const std::vector<Fault> faults = {
        {"upper form",
         [](auto& f) {
             // Column 1 now holds rows 0 and 1, so it opens above its diagonal. Column 0 holds row
             // 0 alone and is still valid, which means the check has to go past the first column.
             f.rows = {0, 0, 1, 0, 1, 2};
             f.colStarts = {0, 1, 3, 6};
             f.values.resize(6);
         },
         kNotLower},
        {"diagonal not first",
         [](auto& f) {
             // Column 1 becomes rows 2, 1: its diagonal is present but second.
             f.rows[2] = 2;
             f.rows[3] = 1;
         },
         kNotLower},
        {"row beyond n", [](auto& f) { f.rows[1] = 3; }, kNotLower},
        {"repeated row",
         [](auto& f) {
             // Column 0 becomes rows 0, 2, 2: the diagonal is first and nothing falls, so only a
             // check for strictly ascending rows meets it.
             f.rows = {0, 2, 2, 1, 2, 2};
             f.colStarts = {0, 3, 5, 6};
             f.values.resize(6);
         },
         kNotLower},
        {"negative row", [](auto& f) { f.rows[3] = -1; }, kNotLower},
        {"empty column",
         [](auto& f) {
             // Column 1 starts and ends at 2, so it has no entry to be its diagonal.
             f.colStarts = {0, 2, 2, 5};
         },
         kNotLower},
        {"first column start not 0", [](auto& f) { f.colStarts[0] = 1; }, kNotLower},
        {"repeated index",
         [](auto& f) {
             // The 2 stands twice and the 1 is missing, though each element is within range.
             f.perm = {2, 0, 2};
         },
         kNotPermutation},
        {"index beyond n",
         [](auto& f) {
             f.perm = {1, 3, 0};
         },
         kNotPermutation},
        {"negative index",
         [](auto& f) {
             f.perm = {1, -1, 0};
         },
         kNotPermutation},
        {"no columns", [](auto& f) { f.n = 0; }, "The factor has no columns."},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        // Built anew for each fault, so that no fault carries over to the next. The view is taken
        // only after plant, which may have moved the vectors' storage.
        HostFactor<std::int32_t> factor(L, {2, 0, 1});
        fault.plant(factor);
        try {
            FactorInverse inverse(factor.view());
            ADD_FAILURE() << "no failure";
        } catch (const InversionError& error) {
            EXPECT_STREQ(error.what(), fault.message);
        }
    }
}

// L as supernodes of one column each, in the host's index type: CSC's own arrays.
template <class Index>
struct HostSupernodes : HostFactor<Index> {
    // First column of each supernode, closed by n: with one column each, 0, 1, ..., n.
    std::vector<Index> super;

    HostSupernodes(const Csc& L, const std::vector<std::uint64_t>& p) : HostFactor<Index>(L, p), super(L.n + 1) {
        std::iota(super.begin(), super.end(), Index{0});
    }
    // Hides the base's view(). One column to a supernode means one value for each row, so
    // colStarts serves both as row starts and as value starts. The supernode count is n too, so a
    // test that sets n to 0 also gives no supernodes.
    SupernodalFactor<Index> view() const {
        const auto& c = this->colStarts;
        return {this->n, this->n, super.data(), c.data(), c.data(), this->rows.data(), this->values.data(),
                this->perm.data(), false};
    }
};

// The layer's supernodal intake: perm and both index types, the diagonal and the
// host's pattern as from the CSC factor, and whether the values stand.
template <class Index>
void expectSupernodesAsCsc(const Case& c) {
    const HostSupernodes<Index> supernodes(c.L, c.perm);
    // The CSC factor's diagonal on one thread is the reference for the values and, through
    // isfinite, for the answer of sameBitsAsOnFill.
    const std::vector<double> expected = diagonalOf(HostFactor<std::int64_t>(c.L, c.perm), 1);
    FactorInverse inverse(supernodes.view(), {Selection::kDiagonal});
    std::vector<double> diagonal(c.L.n);
    inverse.write<std::int64_t>(nullptr, nullptr, diagonal.data());
    bool finite = true;
    for (std::uint64_t i = 0; i < c.L.n; ++i) {
        EXPECT_TRUE(sameBits(diagonal[i], expected[i])) << "Σ(" << i << ", " << i << ")";
        finite = finite && std::isfinite(expected[i]);
    }
    // In these cases the answer is true just when all variances are finite; one NaN or infinity on
    // the diagonal turns it to false.
    EXPECT_EQ(inverse.sameBitsAsOnFill(), finite);
    const SparseColumns full = permutedKernelResult(c.L, c.perm, false);
    const auto [colStarts, rows] = partOf<std::int32_t>(full, false);
    const PatternInverse onPattern(supernodes.view(), HostPattern<std::int32_t>{colStarts.data(), rows.data()});
    // Asked before write here, whereas the diagonal's inverse was asked after it. The expected
    // answer is again the one found from the diagonal.
    EXPECT_EQ(onPattern.sameBitsAsOnFill(), finite);
    std::vector<double> values(rows.size());
    onPattern.write(values.data());
    for (std::uint64_t J = 0; J + 1 < colStarts.size(); ++J)
        for (auto p = static_cast<std::uint64_t>(colStarts[J]); p < static_cast<std::uint64_t>(colStarts[J + 1]); ++p)
            EXPECT_TRUE(sameBits(values[p], *entryAt(full, static_cast<std::uint64_t>(rows[p]), J)))
                << "Σ(" << rows[p] << ", " << J << ")";
}

TEST(FactorInverse, SupernodesOfOneColumnGiveTheFactorsBits) {
    std::uint64_t notFinite = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        expectSupernodesAsCsc<std::int64_t>(c);
        expectSupernodesAsCsc<std::int32_t>(c);
        const std::vector<double> d = diagonalOf(HostFactor<std::int64_t>(c.L, c.perm), 1);
        // Adds 1 for a case with at least one variance that is not finite, however many it has.
        notFinite += std::any_of(d.begin(), d.end(), [](double v) { return !std::isfinite(v); });
    }
    EXPECT_GT(notFinite, 0u);  // both answers of sameBitsAsOnFill are met
}

// Only the last variance overflows: the supernodal factor's answer still says so.
TEST(FactorInverse, ANonFiniteLastVarianceIsSeen) {
    // The variances in L's order are 1/4, 1 and 1/(1e-200)², which overflows to infinity. The
    // permutation below puts them at 2, 0 and 1 of A, so the infinite one is last for the kernel
    // but sits at diagonal[1].
    const Csc L = generated::fromColumns({{{0, 2.0}}, {{1, 1.0}}, {{2, 1e-200}}});
    const HostSupernodes<std::int64_t> factor(L, {2, 0, 1});
    FactorInverse inverse(factor.view(), {Selection::kDiagonal});
    std::vector<double> diagonal(3);
    inverse.write<std::int64_t>(nullptr, nullptr, diagonal.data());
    EXPECT_TRUE(std::isfinite(diagonal[0]) && std::isfinite(diagonal[2]) && std::isinf(diagonal[1]));
    EXPECT_FALSE(inverse.sameBitsAsOnFill());
}

TEST(FactorInverse, SupernodalFactorFailures) {
    const Csc L = generated::fromColumns({{{0, 2.0}, {2, 0.5}}, {{1, 1.0}, {2, 0.25}}, {{2, 3.0}}});
    // Returns the message of the constructor's failure, or "" when it succeeds. The factor is
    // local to the call, so each plant starts from the same valid arrays.
    const auto failure = [&](const std::function<void(HostSupernodes<std::int32_t>&)>& plant,
                             Selection selection) -> std::string {
        HostSupernodes<std::int32_t> factor(L, {2, 0, 1});
        plant(factor);
        try {
            FactorInverse inverse(factor.view(), {selection});
        } catch (const InversionError& error) {
            return error.what();
        }
        return "";
    };
    const auto none = [](auto&) {};
    EXPECT_EQ(failure(none, Selection::kDiagonal), "");
    // Given without A's pattern, as here, a supernodal factor is refused any selection beyond the
    // diagonal; the constructor that also takes a FactoredPattern gives the others.
    EXPECT_EQ(failure(none, Selection::kFactorPattern), "A supernodal factor gives the diagonal only.");
    EXPECT_EQ(failure([](auto& f) { f.perm = {2, 0, 2}; }, Selection::kDiagonal),
              "The permutation does not hold each of 0, ..., n-1 once.");
    EXPECT_EQ(failure([](auto& f) { f.n = 0; }, Selection::kDiagonal), "The factor has no columns.");
    // Supernode 0 becomes rows 0, 0: it opens with its own column but does not ascend.
    EXPECT_EQ(failure([](auto& f) { f.rows[1] = 0; }, Selection::kDiagonal),
              "A supernode's rows do not open with its own columns and ascend below n.");
    // The last supernode would run from 4 to -1. As colStarts is also the array of value starts,
    // both ends are wrong at once, and the message is the one for bad rows.
    EXPECT_EQ(failure([](auto& f) { f.colStarts[3] = -1; }, Selection::kDiagonal),
              "A supernode's rows do not open with its own columns and ascend below n.");
}

// A random A's pattern in P·A·Pᵀ's order, its fill L (random values) and L as
// supernodes of 1 to 4 columns each, amalgamated as a relaxed supernodal
// factorisation stores them: each supernode's rows the union of its columns',
// zeros of either sign at the positions outside the fill.
struct Amalgamated {
    // Indexed column first: pattern[j][i] for i ≥ j. It stays as A's own pattern, without the
    // fill.
    std::vector<std::vector<char>> pattern;  // of P·A·Pᵀ, lower
    Csc L;
    std::vector<std::uint64_t> perm;
    // Supernode s has columns super[s] up to super[s + 1], its rows from rowStart[s] and its
    // values from valueStart[s]. The three arrays each have a closing element, and permIndex is
    // perm in the factor's index type.
    std::vector<std::int64_t> super, rowStart, valueStart, rows, permIndex;
    std::vector<double> values;

    // The pattern, the permutation and the supernodes from seed, the values from
    // valueSeed.
    explicit Amalgamated(std::uint64_t seed, std::uint64_t valueSeed = 0) {
        // Two generators, so that drawing values cannot shift the structure: objects of the same
        // seed share n, pattern, permutation and supernodes whatever their valueSeed. The tests of
        // InversePlan rely on this to load new values on one pattern.
        Rng rng{std::mt19937_64(0x91d + seed)};
        Rng valueRng{std::mt19937_64(0x3b7 + valueSeed)};
        const std::uint64_t n = 20 + rng.g() % 80;
        pattern.assign(n, std::vector<char>(n, 0));
        for (std::uint64_t j = 0; j < n; ++j) {
            pattern[j][j] = 1;
            for (std::uint64_t i = j + 1; i < n; ++i) pattern[j][i] = rng.chance(0.04);
        }
        // The closure works on a copy, because patternOfA needs the pattern before fill. L then
        // holds every position of the fill, with values from valueRng.
        std::vector<std::vector<char>> fill = pattern;
        generated::closeUnderFill(fill);
        L = generated::fromColumns(generated::valuesOn(generated::patternOf(fill), {}, valueRng));
        perm = randomPermutation(n, rng);
        permIndex.assign(perm.begin(), perm.end());
        for (std::uint64_t k0 = 0; k0 < n;) {
            // Takes 1 to 4 columns whether or not their patterns match, cut off at n. From k0 = 4,
            // a draw that leaves 2 gives k1 = 7, thus columns 4, 5 and 6.
            const std::uint64_t k1 = std::min(n, k0 + 1 + rng.g() % 4);
            std::vector<std::uint64_t> below;
            for (std::uint64_t j = k0; j < k1; ++j)
                for (std::uint64_t p = L.jc[j]; p < L.jc[j + 1]; ++p)
                    if (L.ir[p] >= k1) below.push_back(L.ir[p]);
            // std::unique removes only neighbouring duplicates, so the sort has to come first. It
            // also gives the ascending rows that a supernode must have.
            std::sort(below.begin(), below.end());
            below.erase(std::unique(below.begin(), below.end()), below.end());
            super.push_back(static_cast<std::int64_t>(k0));
            rowStart.push_back(static_cast<std::int64_t>(rows.size()));
            valueStart.push_back(static_cast<std::int64_t>(values.size()));
            // The supernode's own columns come first, then the rows below, which are all at least
            // k1, so the whole list ascends.
            for (std::uint64_t k = k0; k < k1; ++k) rows.push_back(static_cast<std::int64_t>(k));
            rows.insert(rows.end(), below.begin(), below.end());
            // Each column of the supernode stores this many values. Three columns with two rows
            // below give a height of 5 and 15 values, among them places above the diagonal, which
            // are not in L and receive zeros.
            const std::uint64_t height = k1 - k0 + below.size();
            for (std::uint64_t j = k0; j < k1; ++j) {
                for (std::uint64_t q = 0; q < height; ++q) {
                    // The rows just appended are the last height elements of rows, so q counts
                    // from the start of this supernode's own list.
                    const auto r = static_cast<std::uint64_t>(rows[rows.size() - height + q]);
                    // The end is formed by adding to &L.ir[0], since for the last column L.jc[j +
                    // 1] is the array's size and no element may be indexed there. The pointer
                    // found gives the index of the value in L.pr.
                    const std::uint64_t* at = std::find(&L.ir[L.jc[j]], &L.ir[0] + L.jc[j + 1], r);
                    values.push_back(at != &L.ir[0] + L.jc[j + 1] ? L.pr[at - &L.ir[0]]
                                                                  : (valueRng.chance(0.5) ? 0.0 : -0.0));
                }
            }
            k0 = k1;
        }
        // Closing elements, so that the last supernode has an end like the others; view()
        // therefore passes super.size() - 1 as the count.
        super.push_back(static_cast<std::int64_t>(n));
        rowStart.push_back(static_cast<std::int64_t>(rows.size()));
        valueStart.push_back(static_cast<std::int64_t>(values.size()));
    }

    SupernodalFactor<std::int64_t> view() const {
        return {L.n, super.size() - 1, super.data(), rowStart.data(), valueStart.data(), rows.data(),
                values.data(), permIndex.data(), false};
    }

    // A's stored positions in A's order: the lower or upper triangle, or both.
    std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> patternOfA(bool lower, bool upper) const {
        const std::uint64_t n = L.n;
        std::vector<std::vector<std::int32_t>> columns(n);
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t i = j; i < n; ++i) {
                if (!pattern[j][i]) continue;
                // The triangle is decided after the move. For i = 3, j = 1 with perm[3] = 2 and
                // perm[1] = 5, the position is (2, 5) of A: lower stores row 5 in column 2, upper
                // stores row 2 in column 5. A diagonal position is stored by the first line alone,
                // whichever triangle is asked for, so it appears once even with both.
                const std::uint64_t I = perm[i], J = perm[j];
                if (lower || I == J) columns[std::min(I, J)].push_back(static_cast<std::int32_t>(std::max(I, J)));
                if (upper && I != J) columns[std::max(I, J)].push_back(static_cast<std::int32_t>(std::min(I, J)));
            }
        std::vector<std::int32_t> colStarts{0}, rowsOfA;
        for (auto& column : columns) {
            // The permutation scatters the rows within a column, so they are put in ascending
            // order before the columns are joined.
            std::sort(column.begin(), column.end());
            rowsOfA.insert(rowsOfA.end(), column.begin(), column.end());
            colStarts.push_back(static_cast<std::int32_t>(rowsOfA.size()));
        }
        return {colStarts, rowsOfA};
    }
};

// Amalgamated supernodes and A's pattern, in any triangle, give the bits of the
// factor on the fill's own pattern, for every selection and thread count.
TEST(FactorInverse, SupernodesWithAsPatternGiveTheFillsBits) {
    for (std::uint64_t seed = 0; seed < 8; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const Amalgamated a(seed);
        // L.jc[n] is the number of positions in the fill. More values than that prove that the
        // supernodes hold extra zeros; without them this test would not exercise amalgamation.
        ASSERT_GT(a.values.size(), a.L.jc[a.L.n]);  // some positions outside the fill
        const HostFactor<std::int64_t> onFill(a.L, a.perm);
        for (const auto& [lower, upper] : {std::pair{true, false}, {false, true}, {true, true}}) {
            const auto [colStarts, rows] = a.patternOfA(lower, upper);
            // Holds pointers into colStarts and rows, which live until the end of this pass of the
            // loop, longer than the inverses built from them.
            const FactoredPattern<std::int32_t> patternOfA{{colStarts.data(), rows.data()},
                                                           lower && upper ? Triangle::kBoth
                                                           : lower        ? Triangle::kLower
                                                                          : Triangle::kUpper};
            for (const Selection selection : {Selection::kFactorPattern, Selection::kUpperTriangle})
                for (const unsigned threads : {1u, 3u}) {
                    FactorInverse inverse(a.view(), patternOfA, {selection, threads});
                    // Both sides run on the same number of threads, so the one difference is the
                    // form of the factor. The comparison covers the positions as well: extra ones
                    // from the amalgamated zeros would show.
                    EXPECT_EQ(firstBitDifference(resultOf<std::int32_t>(inverse),
                                                 resultOf<std::int32_t>(onFill, selection, threads)),
                              "");
                }
            FactorInverse diagonal(a.view(), patternOfA, {Selection::kDiagonal});
            std::vector<double> v(a.L.n);
            diagonal.write<std::int64_t>(nullptr, nullptr, v.data());
            const std::vector<double> expected = diagonalOf(onFill, 1);
            for (std::uint64_t i = 0; i < a.L.n; ++i) EXPECT_TRUE(sameBits(v[i], expected[i])) << i;
        }
    }
}

TEST(FactorInverse, SupernodesWithAsPatternFailures) {
    const Amalgamated a(0);
    const auto [colStarts, rows] = a.patternOfA(true, false);
    // Takes the arrays by value, so a call may pass altered copies while rows and colStarts stay
    // valid for the next. The factor is the same valid one throughout, so each failure is due to
    // the pattern.
    const auto failure = [&](std::vector<std::int32_t> starts, std::vector<std::int32_t> at,
                             Triangle triangle = Triangle::kBoth) -> std::string {
        try {
            FactorInverse inverse(a.view(), FactoredPattern<std::int32_t>{{starts.data(), at.data()}, triangle},
                                  {Selection::kFactorPattern});
        } catch (const InversionError& error) {
            return error.what();
        }
        return "";
    };
    // The arrays hold the lower triangle alone but are declared as both, and that is accepted. The
    // failures with the default triangle below therefore do not come from the missing upper half.
    EXPECT_EQ(failure(colStarts, rows), "");
    std::vector<std::int32_t> beyond = rows, negative = rows, shifted = colStarts, dense;
    // n is the first row out of range. As the last element of the array it still ascends in its
    // column, so only the range is broken.
    beyond.back() = static_cast<std::int32_t>(a.L.n);
    negative.front() = -1;
    shifted[0] = 1;
    EXPECT_EQ(failure(colStarts, beyond), "The pattern has a row outside 0, ..., n-1.");
    EXPECT_EQ(failure(colStarts, negative), "The pattern has a row outside 0, ..., n-1.");
    EXPECT_EQ(failure(shifted, rows), "The pattern's column starts do not rise from 0.");
    // A dense A: its fill is all of L, beyond the supernodes.
    std::vector<std::int32_t> denseStarts{0};
    for (std::uint64_t J = 0; J < a.L.n; ++J) {
        for (std::uint64_t I = 0; I < a.L.n; ++I) dense.push_back(static_cast<std::int32_t>(I));
        denseStarts.push_back(static_cast<std::int32_t>(dense.size()));
    }
    EXPECT_EQ(failure(denseStarts, dense), "The supernodes do not hold the fill of A's pattern.");
    // A's lower triangle with every position above the diagonal stored too: a
    // factorisation of the lower triangle alone never read those.
    std::vector<std::int32_t> aboveStarts{0}, above;
    for (std::uint64_t J = 0; J < a.L.n; ++J) {
        for (std::uint64_t I = 0; I < J; ++I) above.push_back(static_cast<std::int32_t>(I));
        // Column J gets rows 0, ..., J-1 and then A's own rows from J on, so it ascends without a
        // sort.
        above.insert(above.end(), rows.begin() + colStarts[J], rows.begin() + colStarts[J + 1]);
        aboveStarts.push_back(static_cast<std::int32_t>(above.size()));
    }
    // The same arrays give both answers: read as the lower triangle the added positions are
    // ignored, read as the upper one they make A dense, with a fill the supernodes cannot hold.
    EXPECT_EQ(failure(aboveStarts, above, Triangle::kLower), "");
    EXPECT_EQ(failure(aboveStarts, above, Triangle::kUpper), "The supernodes do not hold the fill of A's pattern.");
}

// Factor after factor on one pattern, a failed load among them: each result has
// the bits of a call of its own on that factor, in both index types.
TEST(InversePlan, EveryFactorOnTheKeptPlanGivesTheBitsOfItsOwnCall) {
    for (std::uint64_t seed = 0; seed < 4; ++seed) {
        const Amalgamated first(seed);
        const auto [colStarts, rows] = first.patternOfA(true, true);
        const FactoredPattern<std::int32_t> patternOfA{{colStarts.data(), rows.data()}, Triangle::kBoth};
        for (const Selection selection : {Selection::kFactorPattern, Selection::kUpperTriangle})
            for (const unsigned threads : {1u, 3u, 7u}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(threads) + " threads");
                // Made from the factor with value seed 0, so the first pass below writes its
                // result without a load.
                InversePlan plan(first.view(), patternOfA, {selection, threads});
                for (std::uint64_t values = 0; values < 4; ++values) {
                    // The same seed gives the same pattern, permutation and supernodes as first;
                    // only L's values and the signs of the stored zeros change. It is declared
                    // inside the loop and so outlives the write of its own pass.
                    const Amalgamated next(seed, values);
                    if (values > 0) plan.load(next.view());
                    if (values == 2) {  // a factor that does not hold the fill, then the next
                        // Another seed means another structure under the plan. No result is asked
                        // of the plan between the refused load and the good one after it, which
                        // must leave no trace of the failure.
                        Amalgamated other(seed + 100);
                        EXPECT_THROW(plan.load(other.view()), InversionError);
                        plan.load(next.view());
                    }
                    // The reference is a separate call without a plan, on the same factor,
                    // selection and thread count.
                    FactorInverse own(next.view(), patternOfA, {selection, threads});
                    const SparseColumns expected = resultOf<std::int64_t>(own);
                    // Odd passes write 32-bit indices and even ones 64-bit, so one plan is written
                    // in both types in turn. The expected result stays 64-bit, as resultOf brings
                    // either to the same columns.
                    EXPECT_EQ(firstBitDifference(values % 2 ? resultOf<std::int32_t>(plan) : resultOf<std::int64_t>(plan),
                                                 expected),
                              "")
                        << "values " << values;
                }
            }
    }
}

TEST(InversePlan, Refusals) {
    const Amalgamated a(0);
    const auto [colStarts, rows] = a.patternOfA(true, false);
    const FactoredPattern<std::int32_t> patternOfA{{colStarts.data(), rows.data()}, Triangle::kLower};
    // Returns the InversionError's message, or "" when the call goes through, so a refusal that
    // does not come shows up as a mismatch of text.
    const auto messageOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const InversionError& error) {
            return error.what();
        }
        return "";
    };
    EXPECT_EQ(messageOf([&] { InversePlan(a.view(), patternOfA, {Selection::kDiagonal}); }),
              "A kept plan gives the whole pattern or its upper triangle.");
    InversePlan plan(a.view(), patternOfA, {Selection::kFactorPattern});
    Amalgamated permuted(0, 1);
    // After the swap permIndex is still a permutation of 0, ..., n-1, so it is refused only for
    // differing from the plan's. The structure comes from the same seed and matches.
    std::swap(permuted.permIndex[0], permuted.permIndex[1]);
    EXPECT_EQ(messageOf([&] { plan.load(permuted.view()); }),
              "The factor's permutation is not the one the plan was made for.");
    Amalgamated smaller(0);
    // The last supernode reaches n and has no rows below, so w columns need w·w values. Dropping
    // one value and lowering the closing start leaves w·w - 1, a mismatch between its rows and its
    // values.
    smaller.values.pop_back();
    smaller.valueStart.back() -= 1;
    EXPECT_EQ(messageOf([&] { plan.load(smaller.view()); }),
              "A supernode's rows do not open with its own columns and ascend below n.");
}

TEST(FactorInverse, IndexWidthIsTheNarrowestThatHoldsTheResult) {
    // The bounds are the largest value of each type: 127 fits in int8_t and 128 does not; 2³² - 1
    // fits in uint32_t and 2³² does not.
    EXPECT_TRUE(resultIndexFits<std::int8_t>(127));
    EXPECT_FALSE(resultIndexFits<std::int8_t>(128));
    EXPECT_TRUE(resultIndexFits<std::uint32_t>(4294967295u));
    EXPECT_FALSE(resultIndexFits<std::uint32_t>(4294967296u));
    // The width is chosen by the signed 32-bit limit: 2³¹ - 1 still gives k32, while 2³¹ gives k64
    // although an unsigned 32-bit index could hold it.
    EXPECT_EQ(resultIndexWidth(2147483647), IndexWidth::k32);
    EXPECT_EQ(resultIndexWidth(2147483648u), IndexWidth::k64);
}

// A host calling the kernel itself reports what it throws with the module's messages.
TEST(FactorInverse, FailuresBecomeTheModulesMessages) {
    // Only an InversionError is turned into text. Another exception would leave the lambda and
    // fail the test, and a normal return gives a string that none of the expected messages equals.
    const auto messageOf = [](auto fail) {
        try {
            withModuleFailures(fail);
        } catch (const InversionError& error) {
            return std::string(error.what());
        }
        return std::string("no InversionError");
    };
    // An InversionError passes through with its own text, a std::length_error becomes the message
    // about size, and the std::runtime_error below becomes the general one, its own text dropped.
    EXPECT_EQ(messageOf([] { throw InversionError("R-matrix should be square"); }),
              "R-matrix should be square");
    EXPECT_EQ(messageOf([] { throw std::length_error("vector"); }),
              "The selected inverse is too large for this system.");
    EXPECT_EQ(messageOf([] { throw std::runtime_error("?"); }),
              "Internal failure in the selected inversion.");
    // Running out of memory is not translated: std::bad_alloc reaches the host under its own type,
    // so a host can tell it from a refused input.
    EXPECT_THROW(withModuleFailures([] { throw std::bad_alloc(); }), std::bad_alloc);
    // When nothing is thrown, the callable's result is handed back to the caller.
    EXPECT_EQ(withModuleFailures([] { return 7; }), 7);
}

}  // namespace
}  // namespace pelkrand::test
