// The sweep team with a sweeper of the test's own. On any schedule: every run is
// swept once, after its parent, and a subtree within the grain by one worker in
// the runs' order. Where the test holds the workers at a gate, so that none can
// take a second run or piece before every one has its first, the queue and a
// shared block each reach every worker, whatever the system's timing.
#include "sweep_team.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace pelkrand::test {
namespace {

// Run i is columns i … i; `work` is each run's own, `parent` as RunTree holds it.
RunTree treeOf(const std::vector<std::uint64_t>& parent, const std::vector<double>& work) {
    RunTree tree;
    for (std::uint64_t i = 0; i < parent.size(); ++i) tree.runs.push_back({i, i});
    tree.parent = parent;
    tree.subtreeWork = work;
    linkChildren(tree);
    sumSubtrees(tree);
    return tree;
}

// A random tree in the list's order: each run's parent lies on the path from a
// root to the run before it, so that every subtree is a stretch of the list; now
// and then a run starts a new root.
RunTree randomTree(std::uint64_t count, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    std::vector<std::uint64_t> parent{kNone}, path{0};
    std::vector<double> work{1000.0};
    for (std::uint64_t i = 1; i < count; ++i) {
        if (g() % 64 == 0) {
            path.clear();
            parent.push_back(kNone);
        } else {
            path.resize(1 + g() % path.size());
            parent.push_back(path.back());
        }
        path.push_back(i);
        work.push_back(static_cast<double>(1 + g() % 400));
    }
    return treeOf(parent, work);
}

// A root of much work over `leaves` leaves of a little each.
RunTree star(std::uint64_t leaves) {
    std::vector<std::uint64_t> parent(leaves + 1, 0);
    parent[0] = kNone;
    std::vector<double> work(leaves + 1, 1.0);
    work[0] = 1e6;
    return treeOf(parent, work);
}

// Holds each thread that reaches it until `count` distinct threads have. Only a
// fault keeps it shut: half a minute on, it opens and says so.
class Gate {
public:
    explicit Gate(std::size_t count) : count_(count) {}

    void pass() {
        std::unique_lock<std::mutex> hold(lock_);
        seen_.insert(std::this_thread::get_id());
        opened_.notify_all();
        if (!opened_.wait_for(hold, std::chrono::seconds(30), [this] { return open(); })) {
            timedOut_ = true;
            count_ = 0;
            opened_.notify_all();
        }
    }
    bool timedOut() {
        std::lock_guard<std::mutex> hold(lock_);
        return timedOut_;
    }

private:
    bool open() const { return seen_.size() >= count_; }

    std::mutex lock_;
    std::condition_variable opened_;
    std::set<std::thread::id> seen_;
    std::size_t count_;
    bool timedOut_ = false;
};

// Records who swept each run and in which order; a run found swept before its
// parent is counted. With a gate, each leaf passes it first; with pieces, the
// root shares that many, each passing the gate and counted for the worker the
// team names as taking it.
class Recorder final : public RunSweeper {
public:
    Recorder(const RunTree& tree, unsigned workers, Gate* gate = nullptr, std::uint64_t pieces = 0)
        : tree_(tree), gate_(gate), pieces_(pieces), sweeps_(tree.runs.size()),
          doneRun_(tree.runs.size()), sweeper_(tree.runs.size()), step_(tree.runs.size()),
          steps_(workers), tallies_(workers), done_(workers), piecesBy_(workers) {}

    void sweep(Run run, unsigned worker, SweepTeam* team) noexcept override {
        const std::uint64_t i = run.first;
        const std::uint64_t parent = tree_.parent[i];
        if (parent != kNone && !doneRun_[parent].load()) outOfOrder_.fetch_add(1);
        sweeps_[i].fetch_add(1);
        sweeper_[i] = worker;
        step_[i] = steps_[worker]++;
        ++tallies_[worker].runs;
        if (pieces_ == 0 && gate_ && tree_.childStart[i] == tree_.childStart[i + 1]) gate_->pass();
        if (pieces_ > 0 && team) {
            auto piece = [this](std::uint64_t, unsigned taker) {
                piecesBy_[taker].fetch_add(1);
                gate_->pass();
            };
            team->share(pieces_, worker, piece);
        }
        doneRun_[i].store(true);
    }
    ThreadWork& tally(unsigned worker) noexcept override { return tallies_[worker]; }
    void done(unsigned worker) noexcept override { ++done_[worker]; }

    const RunTree& tree_;
    Gate* gate_;
    const std::uint64_t pieces_;
    std::vector<std::atomic<unsigned>> sweeps_;
    std::vector<std::atomic<bool>> doneRun_;
    std::vector<unsigned> sweeper_;
    std::vector<std::uint64_t> step_;
    std::vector<std::uint64_t> steps_;
    std::vector<ThreadWork> tallies_;
    std::vector<unsigned> done_;
    std::vector<std::atomic<std::uint64_t>> piecesBy_;
    std::atomic<std::uint64_t> outOfOrder_{0};
};

TEST(SweepTeam, EveryRunOnceAfterItsParentAndSmallSubtreesWhole) {
    for (std::uint64_t seed : {1u, 2u, 3u}) {
        const RunTree tree = randomTree(3000, seed);
        for (unsigned workers : {1u, 2u, 3u, 7u, 16u}) {
            SCOPED_TRACE("tree " + std::to_string(seed) + ", " + std::to_string(workers) + " workers");
            Recorder recorder(tree, workers);
            SweepTeam(recorder, tree, workers).run();
            EXPECT_EQ(recorder.outOfOrder_.load(), 0u) << "runs swept before their parent";
            for (std::uint64_t i = 0; i < tree.runs.size(); ++i)
                ASSERT_EQ(recorder.sweeps_[i].load(), 1u) << "run " << i;
            for (unsigned w = 0; w < workers; ++w) EXPECT_EQ(recorder.done_[w], 1u) << "worker " << w;
            // Each subtree within the grain, at its top: one worker, the list's order.
            const double grain = SweepTeam::grain(tree, workers);
            for (std::uint64_t i = 0; i < tree.runs.size(); ++i) {
                const std::uint64_t parent = tree.parent[i];
                if (tree.subtreeWork[i] > grain || (parent != kNone && tree.subtreeWork[parent] <= grain))
                    continue;
                for (std::uint64_t k = i + 1; k < i + tree.subtreeRuns[i]; ++k) {
                    ASSERT_EQ(recorder.sweeper_[k], recorder.sweeper_[i]) << "run " << k << " of " << i;
                    ASSERT_EQ(recorder.step_[k], recorder.step_[k - 1] + 1) << "run " << k << " of " << i;
                }
            }
        }
    }
}

// No worker passes the gate at its first leaf until every worker has one: the
// root's worker queues the leaves that the others must take.
TEST(SweepTeam, QueuedRunsReachEveryWorker) {
    for (unsigned workers : {2u, 3u, 7u, 16u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const RunTree tree = star(2 * workers);
        Gate gate(workers);
        Recorder recorder(tree, workers, &gate);
        SweepTeam(recorder, tree, workers).run();
        EXPECT_FALSE(gate.timedOut()) << "a worker got no leaf";
        for (unsigned w = 0; w < workers; ++w) EXPECT_GT(recorder.tallies_[w].runs, 0u) << "worker " << w;
    }
}

// The root's block shared in pieces: each piece-taker waits at the gate, so every
// idle worker must join the share for any to go on. Each piece names the worker
// that takes it: the helpers' own counts, the rest the root's owner, worker 0.
TEST(SweepTeam, ASharedBlockReachesEveryWorker) {
    for (unsigned workers : {2u, 3u, 7u, 16u}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        const RunTree tree = star(0);
        Gate gate(workers);
        Recorder recorder(tree, workers, &gate, 4 * workers);
        SweepTeam(recorder, tree, workers).run();
        EXPECT_FALSE(gate.timedOut()) << "a worker took no piece";
        std::uint64_t helped = 0;
        for (unsigned w = 1; w < workers; ++w) {
            EXPECT_GT(recorder.tallies_[w].shares, 0u) << "worker " << w;
            EXPECT_EQ(recorder.piecesBy_[w].load(), recorder.tallies_[w].shares) << "worker " << w;
            helped += recorder.tallies_[w].shares;
        }
        EXPECT_EQ(recorder.piecesBy_[0].load(), 4 * workers - helped);
    }
}

}  // namespace
}  // namespace pelkrand::test
