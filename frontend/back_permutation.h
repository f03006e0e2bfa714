// Σ of P·A·Pᵀ, as the kernel writes it, put back in A's own order in one pass.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace pelkrand {

// The kernel's result: column c's rows and values at start[c] … start[c + 1] − 1,
// rows ascending, on a symmetric pattern that holds every diagonal position.
struct PermutedSigma {
    const std::uint64_t* start;
    const std::uint64_t* rows;
    const double* values;
};

// Entry (r, c) of the permuted Σ lands at (perm[r], perm[c]). The kernel writes
// Σ(r, c) and Σ(c, r) from one value on a symmetric pattern, so column r read
// through is row r: walking the rows I = perm[r] of A ascending and appending each
// (I, value) to column perm[c] leaves every column's rows ascending.
//
// Appending to all n columns in turn would miss the cache on nearly every write.
// The entries are taken instead in blocks of 2^kBlockShift kernel rows c, whose
// destination columns perm[c] and their next free slots then stay in cache. Column
// r holds its entries of one block as one run (its rows ascend): a first pass cuts
// every column into such runs, grouped by block with I ascending within a block,
// and a second copies run by run. Runs are made for a chunk of rows I at a time,
// so that their list stays small. O(nnz + n) time; Narrow holds a row index.
//
// The constructor takes every array the pass needs; the pass allocates nothing.
template <class Narrow>
class BackPermutation {
public:
    BackPermutation(const std::vector<std::uint64_t>& permutation, std::uint64_t entryCount,
                    bool scatters)
        : n_(permutation.size()), perm_(n_), inverse_(n_) {
        for (std::uint64_t k = 0; k < n_; ++k) {
            perm_[k] = static_cast<Narrow>(permutation[k]);
            inverse_[permutation[k]] = static_cast<Narrow>(k);
        }
        if (!scatters) return;
        blocks_ = ((n_ - 1) >> kBlockShift) + 1;
        next_.resize(n_);
        const std::uint64_t capacity = std::min(kChunkRuns + blocks_, entryCount);
        runs_.reserve(capacity);
        grouped_.resize(capacity);
        groupStart_.resize(blocks_ + 1);
    }

    // Σ(I, J) for every position of the pattern in A's order, or (kUpper) for those
    // with I ≤ J.
    template <bool kUpper, class Index>
    void scatter(const PermutedSigma& sigma, Index* indptr, Index* indices, double* data) noexcept {
        std::uint64_t total = 0;
        for (std::uint64_t J = 0; J < n_; ++J) {
            indptr[J] = static_cast<Index>(total);
            next_[J] = total;
            total += kUpper ? upperCount(sigma, J) : sigma.start[inverse_[J] + 1] - sigma.start[inverse_[J]];
        }
        indptr[n_] = static_cast<Index>(total);

        const std::uint64_t capacity = grouped_.size();
        for (std::uint64_t first = 0; first < n_;) {
            runs_.clear();
            std::uint64_t I = first;
            for (; I < n_ && (I == first || runs_.size() + blocks_ <= capacity); ++I)
                cutIntoRuns(sigma, I);
            first = I;
            std::fill(groupStart_.begin(), groupStart_.end(), 0);
            for (const Run& run : runs_) ++groupStart_[run.block + 1];
            for (std::uint64_t b = 0; b < blocks_; ++b) groupStart_[b + 1] += groupStart_[b];
            for (const Run& run : runs_) grouped_[groupStart_[run.block]++] = run;
            for (std::uint64_t k = 0; k < runs_.size(); ++k) {
                const Run& run = grouped_[k];
                const Index row = static_cast<Index>(run.row);
                for (std::uint64_t p = run.begin; p != run.begin + run.length; ++p) {
                    const Narrow J = perm_[sigma.rows[p]];
                    if (kUpper && run.row > J) continue;
                    const std::uint64_t slot = next_[J]++;
                    indices[slot] = row;
                    data[slot] = sigma.values[p];
                }
            }
        }
    }

    // v[perm[c]] = Σ(c, c).
    void diagonal(const PermutedSigma& sigma, double* v) const noexcept {
        for (std::uint64_t c = 0; c < n_; ++c) {
            const std::uint64_t* d =
                std::lower_bound(sigma.rows + sigma.start[c], sigma.rows + sigma.start[c + 1], c);
            v[perm_[c]] = sigma.values[d - sigma.rows];
        }
    }

private:
    static constexpr unsigned kBlockShift = 10;
    static constexpr std::uint64_t kChunkRuns = std::uint64_t{1} << 14;

    struct Run {
        std::uint64_t begin;  // position in sigma's arrays
        Narrow length;
        Narrow row;  // I
        Narrow block;
    };

    // Entries of column J in A's order with rows I ≤ J: those of kernel column
    // inverse[J] whose rows r have perm[r] ≤ J.
    std::uint64_t upperCount(const PermutedSigma& sigma, std::uint64_t J) const noexcept {
        const std::uint64_t c = inverse_[J];
        std::uint64_t count = 0;
        for (std::uint64_t p = sigma.start[c]; p < sigma.start[c + 1]; ++p)
            count += perm_[sigma.rows[p]] <= J;
        return count;
    }

    // Kernel column inverse[I], which is row I of Σ in A's order, as runs of rows
    // within one block each; at most blocks_ of them, room for which is reserved.
    void cutIntoRuns(const PermutedSigma& sigma, std::uint64_t I) noexcept {
        const std::uint64_t* e = sigma.rows + sigma.start[inverse_[I]];
        const std::uint64_t* const end = sigma.rows + sigma.start[inverse_[I] + 1];
        while (e != end) {
            const std::uint64_t block = *e >> kBlockShift;
            const std::uint64_t limit = (block + 1) << kBlockShift;
            const std::uint64_t* runEnd =
                std::partition_point(e, end, [limit](std::uint64_t row) { return row < limit; });
            runs_.push_back({static_cast<std::uint64_t>(e - sigma.rows),
                             static_cast<Narrow>(runEnd - e), static_cast<Narrow>(I),
                             static_cast<Narrow>(block)});
            e = runEnd;
        }
    }

    std::uint64_t n_;
    std::uint64_t blocks_ = 0;
    std::vector<Narrow> perm_, inverse_;
    std::vector<std::uint64_t> next_;
    std::vector<Run> runs_, grouped_;
    std::vector<std::uint64_t> groupStart_;
};

}  // namespace pelkrand
