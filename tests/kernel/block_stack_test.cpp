// The sweep's stack of supernode blocks when its arena is small: a run whose
// block does not fit above its parent moves the parent to the arena's start, or
// empties the stack and gathers from the result. Either way the bits are those of
// the arena the layout sizes.
#include "stages.h"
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

// Σ by the stages themselves, the arena cut to `fraction` of the doubles that the
// longest column's block takes (never above what the layout allocated).
SparseColumns invertWithArena(const Inputs& in, double fraction) {
    const CscView R = in.R.view(), S = in.S.view();
    Factor factor = loadFactor(R, S, 1);
    const std::uint64_t longest = normalizeFactor(factor.columns, factor.pivot, 1);
    ResultLayout layout = layoutPattern(factor.columns, R.cols, longest, 1);
    sizeArenas(layout, blockStackPeak(factor.columns, layout.plan), 1);
    std::vector<SweepScratch> workers;
    workers.push_back(workerScratch(layout.plan, true));
    const std::uint64_t stride = (longest + kBlockLanes - 1) / kBlockLanes * kBlockLanes;
    const auto wanted = static_cast<std::uint64_t>(fraction * static_cast<double>(longest * stride));
    workers[0].arenaSize = std::min(workers[0].arenaSize, wanted + kArenaAlign);
    const std::uint64_t count = layout.start.back();
    std::vector<std::uint64_t> rows(count);
    std::vector<double> values(count);
    writeResultRows(factor.columns, layout, rows.data(), 1);
    sweepBackward({factor.columns, factor.pivot, {layout.start.data(), rows.data(), values.data()},
                   layout.plan, R.cols, nullptr},
                  RunTree{}, workers);
    return joinedColumns(layout.start, rows, values);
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
            EXPECT_EQ(firstBitDifference(invertWithArena(in, fraction), want), "");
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
