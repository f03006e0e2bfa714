// Selected inverse of the n × n second-difference matrix A = tridiag(−1, 2, −1),
// whose inverse is known in closed form: A⁻¹(i, j) = min(i, j)·(n + 1 − max(i, j)) / (n + 1)
// with 1-based i, j. The factor L of A is lower bidiagonal, so its pattern holds its
// own fill and every returned entry is exact to rounding.
#include "selected_inverse.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

int main() {
    const std::uint64_t n = 8;

    // Cholesky of the second-difference matrix: d_j² = 2 − e_{j−1}², e_j = −1 / d_j.
    std::vector<std::uint64_t> jc{0}, ir;
    std::vector<double> pr;
    double below = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) {
        const double d = std::sqrt(2.0 - below * below);
        ir.push_back(j);
        pr.push_back(d);
        if (j + 1 < n) {
            below = -1.0 / d;
            ir.push_back(j + 1);
            pr.push_back(below);
        }
        jc.push_back(ir.size());
    }
    const pelkrand::CscView L{n, n, jc.data(), ir.data(), pr.data()};

    // S = L: the inverse on the tridiagonal pattern and its mirror.
    const pelkrand::SparseColumns sigma = pelkrand::computeSelectedInverse(L, L, nullptr);

    std::printf("Selected inverse of tridiag(-1, 2, -1), n = %llu: %llu stored entries\n",
                static_cast<unsigned long long>(n),
                static_cast<unsigned long long>(sigma.entries.size()));
    std::printf("%4s %4s %22s %22s %10s\n", "row", "col", "computed", "exact", "rel. err");
    double worst = 0.0;
    for (std::uint64_t j = 0; j < n; ++j) {
        for (const pelkrand::ColumnEntry* e = sigma.begin(j); e != sigma.end(j); ++e) {
            const double i1 = static_cast<double>(e->row + 1), j1 = static_cast<double>(j + 1);
            const double exact = std::fmin(i1, j1) * (static_cast<double>(n) + 1 - std::fmax(i1, j1)) /
                                 (static_cast<double>(n) + 1);
            const double err = std::fabs(e->value - exact) / std::fabs(exact);
            worst = std::fmax(worst, err);
            if (e->row >= j) {
                std::printf("%4llu %4llu %22.17g %22.17g %10.2e\n",
                            static_cast<unsigned long long>(e->row),
                            static_cast<unsigned long long>(j), e->value, exact, err);
            }
        }
    }
    std::printf("largest relative error over all %llu entries: %.2e\n",
                static_cast<unsigned long long>(sigma.entries.size()), worst);
    return worst < 1e-13 ? 0 : 1;
}
