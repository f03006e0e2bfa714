// The lean sweep's intake: L in lower form, read in place when R already is it or
// L is a supernodal factor, and the checks of T and V against it.
#include "exact_arithmetic.h"
#include "lean.h"
#include "parallel.h"

#include <algorithm>

namespace pelkrand {
namespace {

bool samePattern(const CscView& R, const CscView& S) {
    const std::uint64_t n = R.cols;
    const bool starts = R.jc == S.jc || std::equal(R.jc, R.jc + n + 1, S.jc);
    return starts && (R.ir == S.ir || std::equal(R.ir, R.ir + R.jc[n], S.ir));
}

// The pivots, and, when `values` is the writable array that the columns' values
// point into (at the same places as into `read`), ℓ there below each diagonal:
// each column on its own, so shared among `threads` in stretches of about equal
// entries.
void setPivots(LowerFactor& f, unsigned threads, const double* read = nullptr, double* values = nullptr) {
    f.pivot.resize(f.n);
    f.entries = 0;
    for (std::uint64_t j = 0; j < f.n; ++j) f.entries += f.count(j);
    const std::vector<std::uint64_t> bounds = factorStretches(f, threads);
    shareItems(threads, bounds.size() - 1, [&](std::uint64_t k, unsigned) {
        for (std::uint64_t j = bounds[k]; j < bounds[k + 1]; ++j) {
            const double d = f.values(j)[0];
            f.pivot[j] = 1.0 / (d * d);
            if (!values) continue;
            double* column = values + (f.values(j) - read);
            for (std::uint64_t p = 1; p < f.count(j); ++p) column[p] /= d;
        }
    });
    f.normalized = values != nullptr;
}

// The caller's values, writable when it lends them.
double* lentValues(const double* values, FactorValues lent) {
    return lent == FactorValues::kOverwrite ? const_cast<double*>(values) : nullptr;
}

// Supernode s's columns k0 … k1 − 1 and rows first … end − 1: the rows open with
// the columns, then ascend below n; its values have room for them all.
bool isSupernode(const SupernodalView& L, std::uint64_t s) {
    const std::uint64_t k0 = L.super[s], k1 = L.super[s + 1];
    const std::uint64_t first = L.rowStart[s], end = L.rowStart[s + 1];
    if (k1 <= k0 || k1 > L.n || end < first || end - first < k1 - k0) return false;
    for (std::uint64_t t = 0; t < k1 - k0; ++t)
        if (L.rows[first + t] != k0 + t) return false;
    for (std::uint64_t p = first + (k1 - k0); p < end; ++p)
        if (L.rows[p] >= L.n || L.rows[p] <= L.rows[p - 1]) return false;
    // Both counts are at most n now: width columns of count values, less the
    // strict upper part when packed.
    const std::uint64_t count = end - first, width = k1 - k0;
    const std::uint64_t needed = width * count - (L.packed ? width * (width - 1) / 2 : 0);
    return L.valueStart[s + 1] >= L.valueStart[s] && L.valueStart[s + 1] - L.valueStart[s] >= needed;
}

}  // namespace

std::vector<std::uint64_t> factorStretches(const LowerFactor& f, std::uint64_t chunks) {
    const std::uint64_t total = f.entries;
    std::vector<std::uint64_t> bounds{0};
    std::uint64_t seen = 0, k = 1;
    for (std::uint64_t j = 0; j < f.n && k < chunks; ++j) {
        // Column j starts a stretch when the entries before it reach the k-th target.
        while (k < chunks && seen >= total / chunks * k + total % chunks * k / chunks) {
            if (j > bounds.back()) bounds.push_back(j);
            ++k;
        }
        seen += f.count(j);
    }
    bounds.push_back(f.n);
    return bounds;
}

// R lower on R's pattern: copyFactor would check that each column starts on its
// diagonal (S's columns, the same, after R's) and pair R's values onto themselves.
LowerFactor loadLowerFactor(const CscView& R, const CscView& S, FactorValues values, unsigned threads) {
    const std::uint64_t n = R.cols;
    LowerFactor f;
    f.n = n;
    f.columns.resize(n);
    const bool lower = R.jc[n] - R.jc[n - 1] == 1;
    if (lower && samePattern(R, S)) {
        for (std::uint64_t j = 0; j < n; ++j) {
            if (R.jc[j] == R.jc[j + 1] || R.ir[R.jc[j]] != j)
                throw InversionError("R-matrix is not lower triangular.");
            f.columns[j] = {R.ir + R.jc[j], R.pr + R.jc[j], R.jc[j + 1] - R.jc[j]};
        }
        setPivots(f, threads, R.pr, lentValues(R.pr, values));
    } else {
        copyFactor(R, S, f);
        setPivots(f, threads, f.pr.data(), f.pr.data());
    }
    return f;
}

void reloadLentValues(LowerFactor& f, unsigned threads) {
    const double* base = f.values(0);
    setPivots(f, threads, base, const_cast<double*>(base));
}

// Column k0 + t of supernode s: its rows from the t-th on, its values from the
// diagonal of the supernode's column t on.
LowerFactor loadSupernodalFactor(const SupernodalView& L, FactorValues values, unsigned threads) {
    if (L.n == 0 || L.supernodes == 0 || L.super[0] != 0 || L.super[L.supernodes] != L.n)
        throw InversionError("The supernodes do not cover the factor's columns in order.");
    LowerFactor f;
    f.n = L.n;
    f.columns.resize(L.n);
    for (std::uint64_t s = 0; s < L.supernodes; ++s) {
        if (!isSupernode(L, s))
            throw InversionError("A supernode's rows do not open with its own columns and ascend below n.");
        const std::uint64_t k0 = L.super[s], rows = L.rowStart[s + 1] - L.rowStart[s];
        for (std::uint64_t t = 0; t < L.super[s + 1] - k0; ++t) {
            const std::uint64_t at = L.packed ? t * rows - t * (t - 1) / 2 : t * rows + t;
            f.columns[k0 + t] = {L.rows + L.rowStart[s] + t, L.values + L.valueStart[s] + at, rows - t};
        }
    }
    setPivots(f, threads, L.values, lentValues(L.values, values));
    return f;
}

void checkSelection(const CscView& T, const LowerFactor& factor) {
    const std::uint64_t n = factor.n;
    if (T.rows != n || T.cols != n) throw InversionError("The selected pattern should be of same size as R-matrix");
    for (std::uint64_t c = 0; c < n; ++c) {
        const std::uint64_t* rows = factor.rows(c);
        const std::uint64_t count = factor.count(c);
        std::uint64_t p = 0;
        for (std::uint64_t q = T.jc[c]; q < T.jc[c + 1]; ++q) {
            while (p < count && rows[p] < T.ir[q]) ++p;
            if (p == count || rows[p] != T.ir[q])
                throw InversionError(
                    "The selected pattern has an entry outside the lower triangle of the factor's pattern.");
        }
    }
}

void checkLeanTrailing(const CscView& V, std::uint64_t trailingStart, const LowerFactor& factor) {
    const std::uint64_t n = factor.n;
    std::uint64_t longest = 0;
    for (std::uint64_t j = 0; j < n; ++j) longest = std::max(longest, factor.count(j));
    std::vector<double> sums(longest);
    for (std::uint64_t j = n; j-- > trailingStart;) {
        double diagonal = 0.0;
        if (!fillTrailingColumn(V, trailingStart, j, factor.rows(j) + 1, sums.data(),
                                factor.count(j) - 1, diagonal))
            throw InversionError("V-matrix has zeros on the diagonal");
    }
}

}  // namespace pelkrand
