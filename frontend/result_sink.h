// The sink that takes the lean sweep's lower columns for the upper triangle: each
// value Σ(r, c) put straight into its slot of the host's pattern in A's order.
#pragma once

#include "result_pattern.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelkrand {

// Takes lower column c of Σ of P·A·Pᵀ as the sweep finishes it: Σ(r, c), r ≥ c,
// goes to whichever of (perm[r], perm[c]) and its mirror lies in the upper
// triangle, in the pattern ResultPattern::write made. The slots of column perm[c]
// are found through a map from row to slot, n entries for each of the sweep's
// workers; a mirror in another column, by a binary search. Every slot is written
// by one column, so workers may run at once.
template <class Index>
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
            values_[I > J ? slotOf(colStarts_, rows_, J, I) : slot[I]] = values[p];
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

}  // namespace pelkrand
