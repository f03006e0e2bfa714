// The result's values in A's order: each lower value Σ(r, c) of the lean sweep
// put straight into its slot of the host's pattern, then the other triangle
// mirrored in place.
#pragma once

#include "result_pattern.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelkrand {

// Takes lower column c of Σ of P·A·Pᵀ as the sweep finishes it: Σ(r, c), r ≥ c,
// goes to (perm[r], perm[c]), or with kUpper to whichever of it and its mirror
// lies in the upper triangle, in the pattern writeResultPattern made. The slots of
// column perm[c] are found through a map from row to slot, n entries for each of
// the sweep's workers; a mirror in another column (kUpper), by a binary search.
// Every slot is written by one column, so workers may run at once.
template <bool kUpper, class Index>
class ResultSink final : public LowerColumnSink {
public:
    ResultSink(const std::vector<std::uint64_t>& perm, std::uint64_t* maps, const Index* colStarts,
               const Index* rows, double* values)
        : perm_(perm.data()), n_(perm.size()), maps_(maps), colStarts_(colStarts), rows_(rows), values_(values) {}

    void column(std::uint64_t c, const std::uint64_t* rows, const double* values, std::uint64_t count,
                unsigned worker) noexcept override {
        const std::uint64_t J = perm_[c];
        std::uint64_t* slot = maps_ + worker * n_;
        const auto end = static_cast<std::uint64_t>(colStarts_[J + 1]);
        for (auto s = static_cast<std::uint64_t>(colStarts_[J]); s < end; ++s)
            slot[static_cast<std::uint64_t>(rows_[s])] = s;
        for (std::uint64_t p = 0; p < count; ++p) {
            const std::uint64_t I = perm_[rows[p]];
            values_[kUpper && I > J ? slotOf(colStarts_, rows_, J, I) : slot[I]] = values[p];
        }
    }

private:
    const std::uint64_t* perm_;
    std::uint64_t n_;
    std::uint64_t* maps_;
    const Index* colStarts_;
    const Index* rows_;
    double* values_;
};

// The positions (I, J) with inverse[I] < inverse[J], which the sink leaves, each
// given the value at (J, I): the sweep writes Σ(r, c) and Σ(c, r) as one value, so
// these are the bits of the whole pattern's result. The slots read are never
// written here. On one thread the columns J go in ascending order: the rows J
// looked up in one column I ascend too, so a cursor for each column (n of them in
// `cursor`) finds them, moving down it once. On more, stretches of columns are
// shared out and each lookup is a binary search.
template <class Index>
void mirrorUpperValues(const std::vector<std::uint64_t>& inverse, unsigned threads,
                       std::vector<std::uint64_t>& cursor, const Index* colStarts, const Index* rows,
                       double* values) noexcept {
    const std::uint64_t n = inverse.size();
    const auto mirror = [&](std::uint64_t first, std::uint64_t last, auto&& slotOfJInI) {
        for (std::uint64_t J = first; J < last; ++J) {
            const std::uint64_t c = inverse[J];
            const auto end = static_cast<std::uint64_t>(colStarts[J + 1]);
            for (auto s = static_cast<std::uint64_t>(colStarts[J]); s < end; ++s) {
                const auto I = static_cast<std::uint64_t>(rows[s]);
                if (inverse[I] < c) values[s] = values[slotOfJInI(J, I)];
            }
        }
    };
    if (threads <= 1) {
        for (std::uint64_t I = 0; I < n; ++I) cursor[I] = static_cast<std::uint64_t>(colStarts[I]);
        mirror(0, n, [&](std::uint64_t J, std::uint64_t I) {
            std::uint64_t& at = cursor[I];
            while (static_cast<std::uint64_t>(rows[at]) < J) ++at;
            return at;
        });
        return;
    }
    constexpr std::uint64_t kStretchesPerThread = 8;
    forColumnStretches(threads, threads * kStretchesPerThread, n, colStarts,
                       [&](std::uint64_t first, std::uint64_t last, unsigned) {
                           mirror(first, last, [&](std::uint64_t J, std::uint64_t I) {
                               return slotOf(colStarts, rows, J, I);
                           });
                       });
}

}  // namespace pelkrand
