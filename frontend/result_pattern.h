// The result's pattern in A's order, built from the factor's pattern and its
// permutation straight into the host's column starts and rows: no values, no
// copy of the kernel's result, no sort of whole columns.
#pragma once

#include "parallel.h"
#include "selected_inverse.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand {

// fn(first, last, worker) over `stretches` stretches of columns first … last − 1
// with about equal numbers of entries, shared by up to `threads` workers.
template <class Index, class Fn>
void forColumnStretches(unsigned threads, std::uint64_t stretches, std::uint64_t n,
                        const Index* colStarts, Fn&& fn) noexcept {
    const std::uint64_t total = static_cast<std::uint64_t>(colStarts[n]);
    // Stretch k starts at the first column whose start reaches k / stretches of the entries.
    const auto boundary = [&](std::uint64_t k) -> std::uint64_t {
        if (k == stretches) return n;
        const std::uint64_t target = total / stretches * k + total % stretches * k / stretches;
        return static_cast<std::uint64_t>(
            std::partition_point(colStarts, colStarts + n,
                                 [&](Index start) { return static_cast<std::uint64_t>(start) < target; }) -
            colStarts);
    };
    shareItems(threads, stretches, [&](std::uint64_t k, unsigned worker) {
        const std::uint64_t first = boundary(k), last = boundary(k + 1);
        if (first < last) fn(first, last, worker);
    });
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
// column perm[r] of each of their rows r > k gives every column's mirrors
// ascending; taking the mirrors of each column I in turn, again for I ascending,
// and appending I to the columns they name gives every column's own rows
// ascending, for the own rows of J are the columns whose mirrors hold J. A merge
// of the two lists then finishes column J. With kUpper only the positions with
// I ≤ J are made: the mirrors as before, and each column's own rows, which are no
// mirrors of another column there, are sorted before the merge.
//
// The constructor takes every array the passes need: O(n) of them.
class ResultPattern {
public:
    ResultPattern(const CscView& L, const std::vector<std::uint64_t>& perm,
                  const std::vector<std::uint64_t>& inverse, unsigned threads)
        : L_(L), perm_(perm), inverse_(inverse), threads_(std::max(threads, 1u)), next_(L.cols) {
        std::uint64_t longest = 1;
        std::vector<std::uint64_t> mirrors(L.cols, 0);
        for (std::uint64_t p = 0; p < L.jc[L.cols]; ++p) ++mirrors[L.ir[p]];
        for (std::uint64_t k = 0; k < L.cols; ++k) longest = std::max(longest, mirrors[k]);
        bufferLength_ = longest;
        buffer_.reset(new std::uint64_t[threads_ * longest]);
    }

    // n + 1 column starts and the rows, ascending in each column; allocates nothing.
    template <bool kUpper, class Index>
    void write(Index* colStarts, Index* rows) noexcept {
        const std::uint64_t n = L_.cols;
        // Column J's size in colStarts[J + 1], then the starts.
        std::fill(colStarts, colStarts + n + 1, Index{0});
        for (std::uint64_t c = 0; c < n; ++c) {
            const std::uint64_t J = perm_[c];
            ++colStarts[J + 1];
            for (std::uint64_t p = L_.jc[c] + 1; p < L_.jc[c + 1]; ++p) {
                const std::uint64_t I = perm_[L_.ir[p]];
                if (kUpper) {
                    ++colStarts[std::max(I, J) + 1];
                } else {
                    ++colStarts[I + 1];
                    ++colStarts[J + 1];
                }
            }
        }
        for (std::uint64_t J = 0; J < n; ++J) colStarts[J + 1] += colStarts[J];

        // The mirrors, at the start of each column; next_[J] is then where column
        // J's own rows start.
        for (std::uint64_t J = 0; J < n; ++J) next_[J] = static_cast<std::uint64_t>(colStarts[J]);
        for (std::uint64_t I = 0; I < n; ++I) {
            const std::uint64_t c = inverse_[I];
            for (std::uint64_t p = L_.jc[c] + 1; p < L_.jc[c + 1]; ++p) {
                const std::uint64_t J = perm_[L_.ir[p]];
                if (!kUpper || I < J) rows[next_[J]++] = static_cast<Index>(I);
            }
        }
        if (kUpper) {
            // Own rows I ≤ J of column J = perm[k]: the diagonal and perm[r] for
            // the rows r of L's column k that land above it.
            for (std::uint64_t J = 0; J < n; ++J) {
                const std::uint64_t k = inverse_[J];
                std::uint64_t at = next_[J];
                rows[at++] = static_cast<Index>(J);
                for (std::uint64_t p = L_.jc[k] + 1; p < L_.jc[k + 1]; ++p) {
                    const std::uint64_t I = perm_[L_.ir[p]];
                    if (I < J) rows[at++] = static_cast<Index>(I);
                }
                std::sort(rows + next_[J], rows + at);
            }
        } else {
            for (std::uint64_t I = 0; I < n; ++I) {
                const std::uint64_t mirrorsEnd = static_cast<std::uint64_t>(colStarts[I + 1]) -
                                                 (L_.jc[inverse_[I] + 1] - L_.jc[inverse_[I]]);
                rows[next_[I]++] = static_cast<Index>(I);
                for (std::uint64_t s = static_cast<std::uint64_t>(colStarts[I]); s < mirrorsEnd; ++s)
                    rows[next_[static_cast<std::uint64_t>(rows[s])]++] = static_cast<Index>(I);
            }
            for (std::uint64_t J = 0; J < n; ++J) {
                const std::uint64_t k = inverse_[J];
                next_[J] = static_cast<std::uint64_t>(colStarts[J + 1]) - (L_.jc[k + 1] - L_.jc[k]);
            }
        }
        mergeLists(colStarts, rows);
    }

    // n entries, free for other use once write has run.
    std::vector<std::uint64_t>& cursors() { return next_; }

private:
    // Each column's mirrors, rows[colStarts[J]] up to its own rows at next_[J],
    // merged with those.
    template <class Index>
    void mergeLists(const Index* colStarts, Index* rows) noexcept {
        const std::uint64_t n = L_.cols;
        forColumnStretches(threads_, threads_, n, colStarts, [&](std::uint64_t first, std::uint64_t last, unsigned worker) {
            std::uint64_t* buffer = buffer_.get() + worker * bufferLength_;
            for (std::uint64_t J = first; J < last; ++J) {
                const std::uint64_t start = static_cast<std::uint64_t>(colStarts[J]);
                const std::uint64_t end = static_cast<std::uint64_t>(colStarts[J + 1]);
                const std::uint64_t own = next_[J];
                // The mirrors into the buffer, then both lists back from the start:
                // the write position never passes the own rows still to be read.
                std::copy(rows + start, rows + own, buffer);
                const std::uint64_t mirrors = own - start;
                std::uint64_t a = 0, b = own, out = start;
                while (a < mirrors && b < end) {
                    const auto next = static_cast<std::uint64_t>(rows[b]);
                    if (buffer[a] < next)
                        rows[out++] = static_cast<Index>(buffer[a++]);
                    else
                        rows[out++] = rows[b++];
                }
                while (a < mirrors) rows[out++] = static_cast<Index>(buffer[a++]);
            }
        });
    }

    const CscView& L_;
    const std::vector<std::uint64_t>& perm_;
    const std::vector<std::uint64_t>& inverse_;
    unsigned threads_;
    std::vector<std::uint64_t> next_;
    std::unique_ptr<std::uint64_t[]> buffer_;  // one stretch of bufferLength_ for each worker
    std::uint64_t bufferLength_ = 0;
};

}  // namespace pelkrand
