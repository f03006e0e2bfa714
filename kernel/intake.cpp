// Factor intake: L = R (lower form) or L = Rᵀ (upper form) on the pattern of S,
// copied into the factor's own arrays.
#include "exact_arithmetic.h"
#include "lean.h"

namespace pelkrand {
namespace {

// R's value at row `row` of the column walked by `cursor`, else 0.0. The cursor
// skips R's entries above `row` (the pattern leaves them out) and stops on the
// first entry at or below it, so that it serves S's next, larger row as well.
double pairedValue(const CscView& R, std::uint64_t& cursor, std::uint64_t columnEnd,
                   std::uint64_t row) {
    while (cursor < columnEnd && R.ir[cursor] < row) ++cursor;
    if (cursor < columnEnd && R.ir[cursor] == row) return R.pr[cursor++];
    return 0.0;
}

bool firstRowIs(const CscView& M, std::uint64_t j) {
    return M.jc[j] < M.jc[j + 1] && M.ir[M.jc[j]] == j;
}

bool lastRowIs(const CscView& M, std::uint64_t j) {
    return M.jc[j] < M.jc[j + 1] && M.ir[M.jc[j + 1] - 1] == j;
}

// R is L: checks and pairing interleaved, column by column. Factor column j has
// exactly the rows of S's column j, at the same places.
void copyLowerForm(const CscView& R, const CscView& S, LowerFactor& f) {
    const std::uint64_t n = R.cols;
    f.ir.resize(S.jc[n]);
    f.pr.resize(S.jc[n]);
    for (std::uint64_t j = 0; j < n; ++j) {
        if (!firstRowIs(R, j)) throw InversionError("R-matrix is not lower triangular.");
        if (!firstRowIs(S, j)) throw InversionError("S-matrix is not lower triangular.");
        std::uint64_t cursor = R.jc[j];
        for (std::uint64_t s = S.jc[j]; s < S.jc[j + 1]; ++s) {
            f.ir[s] = S.ir[s];
            f.pr[s] = pairedValue(R, cursor, R.jc[j + 1], S.ir[s]);
        }
        f.columns[j] = {f.ir.data() + S.jc[j], f.pr.data() + S.jc[j], S.jc[j + 1] - S.jc[j]};
    }
}

// R is Lᵀ: every column is checked and S's rows counted before the factor is
// built by transposing S's pattern, m ascending, so rows arrive in order.
void copyUpperForm(const CscView& R, const CscView& S, LowerFactor& f) {
    const std::uint64_t n = R.cols;
    std::vector<std::uint64_t> next(n, 0);  // S's rows of each row, then each column's next slot
    for (std::uint64_t j = 0; j < n; ++j) {
        if (!lastRowIs(R, j)) throw InversionError("R-matrix is not upper triangular.");
        for (std::uint64_t s = S.jc[j]; s < S.jc[j + 1]; ++s) ++next[S.ir[s]];
        if (!lastRowIs(S, j)) throw InversionError("S-matrix is not upper triangular.");
    }
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t count = next[i];
        next[i] = at;
        at += count;
    }
    f.ir.resize(at);
    f.pr.resize(at);
    for (std::uint64_t i = 0; i < n; ++i)
        f.columns[i] = {f.ir.data() + next[i], f.pr.data() + next[i], (i + 1 < n ? next[i + 1] : at) - next[i]};
    for (std::uint64_t m = 0; m < n; ++m) {
        std::uint64_t cursor = R.jc[m];
        for (std::uint64_t s = S.jc[m]; s < S.jc[m + 1]; ++s) {
            const std::uint64_t i = S.ir[s];
            f.ir[next[i]] = m;
            f.pr[next[i]++] = pairedValue(R, cursor, R.jc[m + 1], i);
        }
    }
}

}  // namespace

void copyFactor(const CscView& R, const CscView& S, LowerFactor& f) {
    const std::uint64_t n = R.cols;
    f.n = n;
    f.columns.resize(n);
    const bool lower = R.jc[n] - R.jc[n - 1] == 1;
    if (lower) copyLowerForm(R, S, f);
    else copyUpperForm(R, S, f);
}

}  // namespace pelkrand
