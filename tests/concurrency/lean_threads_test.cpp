// The lean sweep on several threads: its diagonal and its values on a lower
// pattern have the bits of one thread at every count, in both forms, with V and
// on patterns not closed under fill or not in postorder, on a tree of many small
// subtrees and on one whose nested runs non-finite values send column by column;
// the workers started are the most that the factor's size allows, large blocks in
// shared slots; and failures are those of one thread.
#include "selected_inverse.h"
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"
#include "support/plain_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pelkrand::test {
namespace {

using namespace generated;

const unsigned kThreadCounts[] = {2, 3, 7, 16};

// The values, or the failure's message as the one value's text.
struct Outcome {
    std::vector<double> values;
    std::string failure;
};

Outcome leanOn(const Inputs& in, const Csc* T, unsigned threads) {
    const CscView V = in.V ? in.V->view() : CscView{};
    const CscView* v = in.V ? &V : nullptr;
    Outcome o;
    try {
        o.values = T ? computeSelectedOnPattern(in.R.view(), in.S.view(), v, T->view(), threads)
                     : computeSelectedDiagonal(in.R.view(), in.S.view(), v, threads);
    } catch (const InversionError& error) {
        o.failure = error.what();
    }
    return o;
}

// "" when both give the same failure or the same bits.
std::string difference(const Outcome& a, const Outcome& b) {
    if (a.failure != b.failure) return "failure '" + a.failure + "' vs '" + b.failure + "'";
    if (a.values.size() != b.values.size()) return "value counts differ";
    for (std::size_t k = 0; k < a.values.size(); ++k)
        if (bitsOf(a.values[k]) != bitsOf(b.values[k])) return "value " + std::to_string(k);
    return "";
}

// T a part of P, from the whole result.
Csc partOfPattern(const Inputs& in) {
    const CscView V = in.V ? in.V->view() : CscView{};
    return generated::partOfPattern(computeSelectedInverse(in.R.view(), in.S.view(), in.V ? &V : nullptr));
}

void expectSameBitsOnT(const Inputs& in, const Csc& T) {
    const Outcome onT = leanOn(in, &T, 1);
    for (unsigned threads : kThreadCounts)
        EXPECT_EQ(difference(leanOn(in, &T, threads), onT), "") << "pattern, " << threads;
}

// The diagonal, and a part of P when the call succeeds.
void expectSameBitsAtEveryCount(const Inputs& in) {
    const Outcome diagonal = leanOn(in, nullptr, 1);
    for (unsigned threads : kThreadCounts)
        EXPECT_EQ(difference(leanOn(in, nullptr, threads), diagonal), "") << "diagonal, " << threads;
    if (diagonal.failure.empty()) expectSameBitsOnT(in, partOfPattern(in));
}

TEST(LeanThreads, GeneratedInputsGiveTheBitsOfOneThread) {
    forEachGeneratedInput(0x1ea7u, [](const std::string& name, const Inputs& in) {
        SCOPED_TRACE(name);
        expectSameBitsAtEveryCount(in);
    });
}

// On A's own lower pattern, which holds the diagonal: the factors with fill in
// both forms, with and without V; on A's pattern alone (not closed under fill)
// in lower form.
TEST(LeanThreads, SharedMatricesGiveTheBitsOfOneThread) {
    for (const char* file : {"bcsstk01.mtx", "494_bus.mtx", "dwt_992.mtx", "jagmesh7.mtx"}) {
        const std::string path = std::string(PELKRAND_TEST_DATA_DIR) + "/" + file;
        const Columns own = realFactor(path, false), filled = realFactor(path, true);
        const Csc T = fromColumns(own);
        ASSERT_FALSE(filled.empty());
        for (bool upper : {false, true}) {
            SCOPED_TRACE(std::string(file) + (upper ? ", upper" : ", lower"));
            Inputs in = upper ? upperInputs(filled, patternOf(filled)) : lowerInputs(filled, patternOf(filled));
            expectSameBitsOnT(in, T);
            Rng rng{std::mt19937_64(0x5a4e)};
            in.V = randomV(1 + filled.size() / 4, VStorage::kLower, false, rng);
            expectSameBitsOnT(in, T);
        }
        SCOPED_TRACE(std::string(file) + " on its own pattern");
        expectSameBitsOnT(lowerInputs(own, patternOf(own)), T);
    }
}

// ---- Work for every thread ---------------------------------------------------------

// `count` dense diagonal blocks of `size` columns below a dense separator of
// `separator` columns: each block column holds the separator's first row and
// all of its rows (closed under fill) or each other with probability 1/2 (not
// closed). Each block is a subtree of its own.
std::vector<std::vector<std::uint64_t>> blocksAndSeparator(std::uint64_t count, std::uint64_t size,
                                                           std::uint64_t separator, bool closed) {
    Rng rng{std::mt19937_64(0xb10c)};
    const std::uint64_t top = count * size, n = top + separator;
    std::vector<std::vector<std::uint64_t>> pattern(n);
    for (std::uint64_t j = 0; j < top; ++j) {
        for (std::uint64_t i = j; i < (j / size + 1) * size; ++i) pattern[j].push_back(i);
        for (std::uint64_t i = top; i < n; ++i)
            if (closed || i == top || rng.chance(0.5)) pattern[j].push_back(i);
    }
    for (std::uint64_t j = top; j < n; ++j)
        for (std::uint64_t i = j; i < n; ++i) pattern[j].push_back(i);
    return pattern;
}

// Many small subtrees, which the team hands out from its queue: the bits of one
// thread, every column swept once and one account per thread. Which thread took
// what is the schedule's choice (the team's own tests hold its workers to show
// that each gets some).
TEST(LeanThreads, ManySmallSubtreesGiveTheBitsOfOneThread) {
    for (bool closed : {true, false}) {
        Rng rng{std::mt19937_64(0x3a7)};
        const Columns R = valuesOn(blocksAndSeparator(256, 24, 48, closed), {}, rng);
        const Inputs in = lowerInputs(R, patternOf(R));
        const std::vector<double> one = computeSelectedDiagonal(in.R.view(), in.S.view(), nullptr);
        for (unsigned threads : {3u, 7u}) {
            SCOPED_TRACE(std::string(closed ? "closed" : "not closed") + ", " +
                         std::to_string(threads) + " threads");
            SelectedEntries entries(in.R.view(), in.S.view(), nullptr, nullptr, threads);
            std::vector<double> values(entries.valueCount());
            entries.fill(values.data());
            ASSERT_EQ(values.size(), one.size());
            EXPECT_EQ(std::memcmp(values.data(), one.data(), one.size() * sizeof(double)), 0);
            ASSERT_EQ(entries.threadWork().size(), threads);
            std::uint64_t columns = 0;
            for (const ThreadWork& w : entries.threadWork()) columns += w.columns;
            EXPECT_EQ(columns, in.R.n) << "each column swept once";
        }
    }
}

// ---- The workers' budget ----------------------------------------------------------

// `pairs` leaves of two nested columns, a {a, a + 1, root} and a + 1 {a + 1, root},
// then `singles` leaves {s, root}, under the root column {root}; closed under fill.
// No column holds kMinBlockRows (4) rows, so no run goes through the block: a
// further worker holds no arena and no window, only its six arrays of the longest
// column (three of scratch, the unkept column, ℓ and the run's column pointers),
// 8 bytes an element, whatever the worker count: what othersPlan in lean_plan.cpp
// counts for it.
Columns pairsAndSingles(std::uint64_t pairs, std::uint64_t singles) {
    const std::uint64_t n = 2 * pairs + singles + 1, root = n - 1;
    Columns R(n);
    for (std::uint64_t a = 0; a < 2 * pairs; a += 2) {
        R[a] = {{a, 1.5}, {a + 1, -0.25}, {root, 0.125}};
        R[a + 1] = {{a + 1, 1.25}, {root, -0.375}};
    }
    for (std::uint64_t s = 2 * pairs; s < root; ++s) R[s] = {{s, 1.75}, {root, 0.25}};
    R[root] = {{root, 2.0}};
    return R;
}

// Each column a supernode of its own, its values lent: the sweep writes Σ over them.
struct OneColumnSupernodes {
    std::vector<std::uint64_t> super{0}, starts{0}, rows;
    std::vector<double> values;

    explicit OneColumnSupernodes(const Columns& L) {
        for (std::uint64_t j = 0; j < L.size(); ++j) {
            for (const auto& [row, value] : L[j]) {
                rows.push_back(row);
                values.push_back(value);
            }
            super.push_back(j + 1);
            starts.push_back(rows.size());
        }
    }
    SupernodalView view() {
        return {super.size() - 1, super.size() - 1, super.data(), starts.data(), starts.data(), rows.data(),
                values.data(), false};
    }
};

// The workers started are the most, up to the threads asked, whose further workers
// together hold at most nnz(L) × 12 bytes, or 6 when the sweep writes Σ over a lent
// supernodal factor: the count chosen fits, and one more would not unless the
// count asked is reached. The fixtures put the budget both exactly on some
// (k − 1) × one worker's bytes and between two of them, and ask for up to 12
// threads, more than any of them fits (the lent factor for two counts: every
// thread an emulator starts costs it memory); the count is read from
// threadWork(), one account per worker of the plan, with no sweep run.
TEST(LeanThreads, WorkersAreTheMostWhoseFurtherOnesFitTheFactorsSize) {
    struct Kind {
        bool overFactor;
        std::vector<unsigned> threadCounts;
    };
    const Kind kinds[] = {{false, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, {true, {5, 12}}};
    for (const Kind& kind : kinds) {
        const bool overFactor = kind.overFactor;
        SCOPED_TRACE(overFactor ? "over a lent supernodal factor" : "columns kept");
        std::uint64_t boundOnEquality = 0, boundBetween = 0;
        for (std::uint64_t pairs = 2; pairs <= 24; ++pairs)
            for (std::uint64_t singles = 0; singles <= 2; ++singles) {
                const Columns R = pairsAndSingles(pairs, singles);
                const Inputs in = lowerInputs(R, patternOf(R));
                std::uint64_t longest = 0;
                for (const auto& column : R) longest = std::max<std::uint64_t>(longest, column.size());
                const std::uint64_t budget = (overFactor ? 6 : 12) * in.R.jc.back();
                const std::uint64_t oneWorker = 8 * 6 * longest;
                const auto fits = [&](std::uint64_t workers) { return (workers - 1) * oneWorker <= budget; };
                for (const unsigned threads : kind.threadCounts) {
                    SCOPED_TRACE(std::to_string(pairs) + " pairs, " + std::to_string(singles) + " singles, " +
                                 std::to_string(threads) + " threads asked");
                    OneColumnSupernodes lent(R);
                    const SupernodalView supernodes = lent.view();
                    SelectedEntries entries =
                        overFactor ? SelectedEntries(supernodes, nullptr, threads, FactorValues::kOverwrite)
                                   : SelectedEntries(in.R.view(), in.S.view(), nullptr, nullptr, threads);
                    const std::uint64_t chosen = entries.threadWork().size();
                    ASSERT_GE(chosen, 1u);
                    EXPECT_LE(chosen, threads);
                    EXPECT_TRUE(fits(chosen)) << chosen << " workers: " << (chosen - 1) * oneWorker
                                              << " bytes beyond the first, budget " << budget;
                    if (chosen < threads) {
                        EXPECT_FALSE(fits(chosen + 1)) << chosen + 1 << " workers: " << chosen * oneWorker
                                                       << " bytes beyond the first, budget " << budget;
                        ++((chosen - 1) * oneWorker == budget ? boundOnEquality : boundBetween);
                    }
                }
            }
        // The budget bound the count, on its very edge and inside it.
        EXPECT_GT(boundOnEquality, 0u);
        EXPECT_GT(boundBetween, 0u);
    }
}

// `leaves` dense leaves of `width` columns below a dense root of `width` columns,
// every leaf column holding the root's rows; closed under fill. Each leaf's block
// (2 · width rows) is far larger than a further worker's share of the factor's
// size, so workers beyond a few fit only with the leaves' blocks in shared slots.
Columns denseLeavesBelowRoot(std::uint64_t leaves, std::uint64_t width) {
    const std::uint64_t n = (leaves + 1) * width, root = leaves * width;
    Columns R(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t end = j < root ? (j / width + 1) * width : n;
        R[j].push_back({j, 4.0 + static_cast<double>(j % 5)});
        for (std::uint64_t r = j + 1; r < end; ++r) R[j].push_back({r, -0.125 / static_cast<double>(r - j)});
        if (j < root)
            for (std::uint64_t r = root; r < n; ++r) R[j].push_back({r, 0.0625 / static_cast<double>(r + 1)});
    }
    return R;
}

// Blocks too large for the further workers' arenas go to shared slots: every
// worker asked for starts within the factor's size, and each count gives the bits
// of one thread.
TEST(LeanThreads, LargeBlocksInSharedSlotsLetEveryWorkerStart) {
    const Columns R = denseLeavesBelowRoot(24, 40);
    const Inputs in = lowerInputs(R, patternOf(R));
    const Outcome one = leanOn(in, nullptr, 1);
    ASSERT_EQ(one.failure, "");
    for (unsigned threads : {2u, 7u, 15u}) {
        SelectedEntries entries(in.R.view(), in.S.view(), nullptr, nullptr, threads);
        std::vector<double> diagonal(R.size());
        entries.fill(diagonal.data());
        EXPECT_EQ(entries.threadWork().size(), threads);
        EXPECT_EQ(difference({diagonal, ""}, one), "") << threads << " threads";
    }
    expectSameBitsAtEveryCount(in);
}

// ---- The order within a run --------------------------------------------------------

// `count` leaves below a dense separator of `separator` columns: leaf b a nested
// run of 3 + b % 4 columns, column j holding rows j … the leaf's last and every
// separator row (closed under fill, and the last leaf nested onto the
// separator). Every run's block fits, but in leaves of kinds 1–5 (b % 6) a
// non-finite value of L below a diagonal sends the run column by column: +∞, −∞
// or NaN in the run's first column (at a row of the leaf, of the separator, the
// last row), +∞ in its second column, or +∞ in the first with the second's ℓ
// zeros of either sign (its lower column of Σ then −0.0 below the diagonal).
// The columns above the non-finite one stay finite, so each reads the lower
// columns of the run's later columns as the right order has made them.
Columns leavesWithNonFiniteEll(std::uint64_t count, std::uint64_t separator) {
    Rng rng{std::mt19937_64(0x04de5)};
    std::vector<std::uint64_t> leafStart{0};
    for (std::uint64_t b = 0; b < count; ++b) leafStart.push_back(leafStart.back() + 3 + b % 4);
    const std::uint64_t top = leafStart.back(), n = top + separator;
    std::vector<std::vector<std::uint64_t>> pattern(n);
    for (std::uint64_t b = 0; b < count; ++b)
        for (std::uint64_t j = leafStart[b]; j < leafStart[b + 1]; ++j) {
            for (std::uint64_t i = j; i < leafStart[b + 1]; ++i) pattern[j].push_back(i);
            for (std::uint64_t i = top; i < n; ++i) pattern[j].push_back(i);
        }
    for (std::uint64_t j = top; j < n; ++j)
        for (std::uint64_t i = j; i < n; ++i) pattern[j].push_back(i);
    Columns R = valuesOn(pattern, {}, rng);
    for (std::uint64_t b = 0; b < count; ++b) {
        auto& first = R[leafStart[b]];
        auto& second = R[leafStart[b] + 1];
        switch (b % 6) {
            case 1: first[1].second = kInf; break;                          // the leaf's row first + 1
            case 2: first[first.size() - separator].second = -kInf; break;  // the separator's first row
            case 3: first.back().second = kNaN; break;
            case 4: second[1].second = kInf; break;
            case 5:
                first[2].second = kInf;
                for (std::size_t p = 1; p < second.size(); ++p) second[p].second = p % 2 ? 0.0 : -0.0;
                break;
            default: break;
        }
    }
    return R;
}

// Takes every lower column of Σ into storage laid out beforehand, counting the
// calls for each column; calls from different workers may overlap.
class RecordingSink final : public LowerColumnSink {
public:
    RecordingSink(const SparseColumns& want, unsigned workers)
        : want_(want), workers_(workers), start_{0}, calls_(new std::atomic<int>[want.columnCount()]()) {
        for (std::uint64_t j = 0; j < want.columnCount(); ++j) {
            std::uint64_t lower = 0;
            for (const ColumnEntry* e = want.begin(j); e != want.end(j); ++e) lower += e->row >= j;
            start_.push_back(start_.back() + lower);
        }
        rows_.assign(start_.back(), ~std::uint64_t{0});
        values_.assign(start_.back(), 0.0);
    }

    void column(std::uint64_t j, const std::uint64_t* rows, const double* values, std::uint64_t count,
                unsigned worker) noexcept override {
        if (calls_[j].fetch_add(1) != 0 || worker >= workers_ || count != start_[j + 1] - start_[j]) return;
        std::copy(rows, rows + count, rows_.begin() + static_cast<std::ptrdiff_t>(start_[j]));
        std::copy(values, values + count, values_.begin() + static_cast<std::ptrdiff_t>(start_[j]));
    }

    // "" when every column came once, with the expected rows and bits at
    // and below the diagonal; else the first that did not.
    std::string difference() const {
        for (std::uint64_t j = 0; j < want_.columnCount(); ++j) {
            if (calls_[j].load() != 1) return "column " + std::to_string(j) + ": " +
                                              std::to_string(calls_[j].load()) + " calls";
            std::uint64_t p = start_[j];
            for (const ColumnEntry* e = want_.begin(j); e != want_.end(j); ++e) {
                if (e->row < j) continue;
                if (rows_[p] != e->row || bitsOf(values_[p]) != bitsOf(e->value)) {
                    std::ostringstream out;
                    out.precision(17);
                    out << "(" << e->row << ", " << j << "): " << values_[p] << " at row " << rows_[p]
                        << " vs " << e->value;
                    return out.str();
                }
                ++p;
            }
        }
        return "";
    }

private:
    const SparseColumns& want_;
    const unsigned workers_;
    std::vector<std::uint64_t> start_, rows_;
    std::vector<double> values_;
    std::unique_ptr<std::atomic<int>[]> calls_;
};

// Many small subtrees whose nested runs go column by column: every lower column,
// and the diagonal, with the bits of the plain reference of the recursion (NaN as
// the one quiet NaN, infinities and zeros with their signs) at every count, the
// values kept or lent.
TEST(LeanThreads, RunsSentColumnByColumnGiveTheBitsOfTheReference) {
    const Columns R = leavesWithNonFiniteEll(96, 8);
    const Inputs in = lowerInputs(R, patternOf(R));
    const SparseColumns want = referenceColumns(reference(in));
    std::vector<double> wantDiagonal(in.R.n);
    for (std::uint64_t j = 0; j < in.R.n; ++j) wantDiagonal[j] = entryAt(want, j, j).value();
    bool nonFinite = false, negativeZero = false;
    for (const ColumnEntry& e : want.entries) {
        nonFinite = nonFinite || !std::isfinite(e.value);
        negativeZero = negativeZero || (e.value == 0.0 && std::signbit(e.value));
    }
    ASSERT_TRUE(nonFinite && negativeZero) << "the fixture gives non-finite values and −0.0";
    for (FactorValues lent : {FactorValues::kKeep, FactorValues::kOverwrite})
        for (unsigned threads : {1u, 3u, 7u}) {
            SCOPED_TRACE(std::string(lent == FactorValues::kKeep ? "kept" : "lent") + ", " +
                         std::to_string(threads) + " threads");
            Csc factor = in.R;
            SelectedEntries entries(factor.view(), in.S.view(), nullptr, nullptr, threads, lent);
            RecordingSink sink(want, threads);
            entries.fill(sink);
            EXPECT_EQ(sink.difference(), "");
            if (threads > 1) {
                EXPECT_GT(entries.threadWork().size(), 1u) << "a team swept";
            }
            // A new object for the diagonal: fill once for each set of values, from
            // workers' pools that hold nothing of an earlier sweep.
            Csc again = in.R;
            SelectedEntries diagonalEntries(again.view(), in.S.view(), nullptr, nullptr, threads, lent);
            std::vector<double> diagonal(diagonalEntries.valueCount());
            diagonalEntries.fill(diagonal.data());
            EXPECT_EQ(difference({diagonal, ""}, {wantDiagonal, ""}), "") << "diagonal";
        }
}

// A failing call fails as one thread does, at every count.
TEST(LeanThreads, FailuresAreThoseOfOneThread) {
    Rng rng{std::mt19937_64(0xfa11)};
    const Columns R = valuesOn(blocksAndSeparator(64, 24, 32, true), {}, rng);
    Inputs badV = lowerInputs(R, patternOf(R));
    Columns v(32);
    for (std::uint64_t j = 0; j < 32; ++j)
        if (j != 5) v[j].push_back({j, 1.0});
    badV.V = fromColumns(v);
    Inputs notLower = lowerInputs(R, patternOf(R));
    notLower.R.ir[notLower.R.jc[300]] = 301;
    Columns above(R.size());
    above[1].push_back({0, 0.0});  // (0, 1): above the diagonal
    const Csc upperT = fromColumns(above);
    const Inputs good = lowerInputs(R, patternOf(R));
    struct Case {
        const char* name;
        const Inputs& in;
        const Csc* T;
        const char* message;
    } cases[] = {
        {"V without a diagonal entry", badV, nullptr, "V-matrix has zeros on the diagonal"},
        {"R not lower triangular", notLower, nullptr, "R-matrix is not lower triangular."},
        {"T above the diagonal", good, &upperT,
         "The selected pattern has an entry outside the lower triangle of the factor's pattern."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(leanOn(c.in, c.T, 1).failure, c.message);
        for (unsigned threads : kThreadCounts) EXPECT_EQ(leanOn(c.in, c.T, threads).failure, c.message) << threads;
    }
}

}  // namespace
}  // namespace pelkrand::test
