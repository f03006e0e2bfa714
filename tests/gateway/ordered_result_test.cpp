// PelkrandOrdered's result: the kernel's Σ of the permuted matrix with every entry
// moved to A's order, Z(q(r), q(c)) = Σp(r, c), bit for bit, as a well-formed
// symmetric sparse matrix; and how a call ends when memory fails.
#include "failure_checks.h"
#include "support/dense_reference.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <utility>

namespace host {
namespace {

using pelkrand::test::bitsOf;

// chol's permutation as the host passes it: 1-based, in doubles, 1 × n.
Array permutationRow(const std::vector<std::uint64_t>& perm) {
    std::vector<double> q;
    for (std::uint64_t p : perm) q.push_back(static_cast<double>(p + 1));
    return full(1, q.size(), q);
}

CscMatrix lowerFrom(const pelkrand::generated::Csc& m) {
    CscMatrix out;
    out.rows = out.cols = m.n;
    out.jc = m.jc;
    out.ir = m.ir;
    out.pr = m.pr;
    return out;
}

// "" when z holds exactly Σp's entries, each (r, c) at (perm[r], perm[c]) with the
// same bits; otherwise the first difference.
std::string permutedDifference(const mxArray* z, const pelkrand::SparseColumns& sigmaP,
                               const std::vector<std::uint64_t>& perm) {
    std::vector<Triplet> expected;
    for (std::uint64_t c = 0; c < sigmaP.columnCount(); ++c) {
        for (const pelkrand::ColumnEntry* e = sigmaP.begin(c); e != sigmaP.end(c); ++e)
            expected.push_back({perm[e->row], perm[c], e->value});
    }
    std::sort(expected.begin(), expected.end(), [](const Triplet& a, const Triplet& b) {
        return a.col != b.col ? a.col < b.col : a.row < b.row;
    });
    const std::vector<Triplet> got = entriesOf(z);
    if (got.size() != expected.size()) return "entry counts differ";
    for (std::size_t k = 0; k < got.size(); ++k) {
        if (got[k].row != expected[k].row || got[k].col != expected[k].col ||
            bitsOf(got[k].value) != bitsOf(expected[k].value)) {
            std::ostringstream out;
            out.precision(17);
            out << "entry " << k << ": (" << got[k].row << ", " << got[k].col << ") = " << got[k].value
                << ", expected (" << expected[k].row << ", " << expected[k].col
                << ") = " << expected[k].value;
            return out.str();
        }
    }
    return "";
}

std::vector<std::uint64_t> shuffled(std::uint64_t n, pelkrand::generated::Rng& rng) {
    std::vector<std::uint64_t> perm(n);
    std::iota(perm.begin(), perm.end(), std::uint64_t{0});
    std::shuffle(perm.begin(), perm.end(), rng.g);
    return perm;
}

// Supernodal and random factors with fill, of up to 300 columns, each under a
// random permutation, the identity and the reversal: the kernel's bits, moved.
TEST(OrderedResult, IsTheKernelsResultMovedToAsOrder) {
    pelkrand::generated::Rng rng{std::mt19937_64(20261219)};
    for (int draw = 0; draw < 12; ++draw) {
        const std::uint64_t n = 2 + rng.g() % 299;
        const auto pattern = draw % 2 == 0 ? pelkrand::generated::supernodalPattern(std::max<std::uint64_t>(n, 20), rng)
                                           : pelkrand::generated::randomPattern(n, 0.03, true, rng);
        const CscMatrix L = lowerFrom(pelkrand::generated::fromColumns(
            pelkrand::generated::valuesOn(pattern, {}, rng)));
        const pelkrand::SparseColumns sigmaP =
            pelkrand::computeSelectedInverse(L.view(), L.view(), nullptr);
        std::vector<std::uint64_t> identity(L.cols);
        std::iota(identity.begin(), identity.end(), std::uint64_t{0});
        std::vector<std::uint64_t> reversal(identity.rbegin(), identity.rend());
        for (const auto& perm : {shuffled(L.cols, rng), identity, reversal}) {
            SCOPED_TRACE(::testing::Message() << "draw " << draw << ", n " << L.cols
                                              << ", perm[0] " << perm[0]);
            const Array Lh = sparse(L);
            const Array q = permutationRow(perm);
            const Outcome out = call(1, {Lh.get(), q.get()});
            ASSERT_EQ(out.ending, Ending::Returned) << out.message;
            EXPECT_EQ(out.leftAllocated, 0);
            EXPECT_EQ(symmetricSparseFault(out.result.get()), "");
            EXPECT_EQ(permutedDifference(out.result.get(), sigmaP, perm), "");
            // Every thread count: the same bits, no thread or allocation left.
            for (double threads : {2.0, 7.0, 16.0}) {
                const Array t = full(1, 1, {threads});
                const Outcome threaded = call(1, {Lh.get(), q.get(), t.get()});
                ASSERT_EQ(threaded.ending, Ending::Returned) << threaded.message;
                EXPECT_EQ(threaded.leftAllocated, 0);
                EXPECT_EQ(permutedDifference(threaded.result.get(), sigmaP, perm), "") << threads;
            }
        }
    }
}

// Z is written straight into the host's matrix: the call's own memory, counted at
// operator new (the host's matrix is not), stays below the 16 bytes an entry that
// a copy of Z's rows and values would take, on one thread; each further thread
// may add the lean sweep's bound for a further worker, 6 bytes an entry of L and
// 64 a column. A band factor, whose sweep keeps few columns: the layer's copy of
// the factor is most of what it holds.
TEST(OrderedResult, HoldsNoCopyOfTheResult) {
    pelkrand::generated::Rng rng{std::mt19937_64(20261221)};
    const CscMatrix L = lowerFrom(pelkrand::generated::fromColumns(
        pelkrand::generated::valuesOn(pelkrand::generated::bandPattern(2000, 30), {}, rng)));
    const std::uint64_t resultEntries = 2 * L.jc.back() - L.cols;
    const Array Lh = sparse(L);
    const Array q = permutationRow(shuffled(L.cols, rng));
    for (double threads : {1.0, 4.0}) {
        const Array t = full(1, 1, {threads});
        const Outcome out = call(1, {Lh.get(), q.get(), t.get()});
        ASSERT_EQ(out.ending, Ending::Returned) << out.message;
        const auto further = static_cast<std::uint64_t>(threads) - 1;
        EXPECT_LT(out.peakBytes, 16 * resultEntries + further * (6 * L.jc.back() + 64 * L.cols))
            << threads << " threads";
    }
}

// With S, the lean sweep's values at S's positions only, S's pattern kept: S a
// part of Z's pattern (both triangles) and the identity; a thread count after S
// changes no bit.
TEST(OrderedResult, OnSHoldsTheWholeResultsBitsAtSsPositions) {
    const Array sevenThreads = full(1, 1, {7});
    pelkrand::generated::Rng rng{std::mt19937_64(20261220)};
    for (int draw = 0; draw < 6; ++draw) {
        const std::uint64_t n = 20 + rng.g() % 200;
        const CscMatrix L = lowerFrom(pelkrand::generated::fromColumns(
            pelkrand::generated::valuesOn(pelkrand::generated::supernodalPattern(n, rng), {}, rng)));
        const Array Lh = sparse(L);
        const Array q = permutationRow(shuffled(L.cols, rng));
        const Outcome whole = call(1, {Lh.get(), q.get()});
        ASSERT_EQ(whole.ending, Ending::Returned) << whole.message;
        std::vector<Triplet> part, diagonal;
        std::map<std::pair<std::uint64_t, std::uint64_t>, double> sigma;
        for (const Triplet& e : entriesOf(whole.result.get())) {
            sigma[{e.row, e.col}] = e.value;
            if (rng.chance(0.4)) part.push_back({e.row, e.col, 1.0});
            if (e.row == e.col) diagonal.push_back({e.row, e.col, 1.0});
        }
        for (const std::vector<Triplet>* selection : {&part, &diagonal}) {
            for (const bool threaded : {false, true}) {
                SCOPED_TRACE(threaded ? "S, 7 threads" : "S");
                const Array S = sparse(L.cols, *selection);
                std::vector<const mxArray*> args{Lh.get(), q.get(), S.get()};
                if (threaded) args.push_back(sevenThreads.get());
                const Outcome out = call(1, args);
                ASSERT_EQ(out.ending, Ending::Returned) << out.message;
                EXPECT_EQ(out.leftAllocated, 0);
                const std::vector<Triplet> got = entriesOf(out.result.get());
                ASSERT_EQ(got.size(), selection->size());
                for (std::size_t k = 0; k < got.size(); ++k) {
                    const Triplet& e = got[k];
                    EXPECT_TRUE(e.row == (*selection)[k].row && e.col == (*selection)[k].col);
                    EXPECT_EQ(bitsOf(e.value), bitsOf(sigma[{e.row, e.col}]))
                        << "at (" << e.row << ", " << e.col << ")";
                }
            }
        }
    }
}

// A = [4 1 0; 1 5 2; 0 2 6] factored as L·Lᵀ = A(q, q) with q = [3 1 2]: Z is
// inv(A) itself, on A's own pattern (the factor has no fill), and q in a column
// gives the same bits as in a row.
TEST(OrderedResult, HoldsTheInverseOfAInItsOwnOrder) {
    pelkrand::test::Dense<double> A(3);
    A.a = {4, 1, 0, 1, 5, 2, 0, 2, 6};
    const std::uint64_t q[] = {2, 0, 1};
    pelkrand::test::Dense<double> Aq(3);
    for (std::uint64_t i = 0; i < 3; ++i)
        for (std::uint64_t j = 0; j < 3; ++j) Aq(i, j) = A(q[i], q[j]);
    const pelkrand::test::Dense<double> Ld = pelkrand::test::choleskyLower(Aq);
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < 3; ++j)
        for (std::uint64_t i = j; i < 3; ++i)
            if (Ld(i, j) != 0) entries.push_back({i, j, Ld(i, j)});
    const Array L = sparse(3, entries);
    const Array row = full(1, 3, {3, 1, 2});
    const Array column = full(3, 1, {3, 1, 2});

    const Outcome out = call(1, {L.get(), row.get()});
    ASSERT_EQ(out.ending, Ending::Returned) << out.message;
    const standin::Contents z = standin::inspect(out.result.get());
    EXPECT_EQ(std::vector<mwIndex>(z.jc, z.jc + 4), (std::vector<mwIndex>{0, 2, 5, 7}));
    EXPECT_EQ(std::vector<mwIndex>(z.ir, z.ir + 7), (std::vector<mwIndex>{0, 1, 0, 1, 2, 1, 2}));
    const pelkrand::test::Dense<long double> sigma =
        pelkrand::test::inverseSpd(pelkrand::test::convert<long double>(A));
    for (const Triplet& e : entriesOf(out.result.get())) {
        const double expected = static_cast<double>(sigma(e.row, e.col));
        EXPECT_NEAR(e.value, expected, 8 * std::numeric_limits<double>::epsilon() * std::abs(expected))
            << "at (" << e.row << ", " << e.col << ")";
    }
    const Outcome again = call(1, {L.get(), column.get()});
    EXPECT_EQ(bitDifference(out.result.get(), again.result.get()), "");
}

// Fails allocation 0, 1, 2, … in turn: every one leaves mexFunction as
// std::bad_alloc with nothing allocated left behind and no result created; a
// std::length_error or another exception becomes the gateway's message. Each
// before the host's matrix is created, in either error mode.
TEST(OrderedFailurePaths, AllocationFailuresReleaseEverything) {
    const Array L = sparse(lowerFactor(5));
    const Array q = full(5, 1, {5, 3, 1, 2, 4});
    struct {
        AllocationFault::Kind kind;
        Ending ending;
        const char* message;
    } const kinds[] = {
        {AllocationFault::Kind::BadAlloc, Ending::BadAlloc, ""},
        {AllocationFault::Kind::LengthError, Ending::HostError,
         "The selected inverse is too large for this system."},
        {AllocationFault::Kind::RuntimeError, Ending::HostError,
         "Internal failure in the selected inversion."},
    };
    for (const auto& kind : kinds) {
        for (const standin::ErrorMode mode : {standin::ErrorMode::Throw, standin::ErrorMode::LongJump}) {
            long k = 0;
            for (; k < 10000; ++k) {
                SCOPED_TRACE(::testing::Message() << "allocation " << k << " fails: " << kind.message);
                const AllocationFault fault{kind.kind, k};
                const Outcome out = call(1, {L.get(), q.get()}, mode, &fault);
                if (!out.faultFired) {
                    EXPECT_EQ(out.ending, Ending::Returned) << out.message;
                    break;
                }
                EXPECT_EQ(out.ending, kind.ending) << nameOf(out.ending);
                EXPECT_EQ(out.message, kind.message);
                EXPECT_EQ(out.result, nullptr);
                EXPECT_EQ(out.leftAllocated, 0) << "allocations left behind";
                EXPECT_FALSE(out.exceptionLeftHandled);
                EXPECT_FALSE(calledAny(out, "mxCreateSparse"));
            }
            EXPECT_GE(k, 3);  // the permutation's and the layer's arrays were there to be failed
            EXPECT_LT(k, 10000) << "the call never completed";
        }
    }
}

// The host's error from mxCreateSparse ends the call with nothing left behind.
TEST(OrderedFailurePaths, HostErrorFromCreateSparseEndsTheCall) {
    const Array L = sparse(lowerFactor(4));
    const Array q = full(1, 4, {2, 1, 4, 3});
    expectCreateSparseFailureEndsTheCall({L.get(), q.get()});
}

}  // namespace
}  // namespace host
