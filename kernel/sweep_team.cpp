// The sweep team: its queue of runs, the workers' loop and the shares of big blocks.
#include "exact_arithmetic.h"
#include "sweep_team.h"

#include "parallel.h"

#include <chrono>
#include <thread>

namespace pelkrand {

double SweepTeam::grain(const RunTree& tree, unsigned workers) {
    double total = 0.0;
    for (std::uint64_t i = 0; i < tree.runs.size(); ++i)
        if (tree.parent[i] == kNone) total += tree.subtreeWork[i];
    // Pieces small enough that every worker gets many, large enough that the queue
    // is seldom touched.
    return total / (16.0 * static_cast<double>(workers));
}

SweepTeam::SweepTeam(RunSweeper& sweeper, const RunTree& tree, unsigned workers)
    : sweeper_(sweeper), tree_(tree), workers_(workers), grain_(grain(tree, workers)),
      runsLeft_(tree.runs.size()) {
    // Allocated before any thread starts: the sweep itself allocates nothing.
    // Run 0, the root holding the last column, is worker 0's; the others queue.
    queue_.resize(tree.runs.size());
    for (std::uint64_t i = 1; i < tree.runs.size(); ++i)
        if (tree.parent[i] == kNone) queue_[tail_++] = i;
}

void SweepTeam::run() noexcept {
    if (tree_.runs.empty()) return;
    runWorkers(
        workers_, [this](unsigned worker) { work(worker); },
        [this](unsigned running) { running_ = running; });
}

void SweepTeam::announce() {
    changes_.fetch_add(1, std::memory_order_release);
    changed_.notify_all();
}

bool SweepTeam::anythingToDo() const { return openShare() || head_ < tail_ || runsLeft_ == 0; }

// How long an idle worker watches for work before it sleeps: about the time of a
// small run, far less than a thread takes to wake.
constexpr std::chrono::microseconds kWatch{500};

void SweepTeam::work(unsigned worker) {
    arrived_.fetch_add(1);
    while (running_.load() == 0 || arrived_.load() < running_.load()) std::this_thread::yield();
    if (worker == 0) sweepFrom(0, 0);
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (!anythingToDo()) {
            const std::uint64_t seen = changes_.load(std::memory_order_acquire);
            hold.unlock();
            const auto until = std::chrono::steady_clock::now() + kWatch;
            while (changes_.load(std::memory_order_acquire) == seen &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            hold.lock();
        }
        changed_.wait(hold, [this] { return anythingToDo(); });
        if (Share* s = openShare()) {
            s->helpers.fetch_add(1, std::memory_order_relaxed);
            hold.unlock();
            sweeper_.tally(worker).shares += takePieces(*s, worker);
            s->helpers.fetch_sub(1, std::memory_order_release);  // s may be gone after this
            hold.lock();
        } else if (head_ < tail_) {
            const std::uint64_t run = queue_[head_++];
            hold.unlock();
            sweepFrom(run, worker);
            hold.lock();
        } else {
            hold.unlock();
            sweeper_.done(worker);
            return;
        }
    }
}

// The run and then its first child, and so on down; the other children queued.
void SweepTeam::sweepFrom(std::uint64_t run, unsigned worker) {
    for (;;) {
        if (tree_.subtreeWork[run] <= grain_) {
            const std::uint64_t end = run + tree_.subtreeRuns[run];
            for (std::uint64_t i = run; i < end; ++i) sweeper_.sweep(tree_.runs[i], worker, this);
            finished(tree_.subtreeRuns[run]);
            return;
        }
        sweeper_.sweep(tree_.runs[run], worker, this);
        const std::uint64_t first = tree_.childStart[run], end = tree_.childStart[run + 1];
        if (end > first + 1) {
            std::lock_guard<std::mutex> hold(lock_);
            for (std::uint64_t c = first + 1; c < end; ++c) queue_[tail_++] = tree_.children[c];
            announce();
        }
        finished(1);
        if (first == end) return;
        run = tree_.children[first];
    }
}

void SweepTeam::finished(std::uint64_t runs) {
    std::lock_guard<std::mutex> hold(lock_);
    runsLeft_ -= runs;
    if (runsLeft_ == 0) announce();
}

SweepTeam::Share* SweepTeam::openShare() const {
    for (Share* s = shares_; s; s = s->older)
        if (s->next.load(std::memory_order_relaxed) < s->count) return s;
    return nullptr;
}

std::uint64_t SweepTeam::takePieces(Share& s, unsigned worker) {
    std::uint64_t taken = 0;
    for (std::uint64_t i; (i = s.next.fetch_add(1)) < s.count; ++taken) s.call(s.fn, i, worker);
    return taken;
}

void SweepTeam::shareOut(Share& s, unsigned worker) {
    std::unique_lock<std::mutex> hold(lock_);
    s.older = shares_;
    shares_ = &s;
    announce();
    hold.unlock();
    takePieces(s, worker);
    hold.lock();
    // Every piece is taken: unlink, so that no helper joins any more, then wait for
    // those still inside, whose last pieces are running.
    Share** link = &shares_;
    while (*link != &s) link = &(*link)->older;
    *link = s.older;
    hold.unlock();
    while (s.helpers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace pelkrand
