// The workers of one parallel sweep. A run may be swept once its parent is: runs
// whose parents are done wait in a queue, and a worker that finishes a run goes on
// with its first child itself (its block is on that worker's stack) and queues the
// others. A subtree of little work is swept whole by one worker, in the runs'
// order. The owner of a big block shares its independent pieces with the workers
// that are idle. Each value's bits are those of the sequential sweep: every run
// reads only its ancestors' values, final once they are done, and writes at
// positions fixed by the layout.
#pragma once

#include "lanes.h"
#include "stages.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pelkrand {

class SweepTeam;

// What a team sweeps: a run on one worker's arrays, and where that worker counts
// its work.
class RunSweeper {
public:
    virtual void sweep(Run run, unsigned worker, SweepTeam* team) noexcept = 0;
    virtual ThreadWork& tally(unsigned worker) noexcept = 0;
    // Every run is done: called on each worker's own thread, which may now give
    // back what only that worker used.
    virtual void done(unsigned worker) noexcept = 0;

protected:
    ~RunSweeper() = default;
};

class SweepTeam {
public:
    SweepTeam(RunSweeper& sweeper, const RunTree& tree, unsigned workers);
    SweepTeam(const SweepTeam&) = delete;
    SweepTeam& operator=(const SweepTeam&) = delete;

    // Sweeps every run, one thread per worker, the calling thread among them.
    void run() noexcept;

    // Subtrees of at most this much work are swept whole, by one worker in the
    // runs' order.
    static double grain(const RunTree& tree, unsigned workers);

    // fn(i, w) for i = 0 … count − 1 on the calling worker (`worker`) and whichever
    // are idle, w the worker that makes the call; returns once every piece is done.
    // fn must not throw.
    template <class Fn>
    void share(std::uint64_t count, unsigned worker, Fn& fn) {
        Share s([](void* f, std::uint64_t i, unsigned w) { (*static_cast<Fn*>(f))(i, w); }, &fn, count);
        shareOut(s, worker);
    }

private:
    struct Share {
        Share(void (*c)(void*, std::uint64_t, unsigned), void* f, std::uint64_t n) : call(c), fn(f), count(n) {}
        void (*call)(void*, std::uint64_t, unsigned);
        void* fn;
        std::uint64_t count;
        std::atomic<std::uint64_t> next{0};
        // Workers inside it besides its owner: each joins under the lock and leaves
        // without it, the owner spinning on the count once no piece is left.
        std::atomic<unsigned> helpers{0};
        Share* older = nullptr;
    };

    void work(unsigned worker);
    void announce();  // under the lock
    bool anythingToDo() const;  // under the lock
    void sweepFrom(std::uint64_t run, unsigned worker);
    void finished(std::uint64_t runs);
    void shareOut(Share& s, unsigned worker);
    Share* openShare() const;  // under the lock
    static std::uint64_t takePieces(Share& s, unsigned worker);

    RunSweeper& sweeper_;
    const RunTree& tree_;
    const unsigned workers_;
    const double grain_;

    // Workers that have come to work, and how many run: each waits for all of them
    // before the first run, so that every one is awake when the first runs queue.
    std::atomic<unsigned> arrived_{0};
    std::atomic<unsigned> running_{0};
    // Counts every change of the queue, the shares and the runs left: an idle
    // worker watches it a little while before it sleeps.
    std::atomic<std::uint64_t> changes_{0};

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> queue_;  // each run queued at most once
    std::uint64_t head_ = 0, tail_ = 0;
    std::uint64_t runsLeft_;
    Share* shares_ = nullptr;  // newest first
};

// fn(i, w) for i < count, on `worker` or (shared with the team's idle workers
// when there is one) on the worker w that takes piece i.
template <class Fn>
void forWorkerPieces(SweepTeam* team, std::uint64_t count, unsigned worker, Fn fn) {
    if (team && count > 1) {
        team->share(count, worker, fn);
    } else {
        for (std::uint64_t i = 0; i < count; ++i) fn(i, worker);
    }
}

// fn(i) for i < count: shared with the team's idle workers when there is one.
template <class Fn>
void forPieces(SweepTeam* team, std::uint64_t count, Fn fn) {
    forWorkerPieces(team, count, 0, [&fn](std::uint64_t i, unsigned) { fn(i); });
}

}  // namespace pelkrand
