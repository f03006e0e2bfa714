// A supernodal factor taken onto the pattern of the fill: column j of L holds j,
// the rows below j of column j of P·A·Pᵀ, and the rows of its children in the
// elimination tree (the columns whose first row below the diagonal is j) below
// their own diagonal. Columns are made in order, each from the supernodes' rows of
// column j that it holds, so rows and values are written once, in order. The
// positions that a relaxed amalgamation adds hold ±0 and are dropped, as CHOLMOD's
// resymbol drops them.
#include "exact_arithmetic.h"
#include "lean.h"
#include "parallel.h"
#include "steps.h"

#include <algorithm>
#include <type_traits>

namespace pelkrand {
namespace {

// The strict lower triangle of P·A·Pᵀ by columns: for column a the rows b > a of
// every position of A that the factorisation read and of its mirror, repeats kept.
template <class PatternIndex>
void lowerOfPermuted(const FactoredPattern<PatternIndex>& factored, const std::vector<std::uint64_t>& inverse,
                     std::vector<std::uint64_t>& starts, std::vector<std::uint64_t>& rows) {
    const std::uint64_t n = inverse.size();
    const HostPattern<PatternIndex>& A = factored.stored;
    if (A.colStarts[0] != 0) throw InversionError("The pattern's column starts do not rise from 0.");
    const auto forEachPair = [&](auto&& fn) {
        for (std::uint64_t J = 0; J < n; ++J) {
            const auto end = static_cast<std::uint64_t>(A.colStarts[J + 1]);
            for (auto p = static_cast<std::uint64_t>(A.colStarts[J]); p < end; ++p) {
                if constexpr (std::is_signed_v<PatternIndex>)
                    if (A.rows[p] < 0) throw InversionError("The pattern has a row outside 0, ..., n-1.");
                const auto I = static_cast<std::uint64_t>(A.rows[p]);
                if (I >= n) throw InversionError("The pattern has a row outside 0, ..., n-1.");
                const bool read = factored.triangle == Triangle::kBoth ||
                                  (factored.triangle == Triangle::kLower ? I >= J : I <= J);
                const std::uint64_t a = inverse[I], b = inverse[J];
                if (read && a != b) fn(std::min(a, b), std::max(a, b));
            }
        }
    };
    starts.assign(n + 1, 0);
    forEachPair([&](std::uint64_t a, std::uint64_t) { ++starts[a + 1]; });
    for (std::uint64_t a = 0; a < n; ++a) starts[a + 1] += starts[a];
    rows.resize(starts[n]);
    std::vector<std::uint64_t> next(starts.begin(), starts.end() - 1);
    forEachPair([&](std::uint64_t a, std::uint64_t b) { rows[next[a]++] = b; });
}

}  // namespace

template <class PatternIndex>
KernelFactor fillFactor(const KernelSupernodes& factor, const FactoredPattern<PatternIndex>& patternOfA) {
    const LowerFactor supernodes = loadSupernodalFactor(factor.L, FactorValues::kKeep);
    const std::uint64_t n = supernodes.n;
    std::vector<std::uint64_t> starts, below;
    lowerOfPermuted(patternOfA, inversePermutation(factor.perm), starts, below);

    KernelFactor out;
    out.perm = factor.perm;
    out.colStarts.resize(n + 1);
    // The supernodes' entries bound the fill's: room that is never written costs
    // no memory.
    out.rows.reserve(supernodes.entries);
    out.values.reserve(supernodes.entries);
    std::vector<std::uint64_t> mark(n, kNone), firstChild(n, kNone), nextSibling(n, kNone);
    for (std::uint64_t j = 0; j < n; ++j) {
        std::uint64_t held = 1;  // the rows of column j marked, its diagonal first
        const auto hold = [&](std::uint64_t r) {
            if (mark[r] != j) {
                mark[r] = j;
                ++held;
            }
        };
        mark[j] = j;
        out.colStarts[j] = out.rows.size();
        for (std::uint64_t p = starts[j]; p < starts[j + 1]; ++p) hold(below[p]);
        for (std::uint64_t c = firstChild[j]; c != kNone; c = nextSibling[c])
            for (std::uint64_t p = out.colStarts[c] + 2; p < out.colStarts[c + 1]; ++p) hold(out.rows[p]);
        const std::uint64_t* rows = supernodes.rows(j);
        const double* values = supernodes.values(j);
        for (std::uint64_t p = 0; p < supernodes.count(j); ++p)
            if (mark[rows[p]] == j) {
                out.rows.push_back(rows[p]);
                out.values.push_back(values[p]);
            }
        const std::uint64_t count = out.rows.size() - out.colStarts[j];
        if (count != held) throw InversionError("The supernodes do not hold the fill of A's pattern.");
        if (count > 1) {
            const std::uint64_t parent = out.rows[out.colStarts[j] + 1];
            nextSibling[j] = firstChild[parent];
            firstChild[parent] = j;
        }
    }
    out.colStarts[n] = out.rows.size();
    out.L = CscView{n, n, out.colStarts.data(), out.rows.data(), out.values.data()};
    return out;
}

void copyFillValues(const KernelSupernodes& factor, KernelFactor& fill, unsigned threads) {
    const LowerFactor supernodes = loadSupernodalFactor(factor.L, FactorValues::kKeep);
    if (supernodes.n != fill.L.cols) throw InversionError("The supernodes do not hold the fill of A's pattern.");
    // Each column on its own: stretches of about equal entries, the lowest failing
    // one's error thrown.
    const std::vector<std::uint64_t> bounds = balancedChunks(fill.colStarts.data(), supernodes.n, threads);
    forEachItem(threads, bounds.size() - 1, [&](std::uint64_t k, unsigned) {
        for (std::uint64_t j = bounds[k]; j < bounds[k + 1]; ++j) {
            const std::uint64_t* rows = supernodes.rows(j);
            const double* values = supernodes.values(j);
            const std::uint64_t count = supernodes.count(j);
            std::uint64_t p = 0;
            for (std::uint64_t q = fill.colStarts[j]; q < fill.colStarts[j + 1]; ++q) {
                while (p < count && rows[p] < fill.rows[q]) ++p;
                if (p == count || rows[p] != fill.rows[q])
                    throw InversionError("The supernodes do not hold the fill of A's pattern.");
                fill.values[q] = values[p];
            }
        }
    });
}

template KernelFactor fillFactor(const KernelSupernodes&, const FactoredPattern<std::int32_t>&);
template KernelFactor fillFactor(const KernelSupernodes&, const FactoredPattern<std::int64_t>&);

}  // namespace pelkrand
