// Every failure of the kernel, with the inputs that trigger it and the order in
// which the checks are made; near misses that must pass stand beside them.
#include "factor_fixtures.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace pelkrand::test {
namespace {

struct MessageCase {
    const char* name;
    CscMatrix R;
    CscMatrix S;
    std::optional<CscMatrix> V;
    const char* message;  // nullptr: the call succeeds

    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }
};

// Builds an n × n matrix with the given positions, values 1 (diagonal 2).
CscMatrix at(std::uint64_t n, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> positions) {
    std::vector<Triplet> entries;
    for (const auto& [r, c] : positions) entries.push_back({r, c, r == c ? 2.0 : 1.0});
    return cscFromTriplets(n, entries);
}

// 3 × 3 full triangles and their parts.
const CscMatrix kLower = at(3, {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}, {2, 2}});
const CscMatrix kUpper = at(3, {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}});
const CscMatrix kDiagonal = at(3, {{0, 0}, {1, 1}, {2, 2}});

constexpr const char* kRLower = "R-matrix is not lower triangular.";
constexpr const char* kSLower = "S-matrix is not lower triangular.";
constexpr const char* kRUpper = "R-matrix is not upper triangular.";
constexpr const char* kSUpper = "S-matrix is not upper triangular.";
constexpr const char* kVDiagonal = "V-matrix has zeros on the diagonal";

const MessageCase kCases[] = {
    // Lower form: R's last column holds one entry.
    {"LowerRColumnEmpty", at(3, {{0, 0}, {1, 0}, {2, 2}}), kLower, {}, kRLower},
    {"LowerSColumnEmpty", kLower, at(3, {{0, 0}, {1, 0}, {2, 0}, {2, 2}}), {}, kSLower},
    {"LowerRAndSFailInSameColumnRFirst", at(3, {{0, 0}, {2, 0}, {2, 2}}),
     at(3, {{0, 0}, {0, 1}, {2, 2}}), {}, kRLower},
    {"LowerSFailsInEarlierColumnThanR", at(3, {{0, 0}, {1, 0}, {2, 2}}),
     at(3, {{1, 0}, {1, 1}, {2, 2}}), {}, kSLower},
    {"LowerRWithUpperS", kLower, kUpper, {}, kSLower},
    {"LowerRWithDiagonalSPasses", kLower, kDiagonal, {}, nullptr},
    // An upper triangular R whose last column holds only its diagonal is taken in
    // lower form: its first column with an entry above the diagonal fails as R,
    // unless S fails in an earlier column.
    {"UpperRWithLoneLastDiagonalTakenAsLower", at(3, {{0, 0}, {0, 1}, {1, 1}, {2, 2}}),
     at(3, {{0, 0}, {0, 1}, {1, 1}, {2, 2}}), {}, kRLower},
    {"UpperRWithLoneLastDiagonalSFailsEarlier",
     at(4, {{0, 0}, {1, 1}, {1, 2}, {2, 2}, {3, 3}}),
     at(4, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 2}, {3, 3}}), {}, kSLower},
    // Upper form: R's last column holds two or more entries.
    {"UpperRWithLowerS", kUpper, kLower, {}, kSUpper},
    {"UpperRColumnEmpty", at(3, {{0, 0}, {0, 2}, {1, 2}, {2, 2}}), kUpper, {}, kRUpper},
    {"UpperSColumnEmpty", kUpper, at(3, {{0, 0}, {0, 2}, {1, 2}, {2, 2}}), {}, kSUpper},
    {"UpperRLastColumnMissesDiagonal", at(3, {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}), kUpper,
     {}, kRUpper},
    {"UpperRAndSFailInSameColumnRFirst", at(3, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}),
     at(3, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}), {}, kRUpper},
    // Pass 1 checks column by column, R before S: an S failing in column 1 is
    // reported ahead of an R failing in column 2, and the reverse.
    {"UpperSFailsInColumn1RInColumn2", at(3, {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}),
     at(3, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}), {}, kSUpper},
    {"UpperRFailsInColumn1SInColumn2", at(3, {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}}),
     at(3, {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}), {}, kRUpper},
    // The factor is built only after every column passed: an S failing only in its
    // last column is reported, not transposed.
    {"UpperSFailsOnlyInLastColumn", kUpper, at(3, {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}}), {},
     kSUpper},
    {"UpperSWithBelowDiagonalEntryInFirstColumn", kUpper,
     at(3, {{0, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 2}}), {}, kSUpper},
    {"UpperRWithDiagonalSPasses", kUpper, kDiagonal, {}, nullptr},
    // V: every trailing column needs its diagonal stored; checked from the last
    // column backwards, after the intake.
    {"VLastColumnEmpty", kLower, kLower, at(2, {{0, 0}, {1, 0}}), kVDiagonal},
    {"VFirstColumnEmpty", kLower, kLower, at(2, {{1, 1}}), kVDiagonal},
    {"VColumnEmptyPreviousColumnStoresItsRow", kLower, kLower,
     at(3, {{0, 0}, {1, 0}, {2, 2}}), kVDiagonal},
    {"VColumnMissesDiagonalPreviousColumnStoresItsRow", kLower, kLower,
     at(3, {{0, 0}, {1, 0}, {2, 1}, {2, 2}}), kVDiagonal},
    {"VColumnStoresOnlyAboveDiagonal", kLower, kLower, at(2, {{0, 0}, {0, 1}}), kVDiagonal},
    {"VMissingDiagonalInUpperForm", kUpper, kUpper, at(2, {{0, 0}, {1, 0}}), kVDiagonal},
    {"VExplicitZeroDiagonalPasses", kLower, kLower,
     cscFromTriplets(2, {{0, 0, 1.0}, {1, 1, 0.0}}), nullptr},
    {"IntakeFailureBeforeV", at(3, {{0, 0}, {1, 0}, {2, 2}}), kLower, at(2, {{0, 0}}), kRLower},
    {"VLargerThanRIsNotChecked", kLower, kLower, at(5, {{4, 4}}), nullptr},
};

class KernelMessages : public testing::TestWithParam<MessageCase> {};

TEST_P(KernelMessages, ReportsFirstFailingCheck) {
    const MessageCase& c = GetParam();
    const CscMatrix* V = c.V ? &*c.V : nullptr;
    if (c.message == nullptr) {
        EXPECT_NO_THROW(invert(c.R, c.S, V));
        return;
    }
    try {
        invert(c.R, c.S, V);
        ADD_FAILURE() << "no failure, expected \"" << c.message << "\"";
    } catch (const InversionError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KernelMessages, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MessageCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace pelkrand::test
