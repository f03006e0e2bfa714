// Timing discipline shared by every measurement of the benchmark: one warm-up run,
// then repeated runs until both a minimum count and a minimum total time are
// reached (or a maximum count), reporting the median.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

struct TimingPolicy {
    int minRuns = 5;
    int maxRuns = 31;
    double minTotalSeconds = 1.0;
    // A warm-up slower than this already is a steady measurement: it counts as a
    // run, and only minRunsWhenSlow runs are made in total.
    double slowRunSeconds = 2.0;
    int minRunsWhenSlow = 3;
};

// The median of run()'s times; after(), untimed, follows each run (freeing what a
// host would keep, such as a result it returns).
template <class Fn, class After>
double medianSeconds(const TimingPolicy& policy, Fn&& run, After&& after) {
    using Clock = std::chrono::steady_clock;
    auto timeOnce = [&] {
        const auto t0 = Clock::now();
        run();
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        after();
        return seconds;
    };
    std::vector<double> samples;
    const double warmUp = timeOnce();
    int wanted = policy.minRuns;
    if (warmUp > policy.slowRunSeconds) {
        samples.push_back(warmUp);
        wanted = policy.minRunsWhenSlow;
    }
    double total = 0.0;
    while (static_cast<int>(samples.size()) < policy.maxRuns &&
           (static_cast<int>(samples.size()) < wanted || total < policy.minTotalSeconds)) {
        samples.push_back(timeOnce());
        total += samples.back();
    }
    std::sort(samples.begin(), samples.end());
    const std::size_t k = samples.size();
    return k % 2 ? samples[k / 2] : 0.5 * (samples[k / 2 - 1] + samples[k / 2]);
}

template <class Fn>
double medianSeconds(const TimingPolicy& policy, Fn&& run) {
    return medianSeconds(policy, run, [] {});
}

}  // namespace bench
