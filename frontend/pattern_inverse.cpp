// PatternInverse: the host's pattern as the kernel's lower pattern T in the
// factor's order, the lean sweep on T, and each host position's value from T's.
#include "exact_arithmetic.h"
#include "pattern_inverse.h"
#include "steps.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <vector>

namespace pelkrand {
namespace {

// T: position (I, J) of A is (a, b) = (inverse[I], inverse[J]) of P·A·Pᵀ, and
// Σ(a, b) = Σ(b, a) lies in T's column min(a, b) at row max(a, b). Both mirror
// images of a position give one entry of T; slot[k] is the host position k's. T
// holds the whole diagonal too, each column's first entry, which tells whether a
// supernodal factor's values stand (sameBitsAsOnFill).
struct LowerSelection {
    std::vector<std::uint64_t> colStarts, rows, slot;

    CscView view() const {
        const std::uint64_t n = colStarts.size() - 1;
        return {n, n, colStarts.data(), rows.data(), nullptr};
    }
};

template <class Index>
LowerSelection lowerSelection(const HostPattern<Index>& pattern, const std::vector<std::uint64_t>& perm) {
    const std::uint64_t n = perm.size();
    const std::vector<std::uint64_t> inverse = inversePermutation(perm);
    if (pattern.colStarts[0] != 0) throw InversionError("The pattern's column starts do not rise from 0.");
    const auto count = static_cast<std::uint64_t>(pattern.colStarts[n]);
    // (column of T, row of T, host position), sorted: T's entries, each with the
    // host positions that take its value.
    // Diagonal entries come last, as host positions count … count + n − 1.
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>> entries(count + n);
    for (std::uint64_t J = 0; J < n; ++J) {
        for (auto p = static_cast<std::uint64_t>(pattern.colStarts[J]);
             p < static_cast<std::uint64_t>(pattern.colStarts[J + 1]); ++p) {
            const auto I = static_cast<std::uint64_t>(pattern.rows[p]);
            if constexpr (std::is_signed_v<Index>)
                if (pattern.rows[p] < 0) throw InversionError("The pattern has a row outside 0, ..., n-1.");
            if (I >= n) throw InversionError("The pattern has a row outside 0, ..., n-1.");
            const std::uint64_t a = inverse[I], b = inverse[J];
            entries[p] = {{std::min(a, b), std::max(a, b)}, p};
        }
    }
    for (std::uint64_t j = 0; j < n; ++j) entries[count + j] = {{j, j}, count + j};
    std::sort(entries.begin(), entries.end());
    LowerSelection t;
    t.colStarts.assign(n + 1, 0);
    t.slot.resize(count);
    for (std::uint64_t k = 0; k < entries.size(); ++k) {
        const auto [column, row] = entries[k].first;
        if (k == 0 || entries[k - 1].first != entries[k].first) {
            t.rows.push_back(row);
            ++t.colStarts[column + 1];
        }
        if (entries[k].second < count) t.slot[entries[k].second] = t.rows.size() - 1;
    }
    for (std::uint64_t c = 0; c < n; ++c) t.colStarts[c + 1] += t.colStarts[c];
    return t;
}

}  // namespace

struct PatternInverse::State {
    std::vector<std::uint64_t> slot;  // host position k → T's entry
    std::vector<double> onT;          // Σ on T
    bool sameBitsAsOnFill = true;
};

template <class Index, class PatternIndex>
PatternInverse::PatternInverse(const PermutedFactor<Index>& factor,
                               const HostPattern<PatternIndex>& pattern, unsigned threads) {
    withModuleFailures([&] {
        const KernelFactor kernel = kernelFactor(factor, false, threads);
        LowerSelection t = lowerSelection(pattern, kernel.perm);
        state_.reset(new State{std::move(t.slot), {}});
        state_->onT = computeSelectedOnPattern(kernel.L, kernel.L, nullptr, t.view(), threads);
    });
}

template <class Index, class PatternIndex>
PatternInverse::PatternInverse(const SupernodalFactor<Index>& factor,
                               const HostPattern<PatternIndex>& pattern, unsigned threads) {
    withModuleFailures([&] {
        const KernelSupernodes kernel = kernelSupernodes(factor);
        LowerSelection t = lowerSelection(pattern, kernel.perm);
        state_.reset(new State{std::move(t.slot), {}});
        state_->onT = computeSelectedOnPattern(kernel.L, t.view(), threads, kernel.values);
        for (std::uint64_t j = 0; j < factor.n && state_->sameBitsAsOnFill; ++j)
            state_->sameBitsAsOnFill = std::isfinite(state_->onT[t.colStarts[j]]);
    });
}

PatternInverse::~PatternInverse() = default;

bool PatternInverse::sameBitsAsOnFill() const { return state_->sameBitsAsOnFill; }

std::uint64_t PatternInverse::entryCount() const { return state_->slot.size(); }

void PatternInverse::write(double* values) const noexcept {
    const State& s = *state_;
    for (std::uint64_t k = 0; k < s.slot.size(); ++k) values[k] = s.onT[s.slot[k]];
}

template PatternInverse::PatternInverse(const PermutedFactor<std::int64_t>&, const HostPattern<std::int32_t>&,
                                               unsigned);
template PatternInverse::PatternInverse(const PermutedFactor<std::int64_t>&, const HostPattern<std::int64_t>&,
                                               unsigned);
template PatternInverse::PatternInverse(const PermutedFactor<std::int32_t>&, const HostPattern<std::int32_t>&,
                                               unsigned);
template PatternInverse::PatternInverse(const PermutedFactor<std::uint64_t>&, const HostPattern<std::uint64_t>&,
                                               unsigned);
template PatternInverse::PatternInverse(const SupernodalFactor<std::int64_t>&, const HostPattern<std::int32_t>&,
                                               unsigned);
template PatternInverse::PatternInverse(const SupernodalFactor<std::int64_t>&, const HostPattern<std::int64_t>&,
                                               unsigned);
template PatternInverse::PatternInverse(const SupernodalFactor<std::int32_t>&, const HostPattern<std::int32_t>&,
                                               unsigned);

}  // namespace pelkrand
