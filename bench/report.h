// Result rows of the benchmark, printed as a table and written as JSON.
#pragma once

#include "machine_limits.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct Row {
    std::string problem;
    std::string ordering;
    std::int64_t n = 0;
    std::int64_t nnzL = 0;
    std::int64_t nnzResult = 0;
    double multiplyAdds = 0.0;     // Σⱼ cⱼ(cⱼ + 1)
    unsigned threads = 1;          // the kernel's
    double seconds = 0.0;          // median of the layer's call, Σ in A's order
    double sweepSeconds = 0.0;     // median of the kernel's sweep alone (computeSelectedInverseArrays)
    double speedup = 1.0;          // over the same problem's row with one thread
    double cholmodSeconds = 0.0;   // median of CHOLMOD's supernodal numeric factorisation
    double cholmodBestSeconds = 0.0;  // the same, best over the BLAS thread counts tried
    int cholmodBestThreads = 1;
    double memoryRatio = 0.0;      // peak working bytes of the layer's call / (16 · nnzResult)
    double residual = 0.0;         // max |(P·A·Pᵀ·Σ)(i, i) − 1|

    double rate() const { return multiplyAdds / sweepSeconds; }  // the sweep's
    double ratio() const { return seconds / cholmodSeconds; }
    double bestRatio() const { return seconds / cholmodBestSeconds; }
};

void printTable(const std::vector<Row>& rows, const MachineLimits& limits);

// One line per row: threads, time, speedup over one thread, and the ratios to
// CHOLMOD's factorisation on one BLAS thread and at its best.
void printThreadTable(const std::vector<Row>& rows);

// What the run's header line shows: the libraries and the thread settings they
// were loaded with (the environment's OMP_NUM_THREADS and OPENBLAS_NUM_THREADS,
// empty when unset), and the cores this process may run on.
struct RunInfo {
    std::string host;
    unsigned cores = 0;
    std::string blas;
    std::string cholmod;
    bool metis = false;
    std::string ompThreads;
    std::string openblasThreads;
};

void writeJson(const std::string& path, const std::vector<Row>& rows,
               const MachineLimits& limits, const RunInfo& info);

}  // namespace bench
