// Where each kept lower column of Σ lives: one pool, laid out before the sweep
// from the columns' lifetimes, so that the sweep allocates nothing.
#include "exact_arithmetic.h"
#include "block.h"
#include "lean.h"

#include <algorithm>
#include <map>

namespace pelkrand {
namespace {

// Holes looked at for a fit before a column goes on top: with the columns in
// postorder the pool is a stack and has none.
constexpr std::uint64_t kHolesTried = 64;

// Free stretches of the pool by offset, merged with their neighbours.
class FreeList {
public:
    std::uint64_t allocate(std::uint64_t size) {
        std::uint64_t tried = 0;
        for (auto hole = holes_.begin(); hole != holes_.end() && tried < kHolesTried; ++hole, ++tried) {
            if (hole->second < size) continue;
            const std::uint64_t at = hole->first, left = hole->second - size;
            holes_.erase(hole);
            if (left > 0) holes_[at + size] = left;
            return at;
        }
        const std::uint64_t at = top_;
        top_ += size;
        peak_ = std::max(peak_, top_);
        return at;
    }

    void release(std::uint64_t at, std::uint64_t size) {
        auto next = holes_.lower_bound(at);
        if (next != holes_.end() && next->first == at + size) {
            size += next->second;
            next = holes_.erase(next);
        }
        if (next != holes_.begin()) {
            auto before = std::prev(next);
            if (before->first + before->second == at) {
                at = before->first;
                size += before->second;
                holes_.erase(before);
            }
        }
        if (at + size == top_)
            top_ = at;
        else
            holes_[at] = size;
    }

    std::uint64_t peak() const { return peak_; }

private:
    std::map<std::uint64_t, std::uint64_t> holes_;
    std::uint64_t top_ = 0, peak_ = 0;
};

}  // namespace

// Lower column j is written at the end of its step and last read during step
// lastReader[j] (a block's gather, at the start of its run, reads only columns
// whose last reader is the run's first column or before it): its stretch is taken
// when step j ends and given back after step lastReader[j], so that nothing live
// is ever overwritten, whether the columns go through the merge or a block.
void planKeptColumns(const LowerFactor& f, LeanPlan& plan) {
    const std::uint64_t n = f.n;
    plan.keptOffset.assign(n, kNone);
    // Columns whose last reader is j, as a linked list through `next`.
    std::vector<std::uint64_t> lastReadHead(n, kNone), next(n, kNone);
    for (std::uint64_t j = 0; j < n; ++j) {
        const std::uint64_t reader = plan.lastReader[j];
        if (reader == kNone) continue;
        next[j] = lastReadHead[reader];
        lastReadHead[reader] = j;
    }
    FreeList pool;
    for (std::uint64_t j = n; j-- > 0;) {
        if (plan.lastReader[j] != kNone) plan.keptOffset[j] = pool.allocate(f.count(j));
        for (std::uint64_t r = lastReadHead[j]; r != kNone; r = next[r])
            pool.release(plan.keptOffset[r], f.count(r));
    }
    plan.keptPool.reset(new double[pool.peak()]);
}

}  // namespace pelkrand
