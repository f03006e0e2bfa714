// The kernel in two steps, as a host uses it: the constructor checks and lays out,
// fill writes every slot of the caller's arrays with the bits of
// computeSelectedInverse; every failure is met before the caller allocates.
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace pelkrand::test {
namespace {

using namespace generated;

// The arrays start as a byte pattern no result holds, so that a slot the sweep
// skipped shows.
SparseColumns fillFreshArrays(const Inputs& in) {
    const CscView V = in.V ? in.V->view() : CscView{};
    SelectedInversion inversion(in.R.view(), in.S.view(), in.V ? &V : nullptr);
    const std::uint64_t count = inversion.entryCount();
    std::vector<std::uint64_t> rows(count, ~std::uint64_t{0});
    std::vector<double> values(count);
    std::memset(values.data(), 0xa5, count * sizeof(double));
    inversion.fill(rows.data(), values.data());
    return joinedColumns(inversion.columnStarts(), rows, values);
}

TEST(TwoSteps, FillWritesEverySlotWithTheBitsOfOneCall) {
    for (std::uint64_t seed = 0; seed < 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Rng rng{std::mt19937_64(0x2572 + seed)};
        const std::uint64_t n = 40 + rng.g() % 200;
        const Columns cols = valuesOn(supernodalPattern(n, rng), {}, rng);
        Inputs in = seed % 2 ? lowerInputs(cols, patternOf(cols)) : upperInputs(cols, patternOf(cols));
        if (seed % 3 == 0) in.V = randomV(1 + rng.g() % 8, VStorage::kFull, false, rng);
        const CscView V = in.V ? in.V->view() : CscView{};
        const SparseColumns want =
            computeSelectedInverse(in.R.view(), in.S.view(), in.V ? &V : nullptr);
        EXPECT_EQ(firstBitDifference(fillFreshArrays(in), want), "");
    }
}

// A V lacking a diagonal entry in any trailing column, the first one included (the
// sweep meets it last), fails in the constructor.
TEST(TwoSteps, MissingDiagonalOfVFailsBeforeAnyStorageIsNeeded) {
    Rng rng{std::mt19937_64(0x2573)};
    const Columns cols = valuesOn(supernodalPattern(80, rng), {}, rng);
    const Inputs in = lowerInputs(cols, patternOf(cols));
    for (std::uint64_t missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE("no diagonal in V's column " + std::to_string(missing));
        Columns v(3);
        for (std::uint64_t j = 0; j < 3; ++j)
            if (j != missing) v[j].push_back({j, 1.0});
        const Csc Vm = fromColumns(v);
        const CscView V = Vm.view();
        try {
            SelectedInversion inversion(in.R.view(), in.S.view(), &V);
            ADD_FAILURE() << "no failure";
        } catch (const InversionError& error) {
            EXPECT_STREQ(error.what(), "V-matrix has zeros on the diagonal");
        }
    }
}

}  // namespace
}  // namespace pelkrand::test
