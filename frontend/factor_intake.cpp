// Factor intake: the host's L (in lower CSC form or as supernodes) and perm checked
// and handed to the kernel as its 64-bit view.
#include "exact_arithmetic.h"
#include "steps.h"

#include <limits>
#include <type_traits>

namespace pelkrand {
namespace {

template <class Index>
bool inRange(Index value, std::uint64_t limit) {
    if constexpr (std::is_signed_v<Index>)
        if (value < 0) return false;
    return static_cast<std::uint64_t>(value) < limit;
}

// Column starts rise from 0, each column opens with its diagonal and its rows
// ascend strictly below n: the lower form the kernel recognises, well formed.
template <class Index>
bool isLowerFactor(const PermutedFactor<Index>& f) {
    if (f.colStarts[0] != 0) return false;
    for (std::uint64_t j = 0; j < f.n; ++j) {
        const Index lo = f.colStarts[j], hi = f.colStarts[j + 1];
        if (hi <= lo || static_cast<std::uint64_t>(f.rows[lo]) != j) return false;
        for (Index p = lo + 1; p < hi; ++p)
            if (!inRange(f.rows[p], f.n) || f.rows[p] <= f.rows[p - 1]) return false;
    }
    return true;
}

template <class Index>
std::vector<std::uint64_t> checkedPermutation(const Index* perm, std::uint64_t n) {
    std::vector<std::uint64_t> out(n);
    std::vector<bool> seen(n, false);
    for (std::uint64_t k = 0; k < n; ++k) {
        if (!inRange(perm[k], n) || seen[static_cast<std::uint64_t>(perm[k])])
            throw InversionError("The permutation does not hold each of 0, ..., n-1 once.");
        out[k] = static_cast<std::uint64_t>(perm[k]);
        seen[out[k]] = true;
    }
    return out;
}

}  // namespace

template <class Index>
KernelFactor kernelFactor(const PermutedFactor<Index>& factor, bool owned) {
    const std::uint64_t n = factor.n;
    if (n == 0) throw InversionError("The factor has no columns.");
    if (!isLowerFactor(factor)) {
        throw InversionError(
            "The factor is not in lower CSC form with each column's diagonal first and rows "
            "ascending.");
    }
    KernelFactor out;
    out.perm = checkedPermutation(factor.perm, n);
    const std::uint64_t count = static_cast<std::uint64_t>(factor.colStarts[n]);
    out.L = CscView{n, n, nullptr, nullptr, factor.values};
    if (owned) {
        out.values.assign(factor.values, factor.values + count);
        out.L.pr = out.values.data();
    }
    // Every index is nonnegative now, so a signed 64-bit one has the representation
    // of the unsigned one, through which C++ lets it be read ([basic.lval]).
    if constexpr (std::is_same_v<std::make_unsigned_t<Index>, std::uint64_t>) {
        if (!owned) {
            out.L.jc = reinterpret_cast<const std::uint64_t*>(factor.colStarts);
            out.L.ir = reinterpret_cast<const std::uint64_t*>(factor.rows);
            return out;
        }
    }
    out.colStarts.assign(factor.colStarts, factor.colStarts + n + 1);
    out.rows.assign(factor.rows, factor.rows + count);
    out.L.jc = out.colStarts.data();
    out.L.ir = out.rows.data();
    return out;
}

// The supernodes' arrays: the rows, rowStart[supernodes] of them, after the three
// arrays of starts.
template <class Index>
KernelSupernodes kernelSupernodes(const SupernodalFactor<Index>& factor) {
    const std::uint64_t n = factor.n, supernodes = factor.supernodes;
    if (n == 0) throw InversionError("The factor has no columns.");
    if (supernodes == 0 || supernodes > n)
        throw InversionError("The supernodes do not cover the factor's columns in order.");
    KernelSupernodes out;
    out.perm = checkedPermutation(factor.perm, n);
    out.L = SupernodalView{n, supernodes, nullptr, nullptr, nullptr, nullptr, factor.x, factor.packed};
    out.values = factor.overwritable ? FactorValues::kOverwrite : FactorValues::kKeep;
    // A negative index reads as one above every limit the kernel checks.
    if constexpr (std::is_same_v<std::make_unsigned_t<Index>, std::uint64_t>) {
        out.L.super = reinterpret_cast<const std::uint64_t*>(factor.super);
        out.L.rowStart = reinterpret_cast<const std::uint64_t*>(factor.pi);
        out.L.valueStart = reinterpret_cast<const std::uint64_t*>(factor.px);
        out.L.rows = reinterpret_cast<const std::uint64_t*>(factor.s);
    } else {
        if (!inRange(factor.pi[supernodes], std::numeric_limits<Index>::max()))
            throw InversionError("A supernode's rows do not open with its own columns and ascend below n.");
        const auto widened = [](const Index* from, std::uint64_t count, std::vector<std::uint64_t>& to) {
            to.resize(count);
            for (std::uint64_t k = 0; k < count; ++k) to[k] = static_cast<std::make_unsigned_t<Index>>(from[k]);
            return to.data();
        };
        out.L.super = widened(factor.super, supernodes + 1, out.super);
        out.L.rowStart = widened(factor.pi, supernodes + 1, out.rowStart);
        out.L.valueStart = widened(factor.px, supernodes + 1, out.valueStart);
        out.L.rows = widened(factor.s, static_cast<std::uint64_t>(factor.pi[supernodes]), out.rows);
    }
    return out;
}

template KernelFactor kernelFactor(const PermutedFactor<std::int32_t>&, bool);
template KernelFactor kernelFactor(const PermutedFactor<std::uint32_t>&, bool);
template KernelFactor kernelFactor(const PermutedFactor<std::int64_t>&, bool);
template KernelFactor kernelFactor(const PermutedFactor<std::uint64_t>&, bool);
template KernelSupernodes kernelSupernodes(const SupernodalFactor<std::int32_t>&);
template KernelSupernodes kernelSupernodes(const SupernodalFactor<std::int64_t>&);

}  // namespace pelkrand
