// Generated SPD matrices, their factors on chosen patterns, and the oracle
// comparison shared by the kernel tests.
#pragma once

#include "selected_inverse.h"
#include "support/csc_fixture.h"
#include "support/dense_reference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace pelkrand::test {

// Uniform in [lo, hi) from 53 random bits: the fixtures do not depend on how a
// standard library implements its distributions.
inline double uniform(std::mt19937_64& g, double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(g() >> 11) * 0x1.0p-53;
}

// Symmetric and strictly diagonally dominant with a positive diagonal, hence SPD,
// then scaled as D·A·D with D in [0.25, 4] so that magnitudes vary. Each (i, j),
// i > j, is stored with probability `density`; (n−1, n−2) always, so that the
// factor's last row holds two entries and the upper form can be taken.
inline Dense<double> randomSpd(std::uint64_t n, double density, std::uint64_t seed) {
    std::mt19937_64 g(seed);
    Dense<double> A(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < i; ++j) {
            const bool stored = uniform(g, 0.0, 1.0) < density || (i == n - 1 && j + 2 == n);
            if (stored) A(i, j) = A(j, i) = uniform(g, -1.0, 1.0);
        }
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        double offDiagonal = 0.0;
        for (std::uint64_t j = 0; j < n; ++j) offDiagonal += j == i ? 0.0 : std::abs(A(i, j));
        A(i, i) = offDiagonal + uniform(g, 0.05, 1.0);
    }
    std::vector<double> d(n);
    for (double& x : d) x = uniform(g, 0.25, 4.0);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j < n; ++j) A(i, j) *= d[i] * d[j];
    }
    return A;
}

// A in its lower triangle, as read from tests/data, made dense.
inline Dense<double> denseSymmetric(std::uint64_t n, const std::vector<Triplet>& lower) {
    Dense<double> A(n);
    for (const Triplet& e : lower) A(e.row, e.col) = A(e.col, e.row) = e.value;
    return A;
}

// L stored at exactly the positions of `structure` (lower triangle, diagonal
// included), zeros of L there included.
inline CscMatrix lowerOnStructure(const Dense<double>& L, const Dense<char>& structure) {
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < L.n; ++j) {
        for (std::uint64_t i = j; i < L.n; ++i) {
            if (structure(i, j)) entries.push_back({i, j, L(i, j)});
        }
    }
    return cscFromTriplets(L.n, std::move(entries));
}

enum class Pattern {
    kFactorStructure,  // the factor's structure, fill included
    kFullTriangle,     // every position of the lower triangle
    kMatrixOnly,       // A's own lower pattern: not closed under fill
};

// Lower triangular S of the chosen pattern. Its values are NaN: the kernel must
// never read them.
inline CscMatrix lowerPattern(Pattern kind, const Dense<double>& A, const Dense<char>& structure) {
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < A.n; ++j) {
        for (std::uint64_t i = j; i < A.n; ++i) {
            const bool in = kind == Pattern::kFullTriangle    ? true
                            : kind == Pattern::kFactorStructure ? structure(i, j) != 0
                                                                : (i == j || A(i, j) != 0.0);
            if (in) entries.push_back({i, j, std::numeric_limits<double>::quiet_NaN()});
        }
    }
    return cscFromTriplets(A.n, std::move(entries));
}

// A's Cholesky factor L, given as R in lower form on L's structure, with S of the
// chosen pattern.
struct FactorProblem {
    Dense<double> L;
    CscMatrix R;
    CscMatrix S;
};

inline FactorProblem factorProblem(const Dense<double>& A, Pattern kind) {
    Dense<double> L = choleskyLower(A);
    const Dense<char> structure = factorStructure(A);
    CscMatrix R = lowerOnStructure(L, structure);
    CscMatrix S = lowerPattern(kind, A, structure);
    return {std::move(L), std::move(R), std::move(S)};
}

inline SparseColumns invert(const CscMatrix& R, const CscMatrix& S, const CscMatrix* V = nullptr) {
    const CscView v = V ? V->view() : CscView{};
    return computeSelectedInverse(R.view(), S.view(), V ? &v : nullptr);
}

// Skeel's condition of Lᵀ, the triangle that the backward sweep substitutes with.
inline long double sweepCondition(const Dense<double>& L) {
    return skeelCondition(transposed(convert<long double>(L)), transposed(lowerInverse(L)));
}

// Expects every stored entry (r, c) of `result` to match exact(r, c) within
//   |got − exact| ≤ 2 · n · ε · cond · sqrt(Σ(r, r) · Σ(c, c)).
// Why this bound: the sweep is a substitution with the unit triangle ℓᵀ, one
// column of Σ after another. Triangular substitution is componentwise backward
// stable (each entry of the triangle perturbed by at most n·ε relatively), so its
// forward error is at most about n·ε·cond(Lᵀ) times the solution, with Skeel's
// condition cond(T) = ‖ |T⁻¹|·|T| ‖∞, which ignores diagonal scaling (Higham,
// Accuracy and Stability of Numerical Algorithms, ch. 8). sqrt(Σ(r, r) · Σ(c, c))
// bounds |Σ(r, c)| and so gives each entry its scale; the factor 2 covers the
// rounding of ℓ and of 1 / L(j, j)². The largest error seen over these fixtures is
// about 1/6 of the bound (at n = 1 and 2, where it is a few ε), while a lost or
// wrong term exceeds it by orders of magnitude.
inline void expectMatchesOracle(const SparseColumns& result, const Dense<long double>& exact,
                                long double cond) {
    const std::uint64_t n = exact.n;
    const long double unit =
        2.0L * static_cast<long double>(n) * std::numeric_limits<double>::epsilon() * cond;
    int reported = 0;
    for (std::uint64_t c = 0; c < n; ++c) {
        for (const ColumnEntry* e = result.begin(c); e != result.end(c); ++e) {
            const std::uint64_t r = e->row;
            const long double bound = unit * std::sqrt(exact(r, r) * exact(c, c));
            const long double error = std::abs(static_cast<long double>(e->value) - exact(r, c));
            if (!(error <= bound) && reported++ < 5) {
                ADD_FAILURE() << "entry (" << r << ", " << c << "): got " << e->value << ", exact "
                              << static_cast<double>(exact(r, c)) << ", error "
                              << static_cast<double>(error) << " > bound "
                              << static_cast<double>(bound);
            }
        }
    }
}

}  // namespace pelkrand::test
