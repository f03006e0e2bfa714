// What the front ends hand to the layer: the factor in either form and A's
// pattern, borrowed; and the module's failures as the layer reports them.
// Platform-free; standard headers only.
#pragma once

#include "selected_inverse.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace pelkrand {

// L in lower form, borrowed from the caller: CSC with n + 1 column starts, each
// column's rows ascending from its diagonal; row k of L is row perm[k] of A.
// Index is std::int32_t, std::uint32_t, std::int64_t or std::uint64_t; the
// arrays are read during the constructor of FactorInverse only, unless the
// caller keeps them.
template <class Index>
struct PermutedFactor {
    std::uint64_t n = 0;
    const Index* colStarts = nullptr;
    const Index* rows = nullptr;
    const double* values = nullptr;
    const Index* perm = nullptr;
    // The caller keeps the arrays, unchanged, until FactorInverse::write has
    // returned: the whole pattern then reads 64-bit indices where they lie and
    // copies only the values.
    bool keptUntilWrite = false;
};

// L as a supernodal Cholesky factorisation holds it (CHOLMOD's layout), borrowed
// from the caller: supernode s has the columns super[s] … super[s + 1] − 1 and the
// rows s[pi[s]] … s[pi[s + 1] − 1], ascending, its own columns first; its values
// are dense column-major from x[px[s]], as many rows as it has, the part on and
// below the diagonal read; or (packed) only those parts, one column after the
// other. Row k of L is row perm[k] of A. A relaxed amalgamation
// makes the supernodes' pattern hold positions outside the fill of P·A·Pᵀ, ±0
// there: see sameBitsAsOnFill. Index as for PermutedFactor; the arrays are read
// during the constructor only.
template <class Index>
struct SupernodalFactor {
    std::uint64_t n = 0;
    std::uint64_t supernodes = 0;
    const Index* super = nullptr;  // supernodes + 1 of each
    const Index* pi = nullptr;
    const Index* px = nullptr;
    const Index* s = nullptr;
    const double* x = nullptr;
    const Index* perm = nullptr;
    bool packed = false;
    // The caller lets the call overwrite x (with ℓ = L(r, j) / L(j, j) below each
    // diagonal), so that the sweep needs no copy of it.
    bool overwritable = false;
};

// A pattern in A's order, borrowed: n + 1 column starts from 0, rows ascending in
// each column, either triangle or both. Index as for PermutedFactor.
template <class Index>
struct HostPattern {
    const Index* colStarts = nullptr;
    const Index* rows = nullptr;
};

// The positions of A that a factorisation read: those of a host pattern in one
// triangle (the other's stored positions are not read), or in both.
enum class Triangle { kLower, kUpper, kBoth };
template <class Index>
struct FactoredPattern {
    HostPattern<Index> stored;
    Triangle triangle = Triangle::kBoth;
};

// The module's message for a result larger than this system can index.
inline constexpr char kTooLargeMessage[] = "The selected inverse is too large for this system.";

// f(), its failures reported as the module reports them: InversionError and
// std::bad_alloc as they are, std::length_error as kTooLargeMessage, anything
// else as an internal failure. For a host that calls the kernel directly.
template <class F>
decltype(auto) withModuleFailures(F&& f) {
    try {
        return f();
    } catch (const InversionError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::length_error&) {
        throw InversionError(kTooLargeMessage);
    } catch (...) {
        throw InversionError("Internal failure in the selected inversion.");
    }
}

}  // namespace pelkrand
