// The lean sweep on several threads: its diagonal and its values on a lower
// pattern have the bits of one thread at every count, in both forms, with V and
// on patterns not closed under fill or not in postorder, and on a tree of many
// small subtrees; and failures are those of one thread.
#include "selected_inverse.h"
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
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
