// Working memory of a call, counted through the host's operator new: a factor with
// one long column and a small result must not cost memory on the scale of that
// column squared, which a dense block sized to the longest column would.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace host {
namespace {

using pelkrand::test::bitsOf;
using pelkrand::test::cscFromTriplets;

constexpr std::uint64_t kArrowOrder = 50000;

std::uint64_t rowValue(std::uint64_t i) { return 1 + i % 7; }      // L(i, 0), i > 0
std::uint64_t diagonal(std::uint64_t i) { return 1u << (i % 3); }  // L(i, i), i > 0

// The arrow factor in lower form: column 0 holds every row, L(0, 0) = 2, and every
// other column its diagonal alone. Every entry of Σ is a dyadic rational that the
// recursion reaches without rounding:
//   Σ(i, i) = 1 / L(i, i)²,  Σ(i, 0) = −L(i, 0) / (2 L(i, i)²),
//   Σ(0, 0) = 1/4 + Σᵢ L(i, 0)² / (4 L(i, i)²).
CscMatrix arrowFactor(std::uint64_t n) {
    std::vector<Triplet> entries = {{0, 0, 2.0}};
    for (std::uint64_t i = 1; i < n; ++i) {
        entries.push_back({i, 0, static_cast<double>(rowValue(i))});
        entries.push_back({i, i, static_cast<double>(diagonal(i))});
    }
    return cscFromTriplets(n, std::move(entries));
}

// Σ on P = {(0, 0), (i, 0), (0, i), (i, i)}, column by column, rows ascending.
std::vector<Triplet> arrowInverse(std::uint64_t n) {
    std::uint64_t corner64ths = 16;  // Σ(0, 0) in units of 1/64
    for (std::uint64_t i = 1; i < n; ++i) {
        const std::uint64_t a = rowValue(i);
        const std::uint64_t d = diagonal(i);
        corner64ths += 16 * a * a / (d * d);
    }
    auto below = [](std::uint64_t i) {
        const double d = static_cast<double>(diagonal(i));
        return -static_cast<double>(rowValue(i)) / (2 * d * d);
    };
    std::vector<Triplet> sigma = {{0, 0, static_cast<double>(corner64ths) / 64}};
    for (std::uint64_t i = 1; i < n; ++i) sigma.push_back({i, 0, below(i)});
    for (std::uint64_t i = 1; i < n; ++i) {
        const double d = static_cast<double>(diagonal(i));
        sigma.push_back({0, i, below(i)});
        sigma.push_back({i, i, 1 / (d * d)});
    }
    return sigma;
}

struct ArrowForm {
    const char* name;
    bool upper;
};

void PrintTo(const ArrowForm& f, std::ostream* os) {
    *os << f.name;
}

class ArrowFactor : public ::testing::TestWithParam<ArrowForm> {};

// n = 50,000 with S = R: the result has 3n − 2 entries, where a dense block over
// the long column would take 20 GB. The call must finish, exactly, within what the
// kernel holds besides a block arena, which this factor's runs never use: the
// result, the factor's entries, seven words per column (the starts of the
// host's matrix, the factor's and the layout's, the pivots, the mirror cursors,
// the nesting and the non-finite counts) and three per row of the longest column.
TEST_P(ArrowFactor, FinishesExactlyInMemoryBoundedByArgumentsAndResult) {
    const CscMatrix lower = arrowFactor(kArrowOrder);
    const CscMatrix factor = GetParam().upper ? pelkrand::test::transpose(lower) : lower;
    const std::vector<Triplet> expected = arrowInverse(kArrowOrder);
    const Array R = sparse(factor);
    const Array S = sparse(factor);
    const Array none = noV();

    const std::size_t resultBytes = expected.size() * (sizeof(mwIndex) + sizeof(double));
    const std::size_t n = kArrowOrder;
    const std::size_t bound = resultBytes + factor.nnz() * sizeof(pelkrand::ColumnEntry) +
                              7 * (n + 1) * sizeof(std::uint64_t) + 3 * n * sizeof(std::uint64_t);
    const Outcome out = call(1, {R.get(), S.get(), none.get()}, standin::ErrorMode::Throw,
                             nullptr, bound);
    ASSERT_EQ(out.ending, Ending::Returned) << out.message << "; refused a request of "
                                            << out.refusedBytes << " bytes, " << bound
                                            << " allowed";
    EXPECT_LE(out.peakBytes, bound);
    // The kernel's result columns alone take that much: its allocations are counted.
    EXPECT_GE(out.peakBytes, resultBytes);

    const standin::Contents z = standin::inspect(out.result.get());
    EXPECT_EQ(z.m, kArrowOrder);
    EXPECT_EQ(z.n, kArrowOrder);
    EXPECT_EQ(z.nzmax, expected.size());
    const std::vector<Triplet> got = entriesOf(out.result.get());
    ASSERT_EQ(got.size(), expected.size());
    std::size_t wrong = 0;
    for (std::size_t k = 0; k < got.size(); ++k) {
        const Triplet& g = got[k];
        const Triplet& e = expected[k];
        if (g.row == e.row && g.col == e.col && bitsOf(g.value) == bitsOf(e.value)) continue;
        if (++wrong <= 5) {
            ADD_FAILURE() << "entry " << k << ": (" << g.row << ", " << g.col << ") = " << g.value
                          << ", expected (" << e.row << ", " << e.col << ") = " << e.value;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(WorkingMemory, ArrowFactor,
                         ::testing::Values(ArrowForm{"LowerForm", false}, ArrowForm{"UpperForm", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host
