// The result's pattern in A's order, built from the factor's pattern and its
// permutation straight into the host's column starts and rows, and (both
// triangles) the values of one triangle mirrored into the other there: no copy
// of the kernel's result, no sort of whole columns.
#pragma once

#include "selected_inverse.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace pelkrand {

// fn(context, first, last, worker) for the stretches of columns bounds[k] …
// bounds[k + 1] − 1, k < stretches, shared by up to `threads` workers. One
// function for every caller, so that the threads' code is compiled once.
void forEachStretch(unsigned threads, const std::uint64_t* bounds, std::uint64_t stretches,
                    void (*fn)(void*, std::uint64_t, std::uint64_t, unsigned), void* context) noexcept;

// At most one thread for each entry of L's average column, at least one: what
// each thread holds for every column (n cursors, n slots) then stays within L's
// own size, whatever the count asked for. The count changes no bit.
inline unsigned threadsWithinFactor(const CscView& L, unsigned threads) {
    const std::uint64_t perColumn = L.cols ? L.jc[L.cols] / L.cols : 1;
    return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, perColumn)));
}

// The slot of row I in column J of a pattern whose column J holds it: a binary
// search without branches on the rows' order.
template <class Index>
std::uint64_t slotOf(const Index* colStarts, const Index* rows, std::uint64_t I, std::uint64_t J) noexcept {
    const Index key = static_cast<Index>(I);
    const Index* base = rows + colStarts[J];
    std::uint64_t length = static_cast<std::uint64_t>(colStarts[J + 1] - colStarts[J]);
    while (length > 1) {
        const std::uint64_t half = length / 2;
        base += base[half - 1] < key ? half : 0;
        length -= half;
    }
    return static_cast<std::uint64_t>(base - rows);
}

// Factor entry (r, c), r ≥ c, lands at (perm[r], perm[c]) and, off the diagonal,
// at its mirror (perm[c], perm[r]): the pattern of Pᵀ·(L + Lᵀ)·P, or (kUpper) its
// positions (I, J) with I ≤ J, one of the two for each entry.
//
// Column J = perm[k] holds two lists: the mirrors, rows perm[c] for the columns
// c < k of L that hold row k, and its own, rows perm[r] for the rows r ≥ k of L's
// column k. Taking the columns c = inverse[I] for I ascending and appending I to
// column perm[r] of each of their rows r > c gives every column's mirrors
// ascending; each column's own rows are sorted. The own rows of J are J and the
// columns whose mirrors hold J, so walking the mirrors of each column I in turn,
// again for I ascending, meets J's own rows in their order: that walk, once the
// own rows hold their values, carries each value to its mirror. A merge of the
// two lists, values with them, then finishes each column. With kUpper only
// the positions with I ≤ J are made and no value is mirrored: the mirrors as
// before, each column's own rows sorted, and the merge at once.
//
// Either is made by the threads: the columns I split into stretches of about
// equal entries of L; for each walk each stretch first counts what it meets in
// every column, and then walks from the counts of the stretches before it, so
// that every column's order is the one walk's whatever the timing.
//
// The constructor takes every array the passes need: O(n) of them, a column of
// L's and n cursors for each thread, as many threads as L's average column has
// entries at most.
class ResultPattern {
public:
    ResultPattern(const CscView& L, const std::vector<std::uint64_t>& perm,
                  const std::vector<std::uint64_t>& inverse, unsigned threads)
        : L_(L), perm_(perm), inverse_(inverse), threads_(threadsWithinFactor(L, threads)), next_(L.cols),
          bounds_(threads_ + 1), ownBounds_(threads_ + 1) {
        // A cursor ends as a position in the result, below 2 nnz(L).
        if (2 * L.jc[L.cols] <= UINT32_MAX) narrowCursors_.reset(new std::uint32_t[threads_ * L.cols]);
        else wideCursors_.reset(new std::uint64_t[threads_ * L.cols]);
        for (std::uint64_t k = 0; k < L.cols; ++k) longest_ = std::max(longest_, ownCount(k));
        rowBuffer_.reset(new std::uint64_t[threads_ * longest_]);
        valueBuffer_.reset(new double[threads_ * longest_]);
        // Stretch t of the columns I: from the first whose L column entries before
        // it reach t / threads of them.
        const std::uint64_t total = L.jc[L.cols];
        std::uint64_t seen = 0, t = 1;
        for (std::uint64_t I = 0; I < L.cols; ++I) {
            while (t < threads_ && seen >= total / threads_ * t + total % threads_ * t / threads_)
                ownBounds_[t++] = I;
            seen += ownCount(inverse_[I]);
        }
        for (; t <= threads_; ++t) ownBounds_[t] = L.cols;
    }

    // n + 1 column starts and the rows: with kUpper ascending in each column;
    // otherwise each column's mirrors, then its own rows, each list ascending,
    // for mirrorValues to finish. Allocates nothing.
    template <bool kUpper, class Index>
    void write(Index* colStarts, Index* rows) noexcept {
        withCursors([&](auto* cursors) { writeRows<kUpper>(colStarts, rows, cursors); });
        if (kUpper) {
            mergeLists(colStarts, rows, static_cast<double*>(nullptr),
                       [&](std::uint64_t J) { return next_[J]; });
        }
    }

    // Both triangles, once the own rows hold their values: each mirror takes the
    // value of its own row, Σ(J, I) = Σ(I, J), the sweep's one value for both (so
    // the bits of the whole pattern's result), and each column's lists are merged.
    template <class Index>
    void mirrorValues(const Index* colStarts, Index* rows, double* values) noexcept {
        withCursors([&](auto* cursors) { mirrorValues(colStarts, rows, values, cursors); });
        mergeLists(colStarts, rows, values, [&](std::uint64_t J) { return ownStart(J, colStarts); });
    }

    // Both triangles without values: each column's two lists merged, for a caller
    // that places the values itself.
    template <class Index>
    void mergeRows(const Index* colStarts, Index* rows) noexcept {
        mergeLists(colStarts, rows, static_cast<double*>(nullptr),
                   [&](std::uint64_t J) { return ownStart(J, colStarts); });
    }

    // n entries, free for other use between write and mirrorValues.
    std::vector<std::uint64_t>& scratch() { return next_; }

private:
    std::uint64_t ownCount(std::uint64_t k) const { return L_.jc[k + 1] - L_.jc[k]; }

    template <class Index>
    std::uint64_t ownStart(std::uint64_t J, const Index* colStarts) const {
        return static_cast<std::uint64_t>(colStarts[J + 1]) - ownCount(inverse_[J]);
    }

    // fn(cursors): the narrow ones while the result's positions fit them, else the wide.
    template <class Fn>
    void withCursors(Fn&& fn) noexcept {
        if (narrowCursors_) fn(narrowCursors_.get());
        else fn(wideCursors_.get());
    }

    // Whether the selection holds row I of column J: all of both triangles, or
    // (kUpper) I ≤ J.
    template <bool kUpper>
    static bool kept(std::uint64_t I, std::uint64_t J) {
        return !kUpper || I <= J;
    }

    // Column J = perm[k]'s own rows that the selection holds: J and perm[r] for
    // the rows r > k of L's column k, their count, or them ascending from `at`.
    template <bool kUpper>
    std::uint64_t ownRowCount(std::uint64_t J) const noexcept {
        const std::uint64_t k = inverse_[J];
        if (!kUpper) return ownCount(k);
        std::uint64_t count = 1;
        for (std::uint64_t p = L_.jc[k] + 1; p < L_.jc[k + 1]; ++p)
            count += kept<kUpper>(perm_[L_.ir[p]], J) ? 1 : 0;
        return count;
    }

    template <bool kUpper, class Index>
    void ownRows(std::uint64_t J, Index* at) const noexcept {
        const std::uint64_t k = inverse_[J];
        Index* const from = at;
        *at++ = static_cast<Index>(J);
        for (std::uint64_t p = L_.jc[k] + 1; p < L_.jc[k + 1]; ++p) {
            const std::uint64_t I = perm_[L_.ir[p]];
            if (kept<kUpper>(I, J)) *at++ = static_cast<Index>(I);
        }
        std::sort(from, at);
    }

    // The stretch of ownBounds_ that starts at column first.
    std::uint64_t stretchAt(std::uint64_t first) const {
        return static_cast<std::uint64_t>(std::upper_bound(ownBounds_.begin(), ownBounds_.end(), first) -
                                          ownBounds_.begin()) - 1;
    }

    // Each stretch t of ownBounds_ counts in cursors[t n + J] the items that
    // count(first, last, seen) hands seen(J) for its columns; then each count
    // becomes the sum of the stretches' before it, and total(J, sum) takes the sum
    // of all.
    template <class Cursor, class Count, class Total>
    void stretchOffsets(Cursor* cursors, Count&& count, Total&& total) noexcept {
        const std::uint64_t n = L_.cols;
        for (std::uint64_t t = 0; t < threads_; ++t)  // empty stretches count nothing
            if (ownBounds_[t] == ownBounds_[t + 1])
                std::fill(cursors + t * n, cursors + (t + 1) * n, Cursor{0});
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            Cursor* counts = cursors + stretchAt(first) * n;
            std::fill(counts, counts + n, Cursor{0});
            count(first, last, [&](std::uint64_t J) { ++counts[J]; });
        });
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            for (std::uint64_t J = first; J < last; ++J) {
                Cursor sum = 0;
                for (std::uint64_t t = 0; t < threads_; ++t) {
                    const Cursor counted = cursors[t * n + J];
                    cursors[t * n + J] = sum;
                    sum += counted;
                }
                total(J, sum);
            }
        });
    }

    // fn(I, J) for each mirror row I that column J takes from the columns I in
    // first … last − 1: one for each row r > c of L's column c = inverse[I], J = perm[r].
    template <class Fn>
    void forEachMirror(std::uint64_t first, std::uint64_t last, Fn&& fn) const noexcept {
        for (std::uint64_t I = first; I < last; ++I) {
            const std::uint64_t c = inverse_[I];
            for (std::uint64_t p = L_.jc[c] + 1; p < L_.jc[c + 1]; ++p) fn(I, perm_[L_.ir[p]]);
        }
    }

    // Each stretch of columns I appends its mirrors (those the selection holds) at
    // cursors of its own; each column's own rows are sorted, from next_[J].
    template <bool kUpper, class Index, class Cursor>
    void writeRows(Index* colStarts, Index* rows, Cursor* cursors) noexcept {
        const std::uint64_t n = L_.cols;
        // next_[J]: column J's own rows until the starts are known.
        colStarts[0] = 0;
        stretchOffsets(
            cursors,
            [&](std::uint64_t first, std::uint64_t last, auto&& seen) {
                forEachMirror(first, last, [&](std::uint64_t I, std::uint64_t J) {
                    if (kept<kUpper>(I, J)) seen(J);
                });
            },
            [&](std::uint64_t J, Cursor mirrors) {
                next_[J] = ownRowCount<kUpper>(J);
                colStarts[J + 1] = static_cast<Index>(mirrors + next_[J]);
            });
        for (std::uint64_t J = 0; J < n; ++J) colStarts[J + 1] += colStarts[J];
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            Cursor* cursor = cursors + stretchAt(first) * n;
            // The stretch's cursors as positions in rows, read once for each mirror.
            for (std::uint64_t J = 0; J < n; ++J) cursor[J] += static_cast<Cursor>(colStarts[J]);
            forEachMirror(first, last, [&](std::uint64_t I, std::uint64_t J) {
                if (kept<kUpper>(I, J)) rows[cursor[J]++] = static_cast<Index>(I);
            });
            for (std::uint64_t J = first; J < last; ++J) {
                next_[J] = static_cast<std::uint64_t>(colStarts[J + 1]) - next_[J];
                ownRows<kUpper>(J, rows + next_[J]);
            }
        });
    }

    // Column J's own rows are J and the columns I whose mirrors hold J, ascending:
    // walking the columns I in order, the k-th of them met for J has own slot k of
    // J. In column J each stretch of columns I starts at its first own row at or
    // past the stretch's first column.
    template <class Index, class Cursor>
    void mirrorValues(const Index* colStarts, const Index* rows, double* values, Cursor* cursors) noexcept {
        const std::uint64_t n = L_.cols;
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            for (std::uint64_t J = first; J < last; ++J) {
                const Index* own = rows + ownStart(J, colStarts);
                const Index* end = rows + static_cast<std::uint64_t>(colStarts[J + 1]);
                for (std::uint64_t t = 0; t < threads_; ++t)
                    cursors[t * n + J] =
                        static_cast<Cursor>(std::lower_bound(own, end, static_cast<Index>(ownBounds_[t])) - rows);
            }
        });
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            Cursor* cursor = cursors + stretchAt(first) * n;
            for (std::uint64_t I = first; I < last; ++I) {
                ++cursor[I];  // I's own diagonal, which has no mirror
                const std::uint64_t end = ownStart(I, colStarts);
                for (auto s = static_cast<std::uint64_t>(colStarts[I]); s < end; ++s)
                    values[s] = values[cursor[static_cast<std::uint64_t>(rows[s])]++];
            }
        });
    }

    // fn(first, last, worker) over the stretches bounds[k] … bounds[k + 1] − 1.
    template <class Fn>
    void forStretches(const std::vector<std::uint64_t>& bounds, Fn&& fn) noexcept {
        forEachStretch(
            threads_, bounds.data(), threads_,
            [](void* context, std::uint64_t first, std::uint64_t last, unsigned worker) {
                (*static_cast<std::remove_reference_t<Fn>*>(context))(first, last, worker);
            },
            &fn);
    }

    // fn(first, last, worker) over stretches of columns first … last − 1 with
    // about equal numbers of entries, one for each thread.
    template <class Index, class Fn>
    void forColumnStretches(const Index* colStarts, Fn&& fn) noexcept {
        const std::uint64_t n = L_.cols, total = static_cast<std::uint64_t>(colStarts[n]);
        // Stretch k starts at the first column whose start reaches k / threads of the entries.
        for (std::uint64_t k = 0; k < threads_; ++k) {
            const std::uint64_t target = total / threads_ * k + total % threads_ * k / threads_;
            bounds_[k] = static_cast<std::uint64_t>(
                std::partition_point(colStarts, colStarts + n,
                                     [&](Index start) { return static_cast<std::uint64_t>(start) < target; }) -
                colStarts);
        }
        bounds_[threads_] = n;
        forStretches(bounds_, fn);
    }

    // Column J's mirrors, rows[colStarts[J]] up to its own rows at ownStart(J),
    // merged with those, values (when not null) moving with their rows. The own
    // rows, at most a column of L's, go to the worker's buffers, and the merge runs
    // from the column's end: the write position never passes a mirror still to be
    // read.
    template <class Index, class OwnStart>
    void mergeLists(const Index* colStarts, Index* rows, double* values, OwnStart&& ownStartOf) noexcept {
        forColumnStretches(colStarts, [&](std::uint64_t first, std::uint64_t last, unsigned worker) {
            std::uint64_t* ownRows = rowBuffer_.get() + worker * longest_;
            double* ownValues = valueBuffer_.get() + worker * longest_;
            for (std::uint64_t J = first; J < last; ++J) {
                const std::uint64_t start = static_cast<std::uint64_t>(colStarts[J]);
                const std::uint64_t end = static_cast<std::uint64_t>(colStarts[J + 1]);
                const std::uint64_t own = ownStartOf(J);
                for (std::uint64_t s = own; s < end; ++s) {
                    ownRows[s - own] = static_cast<std::uint64_t>(rows[s]);
                    if (values) ownValues[s - own] = values[s];
                }
                std::uint64_t a = own, b = end - own, out = end;
                while (b > 0) {
                    --out;
                    if (a > start && static_cast<std::uint64_t>(rows[a - 1]) > ownRows[b - 1]) {
                        --a;
                        rows[out] = rows[a];
                        if (values) values[out] = values[a];
                    } else {
                        --b;
                        rows[out] = static_cast<Index>(ownRows[b]);
                        if (values) values[out] = ownValues[b];
                    }
                }
            }
        });
    }

    const CscView& L_;
    const std::vector<std::uint64_t>& perm_;
    const std::vector<std::uint64_t>& inverse_;
    unsigned threads_;
    std::vector<std::uint64_t> next_;
    std::vector<std::uint64_t> bounds_;     // of the stretches, threads_ + 1
    std::vector<std::uint64_t> ownBounds_;  // the same by L's columns inverse[I]
    // n for each stretch of ownBounds_, narrow while 2 nnz(L) fits 32 bits.
    std::unique_ptr<std::uint32_t[]> narrowCursors_;
    std::unique_ptr<std::uint64_t[]> wideCursors_;
    // Each worker's longest_ own rows and values.
    std::uint64_t longest_ = 1;
    std::unique_ptr<std::uint64_t[]> rowBuffer_;
    std::unique_ptr<double[]> valueBuffer_;
};

}  // namespace pelkrand
