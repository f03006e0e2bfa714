// The lean sweep on a supernodal factor, read where it lies: on relaxed supernodes
// (positions outside the factor's pattern holding ±0) its diagonal and its values on
// T are the whole result's on the supernodes' pattern, and, whenever the diagonal is
// finite, the whole result's on the factor's own pattern; malformed supernodes fail.
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <set>
#include <string>

namespace pelkrand::test {
namespace {

using namespace generated;

// Supernodes in the kernel's layout, with the same factor as CSC columns on their
// pattern (`expanded`).
struct Supernodes {
    uint64_t n = 0;
    std::vector<uint64_t> super{0}, rowStart{0}, valueStart{0}, rows;
    std::vector<double> values;
    Columns expanded;
    bool packed = false;

    SupernodalView view() const {
        return {n, super.size() - 1, super.data(), rowStart.data(), valueStart.data(), rows.data(),
                values.data(), packed};
    }
};

// Chains of consecutive columns (column j's first row below the diagonal is j + 1)
// up to `widest` long merged into supernodes, each holding the union of its
// columns' rows: the positions this adds hold ±0, as a relaxed amalgamation's. The
// dense blocks' strict upper parts (unless packed) and a gap after each supernode
// hold NaN, which the sweep must never read.
Supernodes relaxed(const Columns& L, uint64_t widest, Rng& rng, bool packed = false) {
    Supernodes s;
    s.n = L.size();
    s.packed = packed;
    s.expanded.resize(s.n);
    for (uint64_t k0 = 0; k0 < s.n;) {
        uint64_t k1 = k0 + 1;
        while (k1 < s.n && k1 - k0 < widest && L[k1 - 1].size() > 1 && L[k1 - 1][1].first == k1) ++k1;
        std::set<uint64_t> below;
        for (uint64_t j = k0; j < k1; ++j)
            for (const auto& [row, value] : L[j])
                if (row >= k1) below.insert(row);
        std::vector<uint64_t> rows;
        for (uint64_t j = k0; j < k1; ++j) rows.push_back(j);
        rows.insert(rows.end(), below.begin(), below.end());
        const uint64_t count = rows.size(), width = k1 - k0, base = s.values.size();
        s.values.resize(base + count * width - (packed ? width * (width - 1) / 2 : 0) + 3, kNaN);
        for (uint64_t j = k0; j < k1; ++j) {
            const uint64_t t = j - k0, column = base + (packed ? t * count - t * (t - 1) / 2 - t : t * count);
            auto own = L[j].begin();
            for (uint64_t u = t; u < count; ++u) {
                const bool stored = own != L[j].end() && own->first == rows[u];
                const double value = stored ? (own++)->second : (rng.chance(0.5) ? 0.0 : -0.0);
                s.values[column + u] = value;
                s.expanded[j].push_back({rows[u], value});
            }
        }
        s.rows.insert(s.rows.end(), rows.begin(), rows.end());
        s.super.push_back(k1);
        s.rowStart.push_back(s.rows.size());
        s.valueStart.push_back(s.values.size());
        k0 = k1;
    }
    return s;
}

std::vector<uint64_t> bitsOfAll(const std::vector<double>& values) {
    std::vector<uint64_t> out;
    for (double v : values) out.push_back(bitsOf(v));
    return out;
}

bool allFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// "" when values[k] has the bits of whole at T's k-th position, else the first
// position that differs.
std::string differenceOnT(const SparseColumns& whole, const Csc& T, const std::vector<double>& values) {
    for (uint64_t c = 0; c < T.n; ++c)
        for (uint64_t q = T.jc[c]; q < T.jc[c + 1]; ++q)
            if (bitsOf(values[q]) != bitsOf(*entryAt(whole, T.ir[q], c)))
                return "(" + std::to_string(T.ir[q]) + ", " + std::to_string(c) + ")";
    return "";
}

// T: the diagonal and about half of L's lower positions.
Csc diagonalAndHalf(const Columns& L) {
    Columns t(L.size());
    for (uint64_t c = 0; c < L.size(); ++c)
        for (const auto& [row, value] : L[c])
            if (row == c || (row * 7 + c) % 2 == 0) t[c].push_back({row, 0.0});
    return fromColumns(t);
}

struct Tally {
    uint64_t added = 0;   // positions the supernodes add
    uint64_t finite = 0;  // factors whose diagonal came out finite
};

void expectWholeResultsBits(const Columns& L, uint64_t widest, Rng& rng, Tally& tally) {
    const Supernodes s = relaxed(L, widest, rng, rng.chance(0.5));
    const std::vector<uint64_t> givenValues = bitsOfAll(s.values);
    const Csc exact = fromColumns(L), expanded = fromColumns(s.expanded);
    tally.added += expanded.ir.size() - exact.ir.size();
    const Csc T = diagonalAndHalf(L);
    const std::vector<double> diagonal = computeSelectedDiagonal(s.view());
    const std::vector<double> onT = computeSelectedOnPattern(s.view(), T.view());
    Columns diagonalOnly(L.size());
    for (uint64_t j = 0; j < L.size(); ++j) diagonalOnly[j].push_back({j, 0.0});
    const Csc diagonalT = fromColumns(diagonalOnly);
    for (unsigned threads : {2u, 5u}) {  // a team gives the same bits
        EXPECT_EQ(bitsOfAll(computeSelectedDiagonal(s.view(), threads)), bitsOfAll(diagonal)) << threads;
        EXPECT_EQ(bitsOfAll(computeSelectedOnPattern(s.view(), T.view(), threads)), bitsOfAll(onT)) << threads;
    }
    EXPECT_EQ(bitsOfAll(s.values), givenValues) << "values not lent changed";
    for (unsigned threads : {1u, 5u}) {  // and so do values lent to the sweep, Σ written over them
        Supernodes lent = s, lentForDiagonal = s;
        EXPECT_EQ(bitsOfAll(computeSelectedOnPattern(lent.view(), T.view(), threads, FactorValues::kOverwrite)),
                  bitsOfAll(onT))
            << "lent, " << threads;
        EXPECT_EQ(bitsOfAll(computeSelectedDiagonal(lentForDiagonal.view(), threads, FactorValues::kOverwrite)),
                  bitsOfAll(diagonal))
            << "lent, diagonal, " << threads;
    }
    const SparseColumns onSupernodes = computeSelectedInverse(expanded.view(), expanded.view(), nullptr);
    EXPECT_EQ(differenceOnT(onSupernodes, diagonalT, diagonal), "") << "diagonal, supernodes' pattern";
    EXPECT_EQ(differenceOnT(onSupernodes, T, onT), "") << "T, supernodes' pattern";
    if (!allFinite(diagonal)) return;
    ++tally.finite;
    const SparseColumns onFactor = computeSelectedInverse(exact.view(), exact.view(), nullptr);
    EXPECT_EQ(differenceOnT(onFactor, diagonalT, diagonal), "") << "diagonal, factor's pattern";
    EXPECT_EQ(differenceOnT(onFactor, T, onT), "") << "T, factor's pattern";
}

TEST(SupernodalEntries, RelaxedSupernodesGiveTheWholeResultsBits) {
    using Pattern = std::function<std::vector<std::vector<uint64_t>>(Rng&)>;
    const struct {
        const char* name;
        Pattern pattern;
        Values values;
        int seeds;
    } cases[] = {
        {"supernodal", [](Rng& r) { return supernodalPattern(20 + r.g() % 280, r); }, {}, 12},
        {"closed_random", [](Rng& r) { return randomPattern(2 + r.g() % 300, r.uniform(0.002, 0.05), true, r); },
         {}, 12},
        {"band", [](Rng& r) { return bandPattern(30 + r.g() % 200, 1 + r.g() % 30); }, {}, 4},
        {"special_values", [](Rng& r) { return supernodalPattern(20 + r.g() % 180, r); }, {0.01, 0.02}, 16},
    };
    Tally tally;
    uint64_t runs = 0;
    for (const auto& c : cases) {
        for (int seed = 0; seed < c.seeds; ++seed) {
            SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(seed));
            Rng rng{std::mt19937_64(0x51ce0de5u + 977u * static_cast<uint64_t>(seed) + 31u * runs)};
            const Columns L = valuesOn(c.pattern(rng), c.values, rng);
            expectWholeResultsBits(L, 1 + rng.g() % 40, rng, tally);
            ++runs;
        }
    }
    for (const char* file : {"bcsstk01.mtx", "494_bus.mtx", "jagmesh7.mtx"}) {
        SCOPED_TRACE(file);
        Rng rng{std::mt19937_64(0x7e1a)};
        expectWholeResultsBits(realFactor(std::string(PELKRAND_TEST_DATA_DIR) + "/" + file, true), 24, rng, tally);
        ++runs;
    }
    // The comparisons are not vacuous: the supernodes add positions, and most
    // diagonals are finite.
    EXPECT_GT(tally.added, 1000u);
    EXPECT_GT(tally.finite, runs / 2);
}

std::string failureOf(const Supernodes& s) {
    try {
        computeSelectedDiagonal(s.view());
    } catch (const InversionError& e) {
        return e.what();
    }
    return "";
}

TEST(SupernodalEntries, MalformedSupernodesFail) {
    // Columns 0-1 as one supernode with row 3 below, columns 2-3 as another.
    const Columns L = {{{0, 2.0}, {1, 0.5}, {3, 0.25}}, {{1, 2.0}, {3, 0.5}}, {{2, 2.0}, {3, 0.5}}, {{3, 2.0}}};
    Rng rng{std::mt19937_64(1)};
    const Supernodes good = relaxed(L, 2, rng);
    ASSERT_EQ(good.super, (std::vector<uint64_t>{0, 2, 4}));
    ASSERT_EQ(failureOf(good), "");
    const char* cover = "The supernodes do not cover the factor's columns in order.";
    const char* rows = "A supernode's rows do not open with its own columns and ascend below n.";
    const struct {
        const char* name;
        std::function<void(Supernodes&)> spoil;
        const char* message;
    } cases[] = {
        {"first column not 0", [](Supernodes& s) { s.super[0] = 1; }, cover},
        {"last column short of n", [](Supernodes& s) { s.super[2] = 3; }, cover},
        {"empty supernode", [](Supernodes& s) { s.super[1] = 0; }, rows},
        {"row not its own column", [](Supernodes& s) { s.rows[1] = 2; }, rows},
        {"rows not ascending", [](Supernodes& s) { s.rows[2] = 1; }, rows},
        {"row past n", [](Supernodes& s) { s.rows[2] = 4; }, rows},
        {"fewer rows than columns", [](Supernodes& s) { s.rowStart[1] = 1; }, rows},
        {"values too few", [](Supernodes& s) { s.valueStart[1] = 5; }, rows},
    };
    for (const auto& c : cases) {
        Supernodes s = good;
        c.spoil(s);
        EXPECT_EQ(failureOf(s), c.message) << c.name;
    }
    // Packed, supernode 0 needs 5 values (2 · 3 less its strict upper one), not 6.
    Supernodes packed = good;
    packed.packed = true;
    packed.valueStart[1] = 5;
    EXPECT_EQ(failureOf(packed), "");
    packed.valueStart[1] = 4;
    EXPECT_EQ(failureOf(packed), rows);
}

}  // namespace
}  // namespace pelkrand::test
