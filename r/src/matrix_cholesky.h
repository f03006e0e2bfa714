// P·A·Pᵀ = L·Lᵀ by the CHOLMOD that the Matrix package bundles, for the binding.
// No R or CHOLMOD header is needed to use it.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace rpelkrand {

// The upper triangle of a symmetric matrix in compressed columns, as a dsCMatrix
// with uplo "U" stores it (rows ascending, int indices). Borrowed.
struct UpperTriangle {
    int n = 0;
    const int* p = nullptr;
    const int* i = nullptr;
    const double* x = nullptr;
};

enum class Ordering { kAmd, kNatural };

// The factorisation stopped at a nonpositive pivot. Columns count from 1.
class NotPositiveDefinite : public std::runtime_error {
public:
    NotPositiveDefinite(const std::string& message, int permutedColumn, int column)
        : std::runtime_error(message), permutedColumn(permutedColumn), column(column) {}
    int permutedColumn;  // in the ordered matrix
    int column;          // in A
};

// L in lower compressed columns, packed, diagonal first in each column, rows
// ascending, on the pattern of the fill of P·A·Pᵀ; row k of L is row perm[k] of A
// (from 0). The same factor, bit for bit, as Matrix's
// Cholesky(A, perm = TRUE, LDL = FALSE, super = FALSE) (perm = FALSE: natural).
class MatrixCholesky {
public:
    // Throws NotPositiveDefinite, std::bad_alloc, or std::runtime_error for any
    // other failure of CHOLMOD's.
    MatrixCholesky(const UpperTriangle& A, Ordering ordering);
    ~MatrixCholesky();
    MatrixCholesky(const MatrixCholesky&) = delete;
    MatrixCholesky& operator=(const MatrixCholesky&) = delete;

    int n() const;
    const int* p() const;
    const int* i() const;
    const double* x() const;
    const int* perm() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace rpelkrand
