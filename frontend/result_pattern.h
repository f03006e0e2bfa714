// The result's pattern in A's order, built from the factor's pattern and its
// permutation straight into the host's column starts and rows, and the values
// put in place there: no copy of the kernel's result, no sort of whole columns.
#pragma once

#include "elimination_tree.h"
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
// each thread holds for every column (n cursors) then stays within L's
// own size, whatever the count asked for. The count changes no bit.
inline unsigned threadsWithinFactor(const CscView& L, unsigned threads) {
    const std::uint64_t perColumn = L.cols ? L.jc[L.cols] / L.cols : 1;
    return static_cast<unsigned>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, perColumn)));
}

// Factor entry (r, c), r ≥ c, lands at (perm[r], perm[c]) and, off the diagonal,
// at its mirror (perm[c], perm[r]): the pattern of Pᵀ·(L + Lᵀ)·P, or (upper) its
// positions (I, J) with I ≤ J, one of the two for each entry.
//
// Column J = perm[k] holds two lists: the mirrors, rows perm[c] for the columns
// c < k of L that hold row k, and its own, rows perm[r] for the rows r ≥ k of L's
// column k. Taking the columns c = inverse[I] for I ascending and appending I to
// column perm[r] of each of their rows r > c gives every column's mirrors
// ascending. With both triangles the own rows' places hold lower column k of Σ
// of P·A·Pᵀ in the order of L's column, the diagonal first, as the sweep writes
// it there (ownPlaces) and later columns read it; with upper only the positions
// with I ≤ J are made, and their values are taken from Σ's lower columns held
// apart. Once Σ is final, one walk puts each mirror's row and value, and a merge
// of the two lists, each column's own rows sorted with their values (one sort
// for each run of nested columns of L), finishes the column.
//
// Either is made by the threads: the columns I split into stretches of about
// equal entries of L; each stretch first counts what it meets in every column, and
// then walks from the counts of the stretches before it, so that every column's
// order is the one walk's whatever the timing.
//
// The constructor takes every array the passes need and counts the columns: O(n)
// of them, a column of L's and n cursors for each thread, as many threads as L's
// average column has entries at most.
class ResultPattern {
public:
    ResultPattern(const CscView& L, const std::vector<std::uint64_t>& perm,
                  const std::vector<std::uint64_t>& inverse, unsigned threads, bool upper)
        : L_(L), perm_(perm), inverse_(inverse), threads_(threadsWithinFactor(L, threads)), upper_(upper),
          ownStart_(L.cols), starts_(L.cols + 1), factorBounds_(threads_ + 1), ownBounds_(threads_ + 1) {
        // A cursor ends as a position in the result, below 2 nnz(L).
        if (2 * L.jc[L.cols] <= UINT32_MAX) narrowCursors_.reset(new std::uint32_t[threads_ * L.cols]);
        else wideCursors_.reset(new std::uint64_t[threads_ * L.cols]);
        for (std::uint64_t k = 0; k < L.cols; ++k) longest_ = std::max(longest_, ownCount(k));
        ownBuffer_.reset(new OwnEntry[threads_ * longest_]);
        rankedBuffer_.reset(new RankedRow[threads_ * longest_]);
        while (keyShift_ < 64 && std::uint64_t{1} << keyShift_ < longest_) ++keyShift_;
        packedKeys_ = keyShift_ < 64 && L.cols <= (UINT64_MAX >> keyShift_) + 1;
        if (packedKeys_) keyBuffer_.reset(new std::uint64_t[2 * threads_ * longest_]);
        while (rowBits_ < 64 && (L.cols - 1) >> rowBits_ > 0) ++rowBits_;
        // Stretch t of the columns I, and of L's columns k: from the first whose
        // L column entries before it reach t / threads of them.
        const std::uint64_t total = L.jc[L.cols];
        const auto target = [&](std::uint64_t t) { return total / threads_ * t + total % threads_ * t / threads_; };
        std::uint64_t seen = 0, t = 1;
        for (std::uint64_t I = 0; I < L.cols; ++I) {
            while (t < threads_ && seen >= target(t)) ownBounds_[t++] = I;
            seen += ownCount(inverse_[I]);
        }
        for (; t <= threads_; ++t) ownBounds_[t] = L.cols;
        for (t = 1; t < threads_; ++t)
            factorBounds_[t] = static_cast<std::uint64_t>(
                std::partition_point(L.jc, L.jc + L.cols, [&](std::uint64_t start) { return start < target(t); }) -
                L.jc);
        factorBounds_[threads_] = L.cols;
        withCursors([&](auto* cursors) {
            if (upper_) countColumns<true>(cursors);
            else countColumns<false>(cursors);
        });
    }

    // Where lower column k of Σ lies in the result's values between writeStarts
    // and writeEntries: column perm[k]'s own rows' places, in the order of L's
    // column k (both triangles).
    std::vector<std::uint64_t> ownPlaces() const {
        std::vector<std::uint64_t> at(L_.cols);
        for (std::uint64_t k = 0; k < L_.cols; ++k) at[k] = starts_[perm_[k] + 1] - ownCount(k);
        return at;
    }

    // n + 1 column starts. Once, before writeEntries; allocates nothing.
    template <class Index>
    void writeStarts(Index* colStarts) noexcept {
        for (std::uint64_t J = 0; J <= L_.cols; ++J) colStarts[J] = static_cast<Index>(starts_[J]);
        // From the count of column J's own rows to where they start.
        for (std::uint64_t J = 0; J < L_.cols; ++J) ownStart_[J] = starts_[J + 1] - ownStart_[J];
    }

    // The rows, and (values not null) the values once Σ's lower columns are
    // final: with both triangles in the own rows (lower null), else at
    // lower[L.jc[k]] for column k. One walk puts each mirror's row and value,
    // Σ(J, I) = Σ(I, J), the sweep's one value for both (so the bits of the whole
    // pattern's result), and each column's lists are merged, its own rows and
    // values taken from L's column. Once, after writeStarts.
    template <class Index>
    void writeEntries(const Index* colStarts, Index* rows, double* values, const double* lower) noexcept {
        withCursors([&](auto* cursors) {
            if (upper_) writeMirrors<true>(colStarts, rows, values, lower, cursors);
            else writeMirrors<false>(colStarts, rows, values, lower, cursors);
        });
        if (upper_) mergeLists<true>(colStarts, rows, values, lower);
        else mergeLists<false>(colStarts, rows, values, lower);
    }

private:
    struct OwnEntry {
        std::uint64_t row;
        double value;
    };
    // A row of a run's first column and its place there.
    struct RankedRow {
        std::uint64_t row;
        std::uint64_t place;
    };

    std::uint64_t ownCount(std::uint64_t k) const { return L_.jc[k + 1] - L_.jc[k]; }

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
    // the rows r > k of L's column k, their count, or them from `at`, in L's order.
    template <bool kUpper>
    std::uint64_t ownRowCount(std::uint64_t J) const noexcept {
        const std::uint64_t k = inverse_[J];
        if (!kUpper) return ownCount(k);
        std::uint64_t count = 1;
        for (std::uint64_t p = L_.jc[k] + 1; p < L_.jc[k + 1]; ++p)
            count += kept<kUpper>(perm_[L_.ir[p]], J) ? 1 : 0;
        return count;
    }

    // The stretch of ownBounds_ that starts at column first.
    std::uint64_t stretchAt(std::uint64_t first) const {
        return static_cast<std::uint64_t>(std::upper_bound(ownBounds_.begin(), ownBounds_.end(), first) -
                                          ownBounds_.begin()) - 1;
    }

    // fn(I, J) for each mirror row I that column J takes from the columns I in
    // first … last − 1, with p, the entry of L that it mirrors: one for each row
    // r > c of L's column c = inverse[I], J = perm[r].
    template <class Fn>
    void forEachMirror(std::uint64_t first, std::uint64_t last, Fn&& fn) const noexcept {
        for (std::uint64_t I = first; I < last; ++I) {
            const std::uint64_t c = inverse_[I];
            for (std::uint64_t p = L_.jc[c] + 1; p < L_.jc[c + 1]; ++p) fn(I, perm_[L_.ir[p]], p - L_.jc[c]);
        }
    }

    // Each stretch t of ownBounds_ counts in cursors[t n + J] the mirrors (those
    // the selection holds) that it hands column J; then each count becomes the sum
    // of the stretches' before it, and starts_ the columns' starts.
    template <bool kUpper, class Cursor>
    void countColumns(Cursor* cursors) noexcept {
        const std::uint64_t n = L_.cols;
        for (std::uint64_t t = 0; t < threads_; ++t)  // empty stretches count nothing
            if (ownBounds_[t] == ownBounds_[t + 1])
                std::fill(cursors + t * n, cursors + (t + 1) * n, Cursor{0});
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            Cursor* counts = cursors + stretchAt(first) * n;
            std::fill(counts, counts + n, Cursor{0});
            forEachMirror(first, last, [&](std::uint64_t I, std::uint64_t J, std::uint64_t) {
                if (kept<kUpper>(I, J)) ++counts[J];
            });
        });
        // ownStart_[J]: the count of column J's own rows until writeStarts places them.
        starts_[0] = 0;
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            for (std::uint64_t J = first; J < last; ++J) {
                Cursor sum = 0;
                for (std::uint64_t t = 0; t < threads_; ++t) {
                    const Cursor counted = cursors[t * n + J];
                    cursors[t * n + J] = sum;
                    sum += counted;
                }
                ownStart_[J] = ownRowCount<kUpper>(J);
                starts_[J + 1] = sum + ownStart_[J];
            }
        });
        for (std::uint64_t J = 0; J < n; ++J) starts_[J + 1] += starts_[J];
    }

    // Each stretch of columns I appends its mirrors (those the selection holds) at
    // cursors of its own, which end as the start of the next stretch's, each
    // with its value (values not null): the mirror of entry p of L's column
    // inverse[I] takes that of own row p of column I (both triangles) or of the
    // lower columns held apart.
    template <bool kUpper, class Index, class Cursor>
    void writeMirrors(const Index* colStarts, Index* rows, double* values, const double* lower,
                      Cursor* cursors) noexcept {
        const std::uint64_t n = L_.cols;
        forStretches(ownBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned) {
            Cursor* cursor = cursors + stretchAt(first) * n;
            // The stretch's cursors as positions in rows, read once for each mirror.
            for (std::uint64_t J = 0; J < n; ++J) cursor[J] += static_cast<Cursor>(colStarts[J]);
            const double* column = nullptr;  // lower column inverse[I]
            forEachMirror(first, last, [&](std::uint64_t I, std::uint64_t J, std::uint64_t p) {
                if (values && p == 1) column = kUpper ? lower + L_.jc[inverse_[I]] : values + ownStart_[I];
                if (!kept<kUpper>(I, J)) return;
                const Cursor at = cursor[J]++;
                rows[at] = static_cast<Index>(I);
                if (values) values[at] = column[p];
            });
        });
    }

    // Packed keys ascending, by their rows alone (a column's rows differ): a long
    // column by the rows' bits, a radix sort through `spare`, a short one by std::sort.
    void sortKeys(std::uint64_t* keys, std::uint64_t* spare, std::uint64_t count) const noexcept {
        if (count < kRadixSortFrom) {
            std::sort(keys, keys + count);
            return;
        }
        std::uint64_t *from = keys, *to = spare;
        for (unsigned bit = keyShift_; bit < keyShift_ + rowBits_; bit += kDigitBits) {
            std::uint64_t starts[std::uint64_t{1} << kDigitBits] = {};
            const std::uint64_t mask = (std::uint64_t{1} << kDigitBits) - 1;
            for (std::uint64_t k = 0; k < count; ++k) ++starts[from[k] >> bit & mask];
            std::uint64_t at = 0;
            for (std::uint64_t& start : starts) {
                const std::uint64_t counted = start;
                start = at;
                at += counted;
            }
            for (std::uint64_t k = 0; k < count; ++k) to[starts[from[k] >> bit & mask]++] = from[k];
            std::swap(from, to);
        }
        if (from != keys) std::copy(from, from + count, keys);
    }

    static constexpr std::uint64_t kRadixSortFrom = 128;
    static constexpr unsigned kDigitBits = 8;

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

    // Column k of L nests onto column k + 1: its rows are k, then those of k + 1.
    bool nestsOntoNext(std::uint64_t k) const {
        return pelkrand::nestsOntoNext(
            k, [this](std::uint64_t m) { return ownCount(m); }, [this](std::uint64_t m) { return L_.ir + L_.jc[m]; });
    }

    // Column first's rows in A's order, ascending, each with its place in the
    // column: packed keys through the radix sort while they fit, else pairs.
    void rankRows(std::uint64_t first, RankedRow* ranked, unsigned worker) const noexcept {
        const std::uint64_t* rows = L_.ir + L_.jc[first];
        const std::uint64_t count = ownCount(first);
        if (!packedKeys_) {
            for (std::uint64_t q = 0; q < count; ++q) ranked[q] = {perm_[rows[q]], q};
            std::sort(ranked, ranked + count, [](const RankedRow& a, const RankedRow& b) { return a.row < b.row; });
            return;
        }
        std::uint64_t* keys = keyBuffer_.get() + worker * longest_;
        for (std::uint64_t q = 0; q < count; ++q) keys[q] = perm_[rows[q]] << keyShift_ | q;
        sortKeys(keys, keyBuffer_.get() + (threads_ + worker) * longest_, count);
        const std::uint64_t mask = (std::uint64_t{1} << keyShift_) - 1;
        for (std::uint64_t q = 0; q < count; ++q) ranked[q] = {keys[q] >> keyShift_, keys[q] & mask};
    }

    // Column J's mirrors, rows[colStarts[J]] up to its own rows at ownStart_[J],
    // merged with those, values (when not null) moving with their rows. A run of
    // nested columns shares one sort: column k of a run from column first holds
    // the rows of first's from place k − first on, so its own rows ascending are
    // those of first's ranked rows, taken in turn, and their values come from
    // place − (k − first) of its lower column, in its own rows (both triangles)
    // or in `lower`. They go to the worker's buffer, and the merge runs from the
    // column's end: the write position never passes a mirror still to be read.
    template <bool kUpper, class Index>
    void mergeLists(const Index* colStarts, Index* rows, double* values, const double* lower) noexcept {
        forStretches(factorBounds_, [&](std::uint64_t first, std::uint64_t last, unsigned worker) {
            OwnEntry* ownEntries = ownBuffer_.get() + worker * longest_;
            RankedRow* ranked = rankedBuffer_.get() + worker * longest_;
            for (std::uint64_t runFirst = first, runEnd; runFirst < last; runFirst = runEnd) {
                runEnd = runFirst + 1;
                while (runEnd < last && nestsOntoNext(runEnd - 1)) ++runEnd;
                rankRows(runFirst, ranked, worker);
                const std::uint64_t ranks = ownCount(runFirst);
                for (std::uint64_t k = runFirst; k < runEnd; ++k) {
                    const std::uint64_t J = perm_[k], skip = k - runFirst;
                    const std::uint64_t start = static_cast<std::uint64_t>(colStarts[J]);
                    const std::uint64_t end = static_cast<std::uint64_t>(colStarts[J + 1]);
                    const std::uint64_t own = ownStart_[J];
                    const double* source = !values ? nullptr : kUpper ? lower + L_.jc[k] : values + own;
                    // Without branches on the places or rows.
                    std::uint64_t b = 0;
                    for (std::uint64_t q = 0; q < ranks; ++q) {
                        const RankedRow r = ranked[q];
                        const bool held = r.place >= skip && kept<kUpper>(r.row, J);
                        ownEntries[b] = {r.row, source ? source[held ? r.place - skip : 0] : 0.0};
                        b += held ? 1 : 0;
                    }
                    std::uint64_t a = own, out = end;
                    while (a > start && b > 0) {
                        const auto mirrorRow = static_cast<std::uint64_t>(rows[a - 1]);
                        const OwnEntry ownEntry = ownEntries[b - 1];
                        const bool mirror = mirrorRow > ownEntry.row;
                        --out;
                        rows[out] = static_cast<Index>(mirror ? mirrorRow : ownEntry.row);
                        if (values) values[out] = mirror ? values[a - 1] : ownEntry.value;
                        a -= mirror ? 1 : 0;
                        b -= mirror ? 0 : 1;
                    }
                    for (; b > 0; --b) {
                        --out;
                        rows[out] = static_cast<Index>(ownEntries[b - 1].row);
                        if (values) values[out] = ownEntries[b - 1].value;
                    }
                }
            }
        });
    }

    const CscView& L_;
    const std::vector<std::uint64_t>& perm_;
    const std::vector<std::uint64_t>& inverse_;
    unsigned threads_;
    bool upper_;
    // Column J's own rows: their count, then, from writeStarts on, where they start.
    std::vector<std::uint64_t> ownStart_;
    std::vector<std::uint64_t> starts_;     // the result's n + 1 column starts
    std::vector<std::uint64_t> factorBounds_;  // of the stretches of L's columns, threads_ + 1
    std::vector<std::uint64_t> ownBounds_;     // the same by L's columns inverse[I]
    // n for each stretch of ownBounds_, narrow while 2 nnz(L) fits 32 bits.
    std::unique_ptr<std::uint32_t[]> narrowCursors_;
    std::unique_ptr<std::uint64_t[]> wideCursors_;
    // Each worker's longest_ own rows and values, a run's ranked rows, and their
    // sort keys: a row shifted past keyShift_ bits of its place in the column,
    // while n − 1 fits.
    std::uint64_t longest_ = 1;
    std::unique_ptr<OwnEntry[]> ownBuffer_;
    std::unique_ptr<RankedRow[]> rankedBuffer_;
    unsigned keyShift_ = 0, rowBits_ = 1;  // rowBits_: of the largest row, n − 1
    bool packedKeys_ = false;
    std::unique_ptr<std::uint64_t[]> keyBuffer_;
};

}  // namespace pelkrand
