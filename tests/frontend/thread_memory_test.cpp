// What the whole pattern holds for each of its threads (a slot map and cursors,
// n entries each) stays within the factor's size however many threads are asked
// for: counted at operator new, where all of the layer's storage comes from. On a
// chain's factor (tridiagonal L, two entries a column) one thread does it all.
#include "factor_inverse.h"
#include "support/counted_allocation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace pelkrand {
namespace {

constexpr std::uint64_t kColumns = 20000;

// Lower L of a chain: 2 on the diagonal, −0.1 below it.
struct Factor {
    std::vector<std::int64_t> colStarts{0}, rows, perm;
    std::vector<double> values;

    Factor() {
        for (std::uint64_t j = 0; j < kColumns; ++j) {
            rows.push_back(static_cast<std::int64_t>(j));
            values.push_back(2.0);
            if (j + 1 < kColumns) {
                const std::uint64_t below = j + 1;
                rows.push_back(static_cast<std::int64_t>(below));
                values.push_back(-0.1);
            }
            colStarts.push_back(static_cast<std::int64_t>(rows.size()));
            perm.push_back(static_cast<std::int64_t>(kColumns - 1 - j));
        }
    }
};

// The peak of live bytes during one call, the result's arrays included, beyond
// what was live before it.
std::size_t peakOfCall(const Factor& f, unsigned threads) {
    const PermutedFactor<std::int64_t> view{kColumns, f.colStarts.data(), f.rows.data(), f.values.data(),
                                            f.perm.data()};
    const std::size_t before = test::liveBytes();
    test::restartPeak();
    {
        FactorInverse inverse(view, {Selection::kFactorPattern, threads});
        std::vector<std::int64_t> colStarts(kColumns + 1), rows(inverse.entryCount());
        std::vector<double> values(inverse.entryCount());
        inverse.write(colStarts.data(), rows.data(), values.data());
    }
    return test::peakBytes() - before;
}

TEST(WholePatternMemory, ThreadsAskedForAddNothingBeyondTheFactorsSize) {
    const Factor chain;
    EXPECT_LT(peakOfCall(chain, 1024), peakOfCall(chain, 1) + kColumns * sizeof(std::uint64_t));
}

}  // namespace
}  // namespace pelkrand
