// Small arguments shared by the gateway tests.
#pragma once

#include "host.h"

#include <ostream>
#include <utility>
#include <vector>

namespace standin {

inline void PrintTo(ErrorMode mode, std::ostream* os) {
    *os << (mode == ErrorMode::Throw ? "unwinding" : "long jump");
}

}  // namespace standin

namespace host {

inline void PrintTo(Ending ending, std::ostream* os) {
    *os << nameOf(ending);
}

// L of A = L·Lᵀ, lower bidiagonal: 2 on the diagonal, 1 below it.
inline CscMatrix lowerFactor(std::uint64_t n = 3) {
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < n; ++j) {
        entries.push_back({j, j, 2.0});
        if (j + 1 < n) entries.push_back({j + 1, j, 1.0});
    }
    return pelkrand::test::cscFromTriplets(n, std::move(entries));
}

// The same factor in upper form, Lᵀ.
inline CscMatrix upperFactor(std::uint64_t n = 3) {
    return pelkrand::test::transpose(lowerFactor(n));
}

// The empty matrix [] as MATLAB passes it: full and 0 × 0.
inline Array noV() {
    return full(0, 0, {});
}

template <typename... A>
std::vector<Array> arrays(A&&... a) {
    std::vector<Array> list;
    (list.push_back(std::forward<A>(a)), ...);
    return list;
}

inline std::vector<const mxArray*> handles(const std::vector<Array>& list) {
    std::vector<const mxArray*> out;
    for (const Array& a : list) out.push_back(a.get());
    return out;
}

}  // namespace host
