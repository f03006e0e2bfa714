// The lean sweep's intake: L in lower form, read in place when R already is it,
// and the checks of T and V against it.
#include "exact_arithmetic.h"
#include "lean.h"

#include <algorithm>
#include <utility>

namespace pelkrand {
namespace {

bool samePattern(const CscView& R, const CscView& S) {
    const std::uint64_t n = R.cols;
    const bool starts = R.jc == S.jc || std::equal(R.jc, R.jc + n + 1, S.jc);
    return starts && (R.ir == S.ir || std::equal(R.ir, R.ir + R.jc[n], S.ir));
}

// The copy: loadFactor's columns split into CSC arrays, on the calling thread.
void copyFactor(const CscView& R, const CscView& S, LowerFactor& f) {
    Factor loaded = loadFactor(R, S, 1);
    FactorColumns& columns = loaded.columns;
    const std::uint64_t entries = columns.start.back();
    f.jc = std::move(columns.start);
    f.ir.resize(entries);
    f.pr.resize(entries);
    for (std::uint64_t k = 0; k < entries; ++k) {
        f.ir[k] = columns.entries[k].row;
        f.pr[k] = columns.entries[k].value;
    }
    f.L = {R.rows, R.cols, f.jc.data(), f.ir.data(), f.pr.data()};
}

}  // namespace

// R lower on R's pattern: loadFactor would check that each column starts on its
// diagonal (S's columns, the same, after R's) and pair R's values onto themselves.
LowerFactor loadLowerFactor(const CscView& R, const CscView& S) {
    const std::uint64_t n = R.cols;
    LowerFactor f;
    const bool lower = R.jc[n] - R.jc[n - 1] == 1;
    if (lower && samePattern(R, S)) {
        for (std::uint64_t j = 0; j < n; ++j)
            if (R.jc[j] == R.jc[j + 1] || R.ir[R.jc[j]] != j)
                throw InversionError("R-matrix is not lower triangular.");
        f.L = R;
    } else {
        copyFactor(R, S, f);
    }
    f.pivot.resize(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        const double d = f.L.pr[f.L.jc[j]];
        f.pivot[j] = 1.0 / (d * d);
    }
    return f;
}

void checkSelection(const CscView& T, const LowerFactor& factor) {
    const std::uint64_t n = factor.L.cols;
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
    const std::uint64_t n = factor.L.cols;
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
