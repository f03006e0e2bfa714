// Grid Laplacians ordered by nested dissection and factored by CHOLMOD, for the
// scale run: the lower factor L of P·A·Pᵀ with its fill, in 64-bit CSC.
#pragma once

#include <cholmod.h>

#include <cstdint>
#include <string>
#include <vector>

namespace scale {

// A kx × ky × kz grid (kz = 1 for a 2D grid) with the 5- or 7-point Laplacian and
// Dirichlet boundary: A = 2·d·I − adjacency, symmetric positive definite.
struct Grid {
    std::int64_t kx = 1, ky = 1, kz = 1;
    std::int64_t nodes() const { return kx * ky * kz; }
    std::string name() const;
};

enum class Ordering { kNestedDissection, kMetis, kAmd };

// One CHOLMOD session (64-bit indices), finished on every exit.
class Cholmod {
public:
    Cholmod();
    ~Cholmod();
    Cholmod(const Cholmod&) = delete;
    Cholmod& operator=(const Cholmod&) = delete;
    cholmod_common* get() { return &common_; }
    void check(const char* what) const;

private:
    cholmod_common common_;
};

// The lower triangle of A, stype −1.
cholmod_sparse* gridLaplacian(const Grid& grid, Cholmod& cm);

// Geometric nested dissection: each box is split across its longest side by a
// one-node-thick plane, both halves ordered first, the plane last.
std::vector<SuiteSparse_long> nestedDissection(const Grid& grid);

struct FactorTimes {
    double ordering = 0.0;  // seconds
    double factorization = 0.0;
};

// The simplicial, packed LL factor of P·A·Pᵀ, rows ascending in every column.
cholmod_factor* factorGrid(cholmod_sparse* A, const Grid& grid, Ordering ordering, Cholmod& cm,
                           FactorTimes& times);

}  // namespace scale
