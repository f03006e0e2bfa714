// The sweep's selections against its whole result (computeSelectedInverse, whose
// bits the plain reference of sweep_reference_test checks): its diagonal, its
// values on a lower pattern T inside P and the lower columns it hands a sink are
// the whole result's entries bit for bit, and it fails with the same message
// where the whole result fails. On every generated processor input
// (both forms, V, special values, patterns not closed under fill) and on the
// shared matrices with T = A's own pattern.
#include "support/csc_fixture.h"
#include "support/generated_inputs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <sstream>
#include <string>

namespace pelkrand::test {
namespace {

using namespace generated;

// Σ(r, c) of the whole result, r ≥ c; it holds every position of T.
double wholeEntry(const SparseColumns& whole, std::uint64_t r, std::uint64_t c) {
    const std::optional<double> value = entryAt(whole, r, c);
    return value ? *value : -1.0;
}

// "" when every selected value has the whole result's bits, else the first that
// does not.
std::string selectionDifference(const SparseColumns& whole, const Csc& T,
                                const std::vector<double>& values) {
    for (std::uint64_t c = 0; c < T.n; ++c)
        for (std::uint64_t q = T.jc[c]; q < T.jc[c + 1]; ++q)
            if (bitsOf(values[q]) != bitsOf(wholeEntry(whole, T.ir[q], c))) {
                std::ostringstream out;
                out.precision(17);
                out << "(" << T.ir[q] << ", " << c << "): " << values[q] << " vs "
                    << wholeEntry(whole, T.ir[q], c);
                return out.str();
            }
    return "";
}

Csc diagonalPattern(std::uint64_t n) {
    Columns cols(n);
    for (std::uint64_t j = 0; j < n; ++j) cols[j].push_back({j, 0.0});
    return fromColumns(cols);
}

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const InversionError& e) {
        return e.what();
    }
    return "";
}

// Takes each lower column once, from the one worker, and keeps "" while every
// value has the whole result's bits, else the first that does not.
class CheckingSink final : public LowerColumnSink {
public:
    explicit CheckingSink(const SparseColumns& whole) : whole_(whole), seen_(whole.columnCount(), 0) {}

    void column(std::uint64_t j, const std::uint64_t* rows, const double* values, std::uint64_t count,
                unsigned worker) noexcept override {
        if (worker != 0 || seen_[j]++ != 0 || rows[0] != j) fail(j, j, "a second call or worker");
        std::uint64_t lower = 0;
        for (const ColumnEntry* e = whole_.begin(j); e != whole_.end(j); ++e) lower += e->row >= j;
        if (count != lower) fail(j, j, "the column's size");
        for (std::uint64_t p = 0; p < count; ++p)
            if (bitsOf(values[p]) != bitsOf(wholeEntry(whole_, rows[p], j))) fail(rows[p], j, "bits");
    }

    // "" when every column came once with the whole result's bits.
    std::string difference() const {
        for (std::uint64_t j = 0; j < seen_.size() && first_.empty(); ++j)
            if (seen_[j] != 1) return "column " + std::to_string(j) + " never came";
        return first_;
    }

private:
    void fail(std::uint64_t r, std::uint64_t c, const char* what) {
        if (first_.empty())
            first_ = std::string(what) + " at (" + std::to_string(r) + ", " + std::to_string(c) + ")";
    }

    const SparseColumns& whole_;
    std::vector<int> seen_;
    std::string first_;
};

// Values lent to the sweep (FactorValues::kOverwrite) give the same bits at T on
// one and several threads.
void expectLentValuesSameAsWhole(const Inputs& in, const CscView* v, const SparseColumns& whole,
                                 const Csc& T) {
    const CscView t = T.view();
    for (unsigned threads : {1u, 3u}) {
        Csc lent = in.R;
        SelectedEntries entries(lent.view(), in.S.view(), v, &t, threads, FactorValues::kOverwrite);
        std::vector<double> onT(entries.valueCount());
        entries.fill(onT.data());
        EXPECT_EQ(selectionDifference(whole, T, onT), "") << "lent values, " << threads << " threads";
    }
}

// Diagonal, T and the sink's columns against the whole result, or the same failure;
// R's values, not lent, left as they were.
void expectSameAsWhole(const Inputs& in, const Csc* given) {
    const std::vector<double> givenValues = in.R.pr;
    const CscView V = in.V ? in.V->view() : CscView{};
    const CscView* v = in.V ? &V : nullptr;
    SparseColumns whole;
    const std::string wholeError =
        errorOf([&] { whole = computeSelectedInverse(in.R.view(), in.S.view(), v); });
    std::vector<double> diagonal;
    EXPECT_EQ(errorOf([&] { diagonal = computeSelectedDiagonal(in.R.view(), in.S.view(), v); }),
              wholeError);
    if (!wholeError.empty()) return;
    const Csc T = given ? *given : partOfPattern(whole);
    const std::vector<double> onT = computeSelectedOnPattern(in.R.view(), in.S.view(), v, T.view());
    EXPECT_EQ(selectionDifference(whole, diagonalPattern(in.R.n), diagonal), "") << "diagonal";
    EXPECT_EQ(selectionDifference(whole, T, onT), "") << "pattern";
    const CscView t = T.view();
    SelectedEntries entries(in.R.view(), in.S.view(), v, &t);
    CheckingSink sink(whole);
    entries.fill(sink);
    EXPECT_EQ(sink.difference(), "") << "sink";
    expectLentValuesSameAsWhole(in, v, whole, T);
    EXPECT_EQ(std::memcmp(givenValues.data(), in.R.pr.data(), givenValues.size() * sizeof(double)), 0)
        << "R's values changed";
}

TEST(SelectedEntries, GeneratedInputsGiveTheWholeResultsBits) {
    forEachGeneratedInput(0x9e3779b97f4a7c15u, [](const std::string& name, const Inputs& in) {
        SCOPED_TRACE(name);
        expectSameAsWhole(in, nullptr);
    });
}

// A's lower pattern in its own order, which lies in the factor's structure.
Csc lowerPatternOfA(const std::string& path) {
    Columns own = realFactor(path, false);
    return fromColumns(own);
}

TEST(SelectedEntries, SharedMatricesOnAsOwnPatternInBothForms) {
    for (const char* file : {"bcsstk01.mtx", "bcsstk02.mtx", "494_bus.mtx", "dwt_992.mtx",
                             "jagmesh7.mtx"}) {
        const std::string path = std::string(PELKRAND_TEST_DATA_DIR) + "/" + file;
        const Columns R = realFactor(path, true);
        const Csc T = lowerPatternOfA(path);
        for (bool upper : {false, true}) {
            SCOPED_TRACE(std::string(file) + (upper ? " upper" : " lower"));
            Inputs in = upper ? upperInputs(R, patternOf(R)) : lowerInputs(R, patternOf(R));
            expectSameAsWhole(in, &T);
            Rng rng{std::mt19937_64(0x5e1ec7)};
            in.V = randomV(1 + R.size() / 4, VStorage::kLower, false, rng);
            expectSameAsWhole(in, &T);
        }
    }
}

// T must lie in P's lower triangle and have R's size.
TEST(SelectedEntries, PatternOutsideTheFactorsFails) {
    const Columns R = {{{0, 2.0}, {2, 1.0}}, {{1, 2.0}}, {{2, 2.0}}};
    const Inputs in = lowerInputs(R, patternOf(R));
    const Columns outside = {{{0, 0.0}, {1, 0.0}}, {}, {}};
    const Columns upper = {{{0, 0.0}}, {}, {{0, 0.0}}};
    const Columns small = {{{0, 0.0}}, {{1, 0.0}}};
    for (const Columns& t : {outside, upper}) {
        const Csc T = fromColumns(t);
        EXPECT_EQ(errorOf([&] { computeSelectedOnPattern(in.R.view(), in.S.view(), nullptr, T.view()); }),
                  "The selected pattern has an entry outside the lower triangle of the factor's pattern.");
    }
    const Csc T = fromColumns(small);
    EXPECT_EQ(errorOf([&] { computeSelectedOnPattern(in.R.view(), in.S.view(), nullptr, T.view()); }),
              "The selected pattern should be of same size as R-matrix");
}

}  // namespace
}  // namespace pelkrand::test
