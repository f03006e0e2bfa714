// Factor intake: L = R (lower form) or L = Rᵀ (upper form) on the pattern of S.
#include "exact_arithmetic.h"
#include "parallel.h"
#include "stages.h"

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

// R is L: checks and pairing interleaved, column by column, in stretches of
// columns spread over the workers. Factor column j has exactly the rows of S's
// column j, so S's column starts are the factor's.
Factor loadLowerForm(const CscView& R, const CscView& S, unsigned threads) {
    const std::uint64_t n = R.cols;
    Factor factor;
    factor.pivot.assign(n, 0.0);
    FactorColumns& columns = factor.columns;
    columns.start.assign(S.jc, S.jc + n + 1);
    columns.entries.reset(new ColumnEntry[S.jc[n]]);
    const std::vector<std::uint64_t> chunks = balancedChunks(columns.start, 4 * std::uint64_t{threads});
    forEachItem(threads, chunks.size() - 1, [&](std::uint64_t chunk, unsigned) {
        for (std::uint64_t j = chunks[chunk]; j < chunks[chunk + 1]; ++j) {
            if (!firstRowIs(R, j)) throw InversionError("R-matrix is not lower triangular.");
            if (!firstRowIs(S, j)) throw InversionError("S-matrix is not lower triangular.");
            factor.pivot[j] = R.pr[R.jc[j]];
            std::uint64_t cursor = R.jc[j];
            ColumnEntry* out = columns.begin(j);
            for (std::uint64_t s = S.jc[j]; s < S.jc[j + 1]; ++s, ++out) {
                *out = {S.ir[s], pairedValue(R, cursor, R.jc[j + 1], S.ir[s])};
            }
        }
    });
    return factor;
}

// R is Lᵀ: every column is checked and S's rows counted before the factor is
// built by transposing S's pattern, m ascending, so rows arrive in order.
Factor loadUpperForm(const CscView& R, const CscView& S) {
    const std::uint64_t n = R.cols;
    Factor factor;
    factor.pivot.assign(n, 0.0);
    std::vector<std::uint64_t> rowCount(n, 0);
    for (std::uint64_t j = 0; j < n; ++j) {
        if (!lastRowIs(R, j)) throw InversionError("R-matrix is not upper triangular.");
        factor.pivot[j] = R.pr[R.jc[j + 1] - 1];
        for (std::uint64_t s = S.jc[j]; s < S.jc[j + 1]; ++s) ++rowCount[S.ir[s]];
        if (!lastRowIs(S, j)) throw InversionError("S-matrix is not upper triangular.");
    }
    FactorColumns& columns = factor.columns;
    columns.start.resize(n + 1);
    columns.start[0] = 0;
    for (std::uint64_t i = 0; i < n; ++i) columns.start[i + 1] = columns.start[i] + rowCount[i];
    columns.entries.reset(new ColumnEntry[columns.start[n]]);

    std::vector<std::uint64_t>& fill = rowCount;  // reused: next free position of column i
    for (std::uint64_t i = 0; i < n; ++i) fill[i] = columns.start[i];
    for (std::uint64_t m = 0; m < n; ++m) {
        std::uint64_t cursor = R.jc[m];
        for (std::uint64_t s = S.jc[m]; s < S.jc[m + 1]; ++s) {
            const std::uint64_t i = S.ir[s];
            columns.entries[fill[i]++] = {m, pairedValue(R, cursor, R.jc[m + 1], i)};
        }
    }
    return factor;
}

}  // namespace

Factor loadFactor(const CscView& R, const CscView& S, unsigned threads) {
    const std::uint64_t n = R.cols;
    const bool lower = R.jc[n] - R.jc[n - 1] == 1;
    return lower ? loadLowerForm(R, S, threads) : loadUpperForm(R, S);
}

}  // namespace pelkrand
