// P·A·Pᵀ = L·Lᵀ by the CHOLMOD that the Matrix package bundles, for the binding.
// No R or CHOLMOD header is needed to use it.
#pragma once

#include "factor_inverse.h"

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

// How the factor is made and held: by the supernodal factorisation, its
// supernodes as CHOLMOD leaves them (a relaxed amalgamation's zeros stored), or
// by the simplicial one, in lower compressed columns, packed, diagonal first in
// each column, rows ascending, on the pattern of the fill of P·A·Pᵀ.
enum class FactorForm { kSupernodal, kSimplicial };

// Row k of L is row perm[k] of A (from 0). The same factor, bit for bit, as
// Matrix's Cholesky(A, perm = TRUE, LDL = FALSE, super = TRUE or FALSE)
// (perm = FALSE: natural) with the same BLAS threads. The supernodal
// factorisation runs with R's BLAS, when that is OpenBLAS, on kFactorBlasThreads
// threads, the caller's count restored after it: the factor's last bits depend on
// the count, and OpenBLAS's default of one thread per core beside the kernel's
// own threads makes the factorisation many times slower on a few cores.
class MatrixAnalysis;

class MatrixCholesky {
public:
    static constexpr int kFactorBlasThreads = 4;

    // Throws NotPositiveDefinite, std::bad_alloc, or std::runtime_error for any
    // other failure of CHOLMOD's.
    MatrixCholesky(const UpperTriangle& A, Ordering ordering, FactorForm form = FactorForm::kSupernodal);
    // The supernodal factor of A on a kept analysis of its pattern, which the
    // caller has checked: the bits of the call above on the same A.
    MatrixCholesky(const UpperTriangle& A, const MatrixAnalysis& analysis);
    ~MatrixCholesky();
    MatrixCholesky(const MatrixCholesky&) = delete;
    MatrixCholesky& operator=(const MatrixCholesky&) = delete;

    // Borrowed from this object: of the simplicial form, or of the supernodal one,
    // its values not to be overwritten.
    pelkrand::PermutedFactor<int> simplicial() const;
    pelkrand::SupernodalFactor<int> supernodal() const;

private:
    friend class MatrixAnalysis;
    struct State;

    void factorize(const UpperTriangle& A, Ordering ordering, FactorForm form);

    std::unique_ptr<State> state_;
};

// CHOLMOD's ordering and supernodal symbolic analysis of A's pattern, kept for
// the factors of new values on it.
class MatrixAnalysis {
public:
    MatrixAnalysis(const UpperTriangle& A, Ordering ordering);
    ~MatrixAnalysis();
    MatrixAnalysis(const MatrixAnalysis&) = delete;
    MatrixAnalysis& operator=(const MatrixAnalysis&) = delete;

    Ordering ordering() const { return ordering_; }

private:
    friend class MatrixCholesky;
    Ordering ordering_;
    std::unique_ptr<MatrixCholesky::State> symbolic_;
};

// The thread count of R's BLAS when it is OpenBLAS, set for a scope and
// restored after it; nothing for another BLAS.
class BlasThreads {
public:
    explicit BlasThreads(int threads);
    ~BlasThreads();
    BlasThreads(const BlasThreads&) = delete;
    BlasThreads& operator=(const BlasThreads&) = delete;

    // The count in force now; 0 for a BLAS other than OpenBLAS.
    static int current();

private:
    int caller_ = 0;
};

}  // namespace rpelkrand
