// CHOLMOD opens OpenMP regions of four threads of its own, whatever the process's
// OpenMP setting. Beside OpenBLAS's threads on a few cores both pools spin: on 4
// or 5 cores a factorisation took 25 s instead of 0.9 s. While a guard lives, the
// regions that the calling thread opens run on that thread alone. Their loops
// share no sum, so the factor keeps its bits; the setting is the calling thread's
// own and comes back when the guard goes.
#pragma once

#include <omp.h>

namespace pelkrand::python {

class CholmodOnItsCallersThread {
public:
    CholmodOnItsCallersThread() : levels_(omp_get_max_active_levels()) { omp_set_max_active_levels(0); }
    ~CholmodOnItsCallersThread() { omp_set_max_active_levels(levels_); }
    CholmodOnItsCallersThread(const CholmodOnItsCallersThread&) = delete;
    CholmodOnItsCallersThread& operator=(const CholmodOnItsCallersThread&) = delete;

    // Nested levels of OpenMP regions with more than one thread, now.
    static int activeLevelsAllowed() { return omp_get_max_active_levels(); }

private:
    int levels_;
};

}  // namespace pelkrand::python
