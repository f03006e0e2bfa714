// A benchmark problem ordered and factored by CHOLMOD: the simplicial lower factor
// L of P·A·Pᵀ with its fill, handed to the kernel, and the time of CHOLMOD's own
// supernodal numeric factorisation with the same ordering.
#pragma once

#include "problems.h"
#include "timing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Ordering { kAmd, kMetis };

const char* orderingName(Ordering ordering);

// "major.minor.patch" of the CHOLMOD headers built against.
std::string cholmodVersion();

// True when this CHOLMOD was built with METIS (its partition module).
bool cholmodHasMetis();

struct FactoredProblem {
    std::int64_t n = 0;
    std::vector<std::uint64_t> jc, ir;  // L, lower CSC, rows ascending
    std::vector<double> pr;
    std::vector<std::int64_t> perm;     // row i of L is row perm[i] of A
    double supernodalFactorSeconds = 0.0;  // with the BLAS on one thread
    double supernodalFlops = 0.0;       // CHOLMOD's count for the factorisation
    // The fastest of the factorisations timed with the BLAS on each of
    // blasThreads, and that count.
    double bestFactorSeconds = 0.0;
    int bestBlasThreads = 1;
};

// Sets OpenBLAS's thread count when OpenBLAS is the BLAS loaded; false otherwise.
bool setBlasThreads(int threads);

// Orders A by the given method (forced, no fallback), times the supernodal numeric
// factorisation with the BLAS on one thread and on each of blasThreads, and
// computes the simplicial factor with the same permutation. The BLAS is left on
// one thread. Throws std::runtime_error when CHOLMOD fails.
FactoredProblem factorWithCholmod(const SymmetricMatrix& A, Ordering ordering,
                                  const TimingPolicy& policy,
                                  const std::vector<int>& blasThreads = {});

}  // namespace bench
