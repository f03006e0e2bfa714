// Dense reference arithmetic for tests: Cholesky factors, the symbolic structure of
// a factor, and inverses computed in long double as an oracle independent of any
// sparse recursion.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace pelkrand::test {

// Square n × n matrix, row-major.
template <class T>
struct Dense {
    std::uint64_t n = 0;
    std::vector<T> a;

    explicit Dense(std::uint64_t size = 0) : n(size), a(size * size, T(0)) {}
    T& operator()(std::uint64_t r, std::uint64_t c) { return a[r * n + c]; }
    const T& operator()(std::uint64_t r, std::uint64_t c) const { return a[r * n + c]; }
};

template <class To, class From>
Dense<To> convert(const Dense<From>& m) {
    Dense<To> out(m.n);
    for (std::size_t k = 0; k < m.a.size(); ++k) out.a[k] = static_cast<To>(m.a[k]);
    return out;
}

template <class T>
Dense<T> multiply(const Dense<T>& x, const Dense<T>& y) {
    Dense<T> out(x.n);
    for (std::uint64_t i = 0; i < x.n; ++i) {
        for (std::uint64_t k = 0; k < x.n; ++k) {
            const T xik = x(i, k);
            if (xik == T(0)) continue;
            for (std::uint64_t j = 0; j < x.n; ++j) out(i, j) += xik * y(k, j);
        }
    }
    return out;
}

template <class T>
Dense<T> transposed(const Dense<T>& m) {
    Dense<T> out(m.n);
    for (std::uint64_t i = 0; i < m.n; ++i) {
        for (std::uint64_t j = 0; j < m.n; ++j) out(j, i) = m(i, j);
    }
    return out;
}

// The block of rows and columns first … first + size − 1.
template <class T>
Dense<T> block(const Dense<T>& m, std::uint64_t rowFirst, std::uint64_t colFirst,
               std::uint64_t size) {
    Dense<T> out(size);
    for (std::uint64_t i = 0; i < size; ++i) {
        for (std::uint64_t j = 0; j < size; ++j) out(i, j) = m(rowFirst + i, colFirst + j);
    }
    return out;
}

template <class T>
T normInf(const Dense<T>& m) {
    T best = 0;
    for (std::uint64_t i = 0; i < m.n; ++i) {
        T row = 0;
        for (std::uint64_t j = 0; j < m.n; ++j) row += std::abs(m(i, j));
        best = std::max(best, row);
    }
    return best;
}

// Lower L with A = L·Lᵀ, computed in T. Throws when A is not positive definite.
template <class T>
Dense<T> choleskyLower(const Dense<T>& A) {
    Dense<T> L(A.n);
    for (std::uint64_t j = 0; j < A.n; ++j) {
        T d = A(j, j);
        for (std::uint64_t k = 0; k < j; ++k) d -= L(j, k) * L(j, k);
        if (!(d > T(0))) throw std::domain_error("matrix is not positive definite");
        L(j, j) = std::sqrt(d);
        for (std::uint64_t i = j + 1; i < A.n; ++i) {
            T s = A(i, j);
            for (std::uint64_t k = 0; k < j; ++k) s -= L(i, k) * L(j, k);
            L(i, j) = s / L(j, j);
        }
    }
    return L;
}

// L⁻¹ in long double by forward substitution, with L's entries taken as exact.
template <class T>
Dense<long double> lowerInverse(const Dense<T>& L) {
    const std::uint64_t n = L.n;
    Dense<long double> X(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        X(j, j) = 1.0L / static_cast<long double>(L(j, j));
        for (std::uint64_t i = j + 1; i < n; ++i) {
            long double s = 0;
            for (std::uint64_t k = j; k < i; ++k) s += static_cast<long double>(L(i, k)) * X(k, j);
            X(i, j) = -s / static_cast<long double>(L(i, i));
        }
    }
    return X;
}

// Σ = (L·Lᵀ)⁻¹ = L⁻ᵀ·L⁻¹ in long double, with L's entries taken as exact.
template <class T>
Dense<long double> inverseFromLowerFactor(const Dense<T>& L) {
    const std::uint64_t n = L.n;
    const Dense<long double> X = lowerInverse(L);
    Dense<long double> sigma(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        for (std::uint64_t j = 0; j <= i; ++j) {
            long double s = 0;
            for (std::uint64_t k = i; k < n; ++k) s += X(k, i) * X(k, j);
            sigma(i, j) = sigma(j, i) = s;
        }
    }
    return sigma;
}

// Skeel's condition number ‖ |M⁻¹| · |M| ‖∞, given M and its inverse. Unlike the
// normwise condition it does not grow under diagonal scaling of M.
inline long double skeelCondition(const Dense<long double>& M, const Dense<long double>& inverse) {
    Dense<long double> absM = M, absInverse = inverse;
    for (long double& x : absM.a) x = std::abs(x);
    for (long double& x : absInverse.a) x = std::abs(x);
    return normInf(multiply(absInverse, absM));
}

inline Dense<long double> inverseSpd(const Dense<long double>& A) {
    return inverseFromLowerFactor(choleskyLower(A));
}

// L·Lᵀ in long double: the matrix whose inverse the kernel computes from L.
template <class T>
Dense<long double> lowerTimesTranspose(const Dense<T>& L) {
    const Dense<long double> l = convert<long double>(L);
    return multiply(l, transposed(l));
}

// Structure of the Cholesky factor of a matrix with A's pattern, fill included:
// (i, j) with i ≥ j belongs to it when A(i, j) ≠ 0 or some k < j has both (i, k)
// and (j, k) in it. Entries outside it are exactly zero in any computed factor.
template <class T>
Dense<char> factorStructure(const Dense<T>& A) {
    const std::uint64_t n = A.n;
    Dense<char> s(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t i = j; i < n; ++i) s(i, j) = A(i, j) != T(0) || i == j;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        for (std::uint64_t j = k + 1; j < n; ++j) {
            if (!s(j, k)) continue;
            for (std::uint64_t i = j + 1; i < n; ++i) {
                if (s(i, k)) s(i, j) = 1;
            }
        }
    }
    return s;
}

}  // namespace pelkrand::test
