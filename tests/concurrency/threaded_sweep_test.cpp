// One call on several threads: the bits of one thread at every count, in both forms
// and with V, on trees of three shapes that the team shares out; and a failing
// call that loses no error and leaves no thread behind.
#include "selected_inverse.h"
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace pelkrand::test {
namespace {

using namespace generated;

const unsigned kThreadCounts[] = {2, 3, 7, 16};

SparseColumns invertOn(const Inputs& in, unsigned threads) {
    const CscView V = in.V ? in.V->view() : CscView{};
    return computeSelectedInverse(in.R.view(), in.S.view(), in.V ? &V : nullptr, threads);
}

// The message of the call's failure, "" when it succeeds.
std::string failureOf(const Inputs& in, unsigned threads) {
    try {
        invertOn(in, threads);
    } catch (const InversionError& error) {
        return error.what();
    }
    return "";
}

void expectSameBitsAtEveryCount(const Inputs& in) {
    const std::string failure = failureOf(in, 1);
    if (!failure.empty()) {
        for (unsigned threads : kThreadCounts) EXPECT_EQ(failureOf(in, threads), failure) << threads;
        return;
    }
    const SparseColumns one = invertOn(in, 1);
    for (unsigned threads : kThreadCounts)
        EXPECT_EQ(firstBitDifference(invertOn(in, threads), one), "") << threads << " threads";
}

TEST(ThreadedSweep, GeneratedInputsGiveTheBitsOfOneThread) {
    forEachGeneratedInput(0x7e4ead5u, [](const std::string& name, const Inputs& in) {
        SCOPED_TRACE(name);
        expectSameBitsAtEveryCount(in);
    });
}

TEST(ThreadedSweep, SharedMatricesGiveTheBitsOfOneThread) {
    for (const char* file : {"bcsstk01.mtx", "494_bus.mtx", "dwt_992.mtx", "jagmesh7.mtx"}) {
        for (bool fill : {true, false}) {
            SCOPED_TRACE(std::string(file) + (fill ? " with fill" : " on its own pattern"));
            const Columns R = realFactor(std::string(PELKRAND_TEST_DATA_DIR) + "/" + file, fill);
            ASSERT_FALSE(R.empty());
            expectSameBitsAtEveryCount(lowerInputs(R, patternOf(R)));
            expectSameBitsAtEveryCount(upperInputs(R, patternOf(R)));
            Rng rng{std::mt19937_64(0x5a4e)};
            Inputs withV = lowerInputs(R, patternOf(R));
            withV.V = randomV(40, VStorage::kLower, false, rng);
            expectSameBitsAtEveryCount(withV);
        }
    }
}

// ---- Work for every thread ---------------------------------------------------------

Inputs factorOn(const std::vector<std::vector<std::uint64_t>>& pattern, std::uint64_t seed) {
    Rng rng{std::mt19937_64(seed)};
    const Columns R = valuesOn(pattern, {}, rng);
    return lowerInputs(R, patternOf(R));
}

// `count` dense diagonal blocks of `size` columns, each column also holding rows of
// a dense separator of `separator` columns after them: all of them (a closed
// pattern, each block one run) or each with probability 1/2 (not closed under
// fill, every column merged). Each block is a subtree of its own.
std::vector<std::vector<std::uint64_t>> blocksAndSeparator(std::uint64_t count, std::uint64_t size,
                                                           std::uint64_t separator, bool closed) {
    Rng rng{std::mt19937_64(0xb1dc)};
    const std::uint64_t top = count * size, n = top + separator;
    std::vector<std::vector<std::uint64_t>> pattern(n);
    for (std::uint64_t j = 0; j < top; ++j) {
        for (std::uint64_t i = j; i < (j / size + 1) * size; ++i) pattern[j].push_back(i);
        for (std::uint64_t i = top; i < n; ++i)
            if (closed || rng.chance(0.5)) pattern[j].push_back(i);
    }
    for (std::uint64_t j = top; j < n; ++j)
        for (std::uint64_t i = j; i < n; ++i) pattern[j].push_back(i);
    return pattern;
}

// A band of `width`, each column a run of its own and the only child of the next,
// below a dense block of `block` columns.
std::vector<std::vector<std::uint64_t>> chainBelowBlock(std::uint64_t chain, std::uint64_t width,
                                                        std::uint64_t block) {
    const std::uint64_t n = chain + block;
    std::vector<std::vector<std::uint64_t>> pattern(n);
    for (std::uint64_t j = 0; j < n; ++j)
        for (std::uint64_t i = j; i < n && (i <= j + width || j >= chain); ++i) pattern[j].push_back(i);
    return pattern;
}

// `count` runs of `width` nested columns, each over the next run and `below` rows
// past it, then a dense block of `tail` columns: a chain of runs whose blocks have
// width + below rows, each copied from the one before.
std::vector<std::vector<std::uint64_t>> runsOverBand(std::uint64_t count, std::uint64_t width,
                                                     std::uint64_t below, std::uint64_t tail) {
    const std::uint64_t top = count * width, n = top + tail;
    std::vector<std::vector<std::uint64_t>> pattern(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t runEnd = j < top ? (j / width + 1) * width : n;
        for (std::uint64_t i = j; i < std::min(n, runEnd + (j < top ? below : 0)); ++i)
            pattern[j].push_back(i);
    }
    return pattern;
}

struct Shape {
    const char* name;
    std::vector<std::vector<std::uint64_t>> pattern;
};

// Trees of three shapes that the team shares out, as runs from its queue or as
// pieces of one huge block: the bits of one thread, every column swept once and
// one account per thread. Which thread took what is the schedule's choice (the
// team's own tests hold its workers to show that each gets some).
TEST(ThreadedSweep, SharedOutWorkGivesTheBitsOfOneThread) {
    const Shape shapes[] = {
        {"many small subtrees", blocksAndSeparator(256, 48, 64, true)},
        {"a chain with one huge block", chainBelowBlock(6000, 40, 640)},
        {"a pattern not closed under fill", blocksAndSeparator(256, 24, 48, false)},
    };
    for (const Shape& shape : shapes) {
        const Inputs in = factorOn(shape.pattern, 0x3a7);
        const SparseColumns one = invertOn(in, 1);
        for (unsigned threads : {3u, 7u}) {
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(threads) + " threads");
            SelectedInversion inversion(in.R.view(), in.S.view(), nullptr, threads);
            std::vector<std::uint64_t> rows(inversion.entryCount());
            std::vector<double> values(inversion.entryCount());
            inversion.fill(rows.data(), values.data());
            ASSERT_EQ(inversion.threadWork().size(), threads);
            std::uint64_t columns = 0;
            for (const ThreadWork& w : inversion.threadWork()) columns += w.columns;
            EXPECT_EQ(columns, in.R.n) << "each column swept once";
            ASSERT_EQ(values.size(), one.entries.size());
            for (std::size_t k = 0; k < values.size(); ++k) {
                ASSERT_EQ(rows[k], one.entries[k].row) << "entry " << k;
                ASSERT_EQ(bitsOf(values[k]), bitsOf(one.entries[k].value)) << "entry " << k;
            }
        }
    }
}

// Blocks of at least the rows the team shares, from one column to a few lane
// groups wide: the copy, the write-out and the passes past the run shared, the
// wavefront shared or swept by the owner alone.
TEST(ThreadedSweep, ChainsOfRunsOverLongColumnsGiveTheBitsOfOneThread) {
    for (std::uint64_t width : {1, 17, 32, 33, 120}) {
        SCOPED_TRACE("runs of " + std::to_string(width) + " columns");
        expectSameBitsAtEveryCount(factorOn(runsOverBand(700 / width + 2, width, 520, 40), 0x7e1 + width));
    }
}

// ---- Failures ----------------------------------------------------------------------

std::size_t threadsOfThisProcess() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks))
            if (e->d_name[0] != '.') ++count;
        closedir(tasks);
    }
    return count;
}

// The count once threads that have been joined are gone from /proc too: a joined
// thread's entry stays there until the system has run the rest of its exit, which
// on a busy machine may take a while. Polled for up to `patience` × 5 ms.
std::size_t threadsOnceSettled(std::size_t expected, int patience = 12000) {
    std::size_t count = threadsOfThisProcess();
    for (int wait = 0; wait < patience && count > expected; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        count = threadsOfThisProcess();
    }
    return count;
}

struct Fault {
    const char* name;
    Inputs in;
    const char* message;  // as one thread gives it
};

// A large closed factor with one fault planted: its intake and layout are shared.
std::vector<Fault> faults() {
    const std::vector<std::vector<std::uint64_t>> pattern = blocksAndSeparator(64, 24, 32, true);
    std::vector<Fault> all;
    Inputs badV = factorOn(pattern, 1);
    Columns v(32);
    for (std::uint64_t j = 0; j < 32; ++j)
        if (j != 5) v[j].push_back({j, 1.0});
    badV.V = fromColumns(v);
    all.push_back({"V without a diagonal entry", std::move(badV), "V-matrix has zeros on the diagonal"});
    // S loses its diagonal in a late column and R in an earlier one: the earlier
    // column's message wins, as in a column-by-column check.
    Inputs both = factorOn(pattern, 2);
    both.S.ir[both.S.jc[1400]] = 1401;
    both.R.ir[both.R.jc[300]] = 301;
    all.push_back({"R and S not triangular", std::move(both), "R-matrix is not lower triangular."});
    Inputs lateS = factorOn(pattern, 3);
    lateS.S.ir[lateS.S.jc[1500]] = 1501;
    all.push_back({"S not triangular late", std::move(lateS), "S-matrix is not lower triangular."});
    return all;
}

TEST(ThreadedSweep, AFailingCallKeepsItsErrorAndLeavesNoThread) {
    // After a call that succeeds, so that threads an emulator starts for its own
    // use on the first thread of a program are there already.
    invertOn(factorOn(blocksAndSeparator(8, 8, 8, true), 4), 16);
    // One second at most: under an emulator the count never comes down to one.
    const std::size_t before = threadsOnceSettled(1, 200);
    ASSERT_GT(before, 0u);
    for (const Fault& fault : faults()) {
        SCOPED_TRACE(fault.name);
        EXPECT_EQ(failureOf(fault.in, 1), fault.message);
        for (unsigned threads : kThreadCounts) {
            EXPECT_EQ(failureOf(fault.in, threads), fault.message) << threads << " threads";
            EXPECT_EQ(threadsOnceSettled(before), before) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace pelkrand::test
