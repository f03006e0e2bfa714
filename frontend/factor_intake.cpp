// Factor intake: the host's L (in lower CSC form or as supernodes) and perm checked
// and handed to the kernel as its 64-bit view.
#include "exact_arithmetic.h"
#include "parallel.h"
#include "steps.h"

#include <algorithm>
#include <atomic>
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

// Column starts that rise strictly from 0: every column holds at least its diagonal.
template <class Index>
bool columnStartsRise(const PermutedFactor<Index>& f) {
    if (f.colStarts[0] != 0) return false;
    for (std::uint64_t j = 0; j < f.n; ++j)
        if (f.colStarts[j + 1] <= f.colStarts[j]) return false;
    return true;
}

// Columns first … last − 1 of a factor whose column starts rise: each opens with
// its diagonal and its rows ascend strictly below n.
template <class Index>
bool columnsAreLower(const PermutedFactor<Index>& f, std::uint64_t first, std::uint64_t last) {
    for (std::uint64_t j = first; j < last; ++j) {
        const Index lo = f.colStarts[j], hi = f.colStarts[j + 1];
        if (static_cast<std::uint64_t>(f.rows[lo]) != j) return false;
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
KernelFactor kernelFactor(const PermutedFactor<Index>& factor, bool owned, unsigned threads) {
    const std::uint64_t n = factor.n;
    if (n == 0) throw InversionError("The factor has no columns.");
    const char* const notLower =
        "The factor is not in lower CSC form with each column's diagonal first and rows ascending.";
    if (!columnStartsRise(factor)) throw InversionError(notLower);
    const std::uint64_t count = static_cast<std::uint64_t>(factor.colStarts[n]);
    KernelFactor out;
    out.L = CscView{n, n, nullptr, nullptr, factor.values};
    // Every index is nonnegative once checked, so a signed 64-bit one has the
    // representation of the unsigned one, through which C++ lets it be read
    // ([basic.lval]).
    constexpr bool kWide = std::is_same_v<std::make_unsigned_t<Index>, std::uint64_t>;
    const bool copyIndices = !kWide || (owned && !factor.keptUntilWrite);
    if (owned) out.values.resize(count);
    if (copyIndices) {
        out.colStarts.assign(factor.colStarts, factor.colStarts + n + 1);
        out.rows.resize(count);
    }
    // Stretches of about equal entries, at least 2^16 each.
    const std::vector<std::uint64_t> bounds =
        balancedChunks(factor.colStarts, n, std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, count >> 16)));
    std::atomic<bool> lower{true};
    shareItems(threads, bounds.size() - 1, [&](std::uint64_t k, unsigned) {
        if (!columnsAreLower(factor, bounds[k], bounds[k + 1])) {
            lower = false;
            return;
        }
        const auto from = static_cast<std::uint64_t>(factor.colStarts[bounds[k]]);
        const auto to = static_cast<std::uint64_t>(factor.colStarts[bounds[k + 1]]);
        if (owned) std::copy(factor.values + from, factor.values + to, out.values.data() + from);
        if (copyIndices) std::copy(factor.rows + from, factor.rows + to, out.rows.data() + from);
    });
    if (!lower) throw InversionError(notLower);
    out.perm = checkedPermutation(factor.perm, n);
    if (owned) out.L.pr = out.values.data();
    if (copyIndices) {
        out.L.jc = out.colStarts.data();
        out.L.ir = out.rows.data();
    } else {
        out.L.jc = reinterpret_cast<const std::uint64_t*>(factor.colStarts);
        out.L.ir = reinterpret_cast<const std::uint64_t*>(factor.rows);
    }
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

template KernelFactor kernelFactor(const PermutedFactor<std::int32_t>&, bool, unsigned);
template KernelFactor kernelFactor(const PermutedFactor<std::uint32_t>&, bool, unsigned);
template KernelFactor kernelFactor(const PermutedFactor<std::int64_t>&, bool, unsigned);
template KernelFactor kernelFactor(const PermutedFactor<std::uint64_t>&, bool, unsigned);
template KernelSupernodes kernelSupernodes(const SupernodalFactor<std::int32_t>&);
template KernelSupernodes kernelSupernodes(const SupernodalFactor<std::int64_t>&);

}  // namespace pelkrand
