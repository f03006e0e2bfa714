// Seconds spent in each stage of one call, for the benchmark, and the OpenMP
// levels CHOLMOD's regions were allowed, for the tests.
#pragma once

#include <chrono>

namespace pelkrand::python {

struct StageTimes {
    double symmetry = 0, analyze = 0, factorize = 0, kernel = 0, permute = 0;
    int openmpLevels = -1;
};

class Stopwatch {
public:
    // Seconds since the last lap, or since the watch was made.
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace pelkrand::python
