// The sweep's stack of supernode blocks when its arena is small: a run whose
// block does not fit above its parent moves the parent to the arena's start, or
// empties the stack and gathers from Σ's lower columns. Either way the bits are
// those of the arena the plan sizes, whether the lower columns are placed in the
// result or kept by the sweep.
#include "lean.h"
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace pelkrand::test {
namespace {

using namespace generated;

// Worker 0's arena cut to `fraction` of the doubles that the longest column's
// block takes (never above what the plan allocated).
void cutArena(LeanPlan& plan, double fraction) {
    const std::uint64_t longest = plan.sweep.maxColumnLength;
    const std::uint64_t stride = (longest + kBlockLanes - 1) / kBlockLanes * kBlockLanes;
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(longest * stride));
    SweepScratch& scratch = plan.workers[0].scratch;
    scratch.arenaSize = std::min(scratch.arenaSize, wanted + kArenaAlign);
}

// Σ on P by the stages themselves, the lower columns placed in the result.
SparseColumns placedWithArena(const Inputs& in, double fraction) {
    const CscView R = in.R.view(), S = in.S.view();
    const LowerFactor factor = loadLowerFactor(R, S, FactorValues::kKeep);
    SymmetricLayout layout = layoutSymmetric(factor, 1);
    const std::vector<std::uint64_t> places = lowerColumnPlaces(factor, layout);
    LeanPlan plan = planLeanSweep(factor, R.cols, 1, {places.data(), layout.start.back()});
    cutArena(plan, fraction);
    const std::uint64_t count = layout.start.back();
    std::vector<std::uint64_t> rows(count);
    std::vector<double> values(count);
    leanSweep(factor, plan, R.cols, nullptr, nullptr, nullptr, nullptr, values.data());
    writeSymmetric(factor, layout, rows.data(), values.data(), 1);
    return joinedColumns(layout.start, rows, values);
}

// Σ's diagonal by the stages, the lower columns kept by the sweep.
std::vector<double> keptWithArena(const Inputs& in, double fraction) {
    const CscView R = in.R.view(), S = in.S.view();
    const LowerFactor factor = loadLowerFactor(R, S, FactorValues::kKeep);
    LeanPlan plan = planLeanSweep(factor, R.cols, 1);
    cutArena(plan, fraction);
    std::vector<double> diagonal(R.cols);
    leanSweep(factor, plan, R.cols, nullptr, nullptr, diagonal.data());
    return diagonal;
}

TEST(BlockStack, SmallArenasGiveTheBitsOfTheFullOne) {
    for (std::uint64_t seed = 0; seed < 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng{std::mt19937_64(0xb10c + seed)};
        const std::uint64_t n = 60 + rng.g() % 300;
        const Columns cols = valuesOn(supernodalPattern(n, rng), {}, rng);
        const Inputs in = seed % 3 ? lowerInputs(cols, patternOf(cols)) : upperInputs(cols, patternOf(cols));
        const SparseColumns want = computeSelectedInverse(in.R.view(), in.S.view(), nullptr);
        for (double fraction : {1.0, 1.25, 1.6, 2.5}) {
            SCOPED_TRACE("arena " + std::to_string(fraction) + " of the longest block");
            EXPECT_EQ(firstBitDifference(placedWithArena(in, fraction), want), "");
            const std::vector<double> diagonal = keptWithArena(in, fraction);
            for (std::uint64_t j = 0; j < in.R.n; ++j)
                ASSERT_EQ(bitsOf(diagonal[j]), bitsOf(entryAt(want, j, j).value())) << "kept, column " << j;
        }
    }
}

// Blocks start 64-byte aligned, so up to kArenaAlign − 1 doubles of the arena go
// before the first: at every misalignment of the arena, what the blocks may take
// ends inside it.
TEST(BlockStack, ArenaCapacityLeavesTheAlignmentSlack) {
    constexpr std::uint64_t kSize = 100;
    alignas(64) static double buffer[kArenaAlign + kSize];
    for (std::uint64_t shift = 0; shift < kArenaAlign; ++shift) {
        SCOPED_TRACE("arena at 64-byte boundary + " + std::to_string(shift) + " doubles");
        SweepScratch scratch;
        scratch.arena.reset(buffer + shift);
        scratch.arenaSize = kSize;
        const double* base = arenaBase(scratch);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(base) % 64, 0u);
        EXPECT_GE(base, buffer + shift);
        EXPECT_LE(base + arenaCapacity(scratch), buffer + shift + kSize);
        EXPECT_EQ(arenaCapacity(scratch), kSize - kArenaAlign);
        scratch.arena.release();  // not the arena's own allocation
    }
}

}  // namespace
}  // namespace pelkrand::test
