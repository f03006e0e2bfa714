// Symmetric positive-definite test matrices for the benchmark, stored as their
// lower triangle in compressed-sparse-column form with 0-based indices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct SymmetricMatrix {
    std::int64_t n = 0;
    std::vector<std::int64_t> colStart;  // n + 1 starts
    std::vector<std::int64_t> row;       // ascending within each column, row >= column
    std::vector<double> value;
};

// 5-point Laplacian of a side × side grid with Dirichlet boundary (4 on the diagonal).
SymmetricMatrix laplacian2d(std::int64_t side);

// 7-point Laplacian of a side³ grid with Dirichlet boundary (6 on the diagonal).
SymmetricMatrix laplacian3d(std::int64_t side);

// SPDE-style precision A = (κ²I + G)ᵀ(κ²I + G), G the graph Laplacian of the
// side × side grid: a 13-point stencil.
SymmetricMatrix spdePrecision2d(std::int64_t side, double kappaSquared);

// A Matrix Market file holding a symmetric matrix (real or pattern). A pattern file
// becomes its graph Laplacian plus the identity. Throws std::runtime_error.
SymmetricMatrix readMatrixMarket(const std::string& path);

}  // namespace bench
