// computeSelectedInverse from several threads at once: the kernel keeps no state
// and each call owns all its storage, so every concurrent result must equal the
// sequential one bit for bit, for different inputs and for one input shared by all.
#include "selected_inverse.h"
#include "support/csc_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pelkrand::test {
namespace {

constexpr unsigned kThreads = 8;
constexpr unsigned kRunsPerThread = 3;

struct Problem {
    const char* name;
    CscMatrix R, S;
    std::vector<CscMatrix> V;  // empty, or the one V-matrix
};

struct Outcome {
    SparseColumns result;
    std::string failure;  // the kernel's message, empty on success
};

Outcome solve(const Problem& problem) {
    Outcome outcome;
    const CscView v = problem.V.empty() ? CscView{} : problem.V[0].view();
    try {
        outcome.result = computeSelectedInverse(problem.R.view(), problem.S.view(),
                                                problem.V.empty() ? nullptr : &v);
    } catch (const InversionError& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

// "" when both calls ended alike: the same message, or the same bits.
std::string difference(const Outcome& got, const Outcome& expected) {
    if (got.failure != expected.failure) return "failure '" + got.failure + "' vs '" + expected.failure + "'";
    return firstBitDifference(got.result, expected.result);
}

// A lower factor of bandwidth `band`: positive diagonal in [1, 2), each position of
// the band stored with probability `density` and a value below 1/4 in magnitude,
// and (n−1, n−2) always, so that the transposed factor is taken in upper form. Any
// such R is the Cholesky factor of R·Rᵀ. S holds R's pattern and, with
// `widerPattern`, the whole band besides.
Problem bandedProblem(const char* name, std::uint64_t n, std::uint64_t band, double density,
                      bool widerPattern, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    const auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
    std::vector<Triplet> r, s;
    for (std::uint64_t j = 0; j < n; ++j) {
        r.push_back({j, j, 1.0 + unit()});
        s.push_back({j, j, 0.0});
        for (std::uint64_t i = j + 1; i < n && i <= j + band; ++i) {
            const bool stored = unit() < density || (i == n - 1 && j == n - 2);
            if (stored) r.push_back({i, j, (unit() - 0.5) / 2.0});
            if (stored || widerPattern) s.push_back({i, j, 0.0});
        }
    }
    return {name, cscFromTriplets(n, std::move(r)), cscFromTriplets(n, std::move(s)), {}};
}

// A full lower triangle of dimension m, diagonally dominant; `withoutDiagonal` names
// a column whose diagonal entry is left out.
CscMatrix lowerV(std::uint64_t m, std::uint64_t withoutDiagonal = ~std::uint64_t{0}) {
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < m; ++j) {
        for (std::uint64_t i = j; i < m; ++i) {
            if (i == j && j == withoutDiagonal) continue;
            entries.push_back({i, j, i == j ? 2.0 * static_cast<double>(m) : 1.0 / (1.0 + i + j)});
        }
    }
    return cscFromTriplets(m, std::move(entries));
}

std::vector<Problem> problems() {
    std::vector<Problem> all;
    all.push_back(bandedProblem("lower form, pattern wider than R", 6000, 10, 0.6, true, 1));
    Problem upper = bandedProblem("upper form", 3000, 30, 0.3, false, 2);
    upper.R = transpose(upper.R);
    upper.S = transpose(upper.S);
    all.push_back(std::move(upper));
    Problem withV = bandedProblem("trailing block from V", 4000, 12, 0.5, true, 3);
    withV.V.push_back(lowerV(150));
    all.push_back(std::move(withV));
    // Fails only when the sweep reaches V's first column, after every later one.
    Problem failing = bandedProblem("V column without its diagonal", 4000, 12, 0.5, true, 4);
    failing.V.push_back(lowerV(150, 0));
    all.push_back(std::move(failing));
    return all;
}

// Runs work(t) on kThreads threads released together, so that the calls overlap.
template <class Work>
void runTogether(Work work) {
    std::atomic<unsigned> arrived{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            arrived.fetch_add(1);
            while (arrived.load() < kThreads) std::this_thread::yield();
            work(t);
        });
    }
    for (std::thread& thread : threads) thread.join();
}

class ConcurrentCalls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        all_ = new std::vector<Problem>(problems());
        sequential_ = new std::vector<Outcome>;
        for (const Problem& problem : *all_) sequential_->push_back(solve(problem));
    }
    static void TearDownTestSuite() {
        delete all_;
        delete sequential_;
    }

    static std::vector<Problem>* all_;
    static std::vector<Outcome>* sequential_;
};

std::vector<Problem>* ConcurrentCalls::all_ = nullptr;
std::vector<Outcome>* ConcurrentCalls::sequential_ = nullptr;

TEST_F(ConcurrentCalls, SequentialOutcomesAreTheIntendedOnes) {
    for (std::size_t p = 0; p < all_->size(); ++p) {
        SCOPED_TRACE((*all_)[p].name);
        const bool failing = p + 1 == all_->size();
        EXPECT_EQ((*sequential_)[p].failure, failing ? "V-matrix has zeros on the diagonal" : "");
        if (!failing) {
            EXPECT_EQ((*sequential_)[p].result.columnCount(), (*all_)[p].R.cols);
        }
    }
}

TEST_F(ConcurrentCalls, DifferentInputsAtOnceMatchTheSequentialResults) {
    std::vector<std::vector<std::string>> differences(kThreads);
    runTogether([&](unsigned t) {
        for (unsigned run = 0; run < kRunsPerThread; ++run) {
            const std::size_t p = (t + run) % all_->size();
            differences[t].push_back(difference(solve((*all_)[p]), (*sequential_)[p]));
        }
    });
    for (unsigned t = 0; t < kThreads; ++t) {
        for (unsigned run = 0; run < kRunsPerThread; ++run) {
            SCOPED_TRACE("thread " + std::to_string(t) + ", " +
                         (*all_)[(t + run) % all_->size()].name);
            EXPECT_EQ(differences[t][run], "");
        }
    }
}

TEST_F(ConcurrentCalls, OneInputSharedByAllThreadsMatchesTheSequentialResult) {
    for (std::size_t p = 0; p < all_->size(); ++p) {
        SCOPED_TRACE((*all_)[p].name);
        std::vector<std::string> differences(kThreads);
        runTogether([&](unsigned t) {
            differences[t] = difference(solve((*all_)[p]), (*sequential_)[p]);
        });
        for (unsigned t = 0; t < kThreads; ++t) EXPECT_EQ(differences[t], "") << "thread " << t;
    }
}

}  // namespace
}  // namespace pelkrand::test
