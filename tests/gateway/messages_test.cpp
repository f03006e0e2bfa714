// The argument checks: every message in its place in the check order, the platform
// queries that lead to it, and a call that ends with no output and nothing left
// allocated, whether the host unwinds or jumps out of the call.
#include "message_cases.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

namespace host {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using standin::ErrorMode;
using standin::Field;

// The R-factor with its last column emptied: entries (0,0), (1,0), (1,1), (2,1).
CscMatrix emptyLastColumn() {
    return pelkrand::test::cscFromTriplets(3, {{0, 0, 2}, {1, 0, 1}, {1, 1, 2}, {2, 1, 1}});
}

CscMatrix rectangular(std::uint64_t rows, std::uint64_t cols) {
    std::vector<Triplet> entries;
    for (std::uint64_t j = 0; j < cols; ++j) entries.push_back({j % rows, j, 1.0});
    return pelkrand::test::cscFromTriplets(rows, cols, std::move(entries));
}

Array fullMatrix() {
    return full(3, 3, {4, 1, 0, 1, 4, 1, 0, 1, 4});
}

const char* const kOneValue = "Function returns ONE value.";
const char* const kTwoArguments =
    "At least two arguments are required: the R-matrix and the S-matrix.";
const char* const kFirst = "First argument should be a sparse, double matrix.";
const char* const kSecond = "Second argument should be a sparse, double matrix.";
const char* const kFourth = "Fourth argument should be a real scalar.";
const char* const kFourthPointer = "Unable to obtain pointers to fourth argument.";
const char* const kRPointers = "Unable to obtain pointers to data in R-matrix.";
const char* const kRSquare = "R-matrix should be square";
const char* const kREmpty = "R-matrix has an empty last row.";
const char* const kSPointers = "Unable to obtain pointers to data in S-matrix.";
const char* const kSSize = "S-matrix should be of same size as R-matrix";
const char* const kSEmpty = "S-matrix has an empty last row.";
const char* const kVPointers = "Unable to obtain pointers to data in V-matrix.";
const char* const kVSquare = "V-matrix should be square";

// Each case breaks one check with every earlier one passing; a case named
// "…Before…" also breaks a later check, whose message must not win.
const std::vector<MessageCase> kMessageCases = {
    {"TwoOutputs", 2, [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), noV()); },
     kOneValue},
    {"TwoOutputsBeforeArgumentCount", 2, [] { return arrays(); }, kOneValue},
    {"NoArgument", 1, [] { return arrays(); }, kTwoArguments},
    {"OneArgument", 1, [] { return arrays(sparse(lowerFactor())); }, kTwoArguments},

    {"FullR", 1, [] { return arrays(fullMatrix(), sparse(lowerFactor()), noV()); }, kFirst},
    {"ComplexR", 1, [] { return arrays(sparseComplex(lowerFactor()), sparse(lowerFactor()), noV()); },
     kFirst},
    {"LogicalR", 1, [] { return arrays(sparseLogical(lowerFactor()), sparse(lowerFactor()), noV()); },
     kFirst},
    {"EmptyR", 1, [] { return arrays(sparse(0, {}), sparse(lowerFactor()), noV()); }, kFirst},
    {"EmptyRWithRows", 1, [] { return arrays(sparse(3, 0, {}), sparse(lowerFactor()), noV()); },
     kFirst},
    {"FullRBeforeFullS", 1, [] { return arrays(fullMatrix(), fullMatrix(), noV()); }, kFirst},

    {"FullS", 1, [] { return arrays(sparse(lowerFactor()), fullMatrix(), noV()); }, kSecond},
    {"ComplexS", 1, [] { return arrays(sparse(lowerFactor()), sparseComplex(lowerFactor()), noV()); },
     kSecond},
    {"LogicalS", 1, [] { return arrays(sparse(lowerFactor()), sparseLogical(lowerFactor()), noV()); },
     kSecond},
    {"EmptyS", 1, [] { return arrays(sparse(lowerFactor()), sparse(0, {}), noV()); }, kSecond},
    {"FullSBeforeBadFourth", 1,
     [] { return arrays(sparse(lowerFactor()), fullMatrix(), noV(), full(1, 2, {1, 2})); }, kSecond},

    {"FourthOfTwoElements", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), noV(), full(1, 2, {1, 2})); },
     kFourth},
    {"FourthComplexScalar", 1,
     [] {
         return arrays(sparse(lowerFactor()), sparse(lowerFactor()), noV(),
                       Array(standin::createComplexScalar(1, 1)));
     },
     kFourth},
    {"FourthEmpty", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), noV(), noV()); }, kFourth},
    {"FourthWithoutPointer", 1,
     [] {
         Array x = scalar(1);
         standin::forceNull(x.get(), Field::Pr);
         return arrays(sparse(lowerFactor()), sparse(lowerFactor()), noV(), std::move(x));
     },
     kFourthPointer},
    {"BadFourthBeforeNullR", 1,
     [] {
         return arrays(withNull(lowerFactor(), Field::Ir), sparse(lowerFactor()), noV(),
                       full(1, 2, {1, 2}));
     },
     kFourth},

    {"NullIrR", 1,
     [] { return arrays(withNull(lowerFactor(), Field::Ir), sparse(lowerFactor()), noV()); },
     kRPointers},
    {"NullJcR", 1,
     [] { return arrays(withNull(lowerFactor(), Field::Jc), sparse(lowerFactor()), noV()); },
     kRPointers},
    {"NullPrR", 1,
     [] { return arrays(withNull(lowerFactor(), Field::Pr), sparse(lowerFactor()), noV()); },
     kRPointers},
    {"NullRBeforeNonSquareR", 1,
     [] { return arrays(withNull(rectangular(3, 4), Field::Pr), sparse(lowerFactor()), noV()); },
     kRPointers},

    {"RThreeByFour", 1, [] { return arrays(sparse(rectangular(3, 4)), sparse(lowerFactor()), noV()); },
     kRSquare},
    {"RFourByThree", 1, [] { return arrays(sparse(rectangular(4, 3)), sparse(lowerFactor()), noV()); },
     kRSquare},
    {"NonSquareRBeforeEmptyLastColumn", 1,
     [] { return arrays(sparse(3, 4, {{0, 0, 1}}), sparse(lowerFactor()), noV()); }, kRSquare},

    {"EmptyLastColumnR", 1,
     [] { return arrays(sparse(emptyLastColumn()), sparse(lowerFactor()), noV()); }, kREmpty},
    {"EmptyLastColumnRBeforeNullS", 1,
     [] { return arrays(sparse(emptyLastColumn()), withNull(lowerFactor(), Field::Jc), noV()); },
     kREmpty},

    {"NullIrS", 1,
     [] { return arrays(sparse(lowerFactor()), withNull(lowerFactor(), Field::Ir), noV()); },
     kSPointers},
    {"NullJcS", 1,
     [] { return arrays(sparse(lowerFactor()), withNull(lowerFactor(), Field::Jc), noV()); },
     kSPointers},
    {"NullPrS", 1,
     [] { return arrays(sparse(lowerFactor()), withNull(lowerFactor(), Field::Pr), noV()); },
     kSPointers},
    {"NullSBeforeMisSizedS", 1,
     [] { return arrays(sparse(lowerFactor()), withNull(lowerFactor(4), Field::Ir), noV()); },
     kSPointers},

    {"SFourByThreeWithRFourByFour", 1,
     [] { return arrays(sparse(lowerFactor(4)), sparse(rectangular(4, 3)), noV()); }, kSSize},
    {"SThreeByFour", 1, [] { return arrays(sparse(lowerFactor()), sparse(rectangular(3, 4)), noV()); },
     kSSize},
    {"SLargerThanR", 1, [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor(4)), noV()); },
     kSSize},
    {"MisSizedSBeforeEmptyLastColumnS", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(3, 4, {{0, 0, 1}}), noV()); }, kSSize},

    {"EmptyLastColumnS", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(emptyLastColumn()), noV()); }, kSEmpty},
    {"EmptyLastColumnSBeforeNullV", 1,
     [] {
         return arrays(sparse(lowerFactor()), sparse(emptyLastColumn()),
                       withNull(lowerFactor(), Field::Pr));
     },
     kSEmpty},

    {"NullIrV", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), withNull(lowerFactor(), Field::Ir)); },
     kVPointers},
    {"NullJcV", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), withNull(lowerFactor(), Field::Jc)); },
     kVPointers},
    {"NullPrV", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), withNull(lowerFactor(), Field::Pr)); },
     kVPointers},
    {"NullVBeforeNonSquareV", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), withNull(rectangular(2, 3), Field::Ir)); },
     kVPointers},

    {"VTwoByThree", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), sparse(rectangular(2, 3))); },
     kVSquare},
    {"NonSquareVBeforeKernel", 1,
     [] {
         return arrays(sparse(3, {{0, 0, 2}, {0, 1, 1}, {1, 1, 2}, {2, 2, 2}}), sparse(lowerFactor()),
                       sparse(rectangular(2, 3)));
     },
     kVSquare},

    // The kernel's checks, after all of the gateway's.
    {"RNotLowerTriangular", 1,
     [] {
         return arrays(sparse(3, {{0, 0, 2}, {0, 1, 1}, {1, 1, 2}, {2, 2, 2}}), sparse(lowerFactor()),
                       noV());
     },
     "R-matrix is not lower triangular."},
    {"SNotLowerTriangular", 1,
     [] {
         return arrays(sparse(lowerFactor()),
                       sparse(3, {{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 2, 1}, {2, 2, 1}}), noV());
     },
     "S-matrix is not lower triangular."},
    {"RBeforeSInTheSameColumn", 1,
     [] {
         const CscMatrix both = pelkrand::test::cscFromTriplets(3, {{0, 0, 2}, {0, 1, 1}, {1, 1, 2}, {2, 2, 2}});
         return arrays(sparse(both), sparse(both), noV());
     },
     "R-matrix is not lower triangular."},
    {"RNotUpperTriangular", 1,
     [] {
         return arrays(sparse(3, {{0, 0, 2}, {2, 0, 1}, {0, 1, 1}, {1, 1, 2}, {1, 2, 1}, {2, 2, 2}}),
                       sparse(upperFactor()), noV());
     },
     "R-matrix is not upper triangular."},
    {"SNotUpperTriangular", 1,
     [] { return arrays(sparse(upperFactor()), sparse(lowerFactor()), noV()); },
     "S-matrix is not upper triangular."},
    {"VWithoutDiagonal", 1,
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), sparse(1, {})); },
     "V-matrix has zeros on the diagonal"},
};

class Messages : public ::testing::TestWithParam<MessageParam> {};

TEST_P(Messages, EndTheCallWithTheMessageAndNothingElse) {
    expectOnlyTheMessage(GetParam());
}

INSTANTIATE_TEST_SUITE_P(CheckOrder, Messages, inBothErrorModes(kMessageCases), messageCaseName);

// ---- The order of the checks in the platform queries ------------------------------
//
// A query is a type predicate or a read of an argument's data. Which of one
// argument's arrays is read first, and how often each is read, is left open.

bool isPredicate(const std::string& function) {
    return function == "mxIsSparse" || function == "mxIsComplex" || function == "mxIsDouble" ||
           function == "mxIsEmpty" || function == "mxGetNumberOfElements";
}

bool isRead(const std::string& function) {
    return function == "mxGetIr" || function == "mxGetJc" || function == "mxGetPr" ||
           function == "mxGetM" || function == "mxGetN";
}

// The arguments named by slot: R, S, V and the fourth, x.
std::map<const mxArray*, std::string> argumentNames(const std::vector<Array>& args) {
    static const char* const kNames[] = {"R", "S", "V", "x"};
    std::map<const mxArray*, std::string> names;
    for (std::size_t k = 0; k < args.size() && k < 4; ++k) names[args[k].get()] = kNames[k];
    return names;
}

// The predicates of a sparse argument's check and of the fourth argument's, in
// the order the gateway asks them.
std::vector<std::string> sparseCheck(const std::string& a) {
    return {"mxIsSparse(" + a + ")", "mxIsComplex(" + a + ")", "mxIsDouble(" + a + ")",
            "mxIsEmpty(" + a + ")"};
}

std::vector<std::string> scalarCheck(const std::string& a) {
    return {"mxGetNumberOfElements(" + a + ")", "mxIsComplex(" + a + ")", "mxIsDouble(" + a + ")",
            "mxIsEmpty(" + a + ")"};
}

std::vector<std::string> concatenated(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const std::vector<std::string>& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// "" when the predicates asked are exactly `predicates`, in order; every read of an
// argument comes after its own predicates; and the arguments read are exactly
// `read`, each first read in that order (the order of their pointer checks).
// Otherwise the first fault found.
std::string checkOrderFault(const Outcome& out, const std::map<const mxArray*, std::string>& names,
                            const std::vector<std::string>& predicates,
                            const std::vector<std::string>& read) {
    const std::vector<std::string> lines = describeCalls(out, names);
    std::vector<std::string> asked;
    std::map<std::string, std::size_t> lastPredicate;
    std::map<std::string, std::size_t> firstRead;
    std::vector<std::string> readOrder;
    for (std::size_t k = 0; k < out.calls.size(); ++k) {
        const std::string function = out.calls[k].function;
        const auto named = names.find(out.calls[k].array);
        if (named == names.end()) continue;
        const std::string& a = named->second;
        if (isPredicate(function)) {
            asked.push_back(lines[k]);
            lastPredicate[a] = k;
        } else if (isRead(function) && firstRead.emplace(a, k).second) {
            readOrder.push_back(a);
        }
    }
    std::ostringstream fault;
    if (asked != predicates) {
        fault << "predicates asked:";
        for (const std::string& line : asked) fault << " " << line;
        return fault.str();
    }
    for (const auto& [a, k] : firstRead) {
        const auto checked = lastPredicate.find(a);
        if (checked == lastPredicate.end() || checked->second > k) {
            fault << lines[k] << " before the check of " << a << " had passed";
            return fault.str();
        }
    }
    if (readOrder != read) {
        fault << "arguments read, in order:";
        for (const std::string& a : readOrder) fault << " " << a;
        return fault.str();
    }
    return "";
}

// A successful call with all four arguments: the type checks of R, S, the fourth
// argument and V in that order; the arguments read in the order of their pointer
// checks (the fourth, R, S, V), each only once its own type check has passed; the
// result created after every query of an argument.
TEST(PlatformQueries, FollowTheCheckOrder) {
    const std::vector<Array> args =
        arrays(sparse(lowerFactor()), sparse(lowerFactor()), sparse(1, {{0, 0, 5.0}}), scalar(1.0));
    const Outcome out = call(1, handles(args));
    ASSERT_EQ(out.ending, Ending::Returned) << out.message;

    const auto names = argumentNames(args);
    EXPECT_EQ(checkOrderFault(out, names,
                              concatenated({sparseCheck("R"), sparseCheck("S"), scalarCheck("x"),
                                            sparseCheck("V")}),
                              {"x", "R", "S", "V"}),
              "");
    std::size_t created = out.calls.size();
    std::size_t lastOfArguments = 0;
    for (std::size_t k = 0; k < out.calls.size(); ++k) {
        if (names.count(out.calls[k].array) != 0) lastOfArguments = k;
        if (std::string(out.calls[k].function) == "mxCreateSparse") {
            EXPECT_EQ(created, out.calls.size()) << "mxCreateSparse called again";
            created = k;
        }
    }
    ASSERT_LT(created, out.calls.size()) << "no result created";
    EXPECT_GT(created, lastOfArguments) << "the result created before the last argument query";
}

// A check of an argument's data fails: the arguments before it and that argument
// are read, each after its own type check; an argument checked later is not read
// and, unless its type check comes earlier, not asked at all. The array reported
// null was asked for.
struct DataCheckCase {
    const char* name;
    std::function<std::vector<Array>()> arguments;
    const char* message;
    std::vector<std::string> predicates;
    std::vector<std::string> read;
    const char* nullRead;  // the read that returned null, or null
};

void PrintTo(const DataCheckCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> kRAndSChecked = concatenated({sparseCheck("R"), sparseCheck("S")});

const DataCheckCase kDataCheckCases[] = {
    {"NullIrR", [] { return arrays(withNull(lowerFactor(), Field::Ir), sparse(lowerFactor()), noV()); },
     kRPointers, kRAndSChecked, {"R"}, "mxGetIr(R)"},
    {"NullJcR", [] { return arrays(withNull(lowerFactor(), Field::Jc), sparse(lowerFactor()), noV()); },
     kRPointers, kRAndSChecked, {"R"}, "mxGetJc(R)"},
    {"NullPrR", [] { return arrays(withNull(lowerFactor(), Field::Pr), sparse(lowerFactor()), noV()); },
     kRPointers, kRAndSChecked, {"R"}, "mxGetPr(R)"},
    {"EmptyLastColumnR", [] { return arrays(sparse(emptyLastColumn()), sparse(lowerFactor()), noV()); },
     kREmpty, kRAndSChecked, {"R"}, nullptr},
    {"NullJcS", [] { return arrays(sparse(lowerFactor()), withNull(lowerFactor(), Field::Jc), noV()); },
     kSPointers, kRAndSChecked, {"R", "S"}, "mxGetJc(S)"},
    {"NullPrV",
     [] { return arrays(sparse(lowerFactor()), sparse(lowerFactor()), withNull(lowerFactor(), Field::Pr)); },
     kVPointers, concatenated({kRAndSChecked, sparseCheck("V")}), {"R", "S", "V"}, "mxGetPr(V)"},
};

class DataChecks : public ::testing::TestWithParam<DataCheckCase> {};

TEST_P(DataChecks, ReadOnlyWhatEarlierChecksHavePassed) {
    const DataCheckCase& c = GetParam();
    const std::vector<Array> args = c.arguments();
    const Outcome out = call(1, handles(args));
    ASSERT_EQ(out.message, c.message);

    const auto names = argumentNames(args);
    EXPECT_EQ(checkOrderFault(out, names, c.predicates, c.read), "");
    if (c.nullRead != nullptr) {
        EXPECT_THAT(describeCalls(out, names), Contains(c.nullRead));
    }
}

INSTANTIATE_TEST_SUITE_P(CheckOrder, DataChecks, ::testing::ValuesIn(kDataCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The predicates stop at their first failing query, and an argument that fails
// them is asked nothing more.
struct PredicateCase {
    const char* name;
    std::size_t position;  // 0-based argument slot of the array under test
    std::function<Array()> array;
    std::vector<std::string> queries;  // made of that array, in order
};

const PredicateCase kPredicateCases[] = {
    {"FullR", 0, [] { return fullMatrix(); }, {"mxIsSparse"}},
    {"ComplexR", 0, [] { return sparseComplex(lowerFactor()); }, {"mxIsSparse", "mxIsComplex"}},
    {"LogicalR", 0, [] { return sparseLogical(lowerFactor()); },
     {"mxIsSparse", "mxIsComplex", "mxIsDouble"}},
    {"EmptyR", 0, [] { return sparse(0, {}); },
     {"mxIsSparse", "mxIsComplex", "mxIsDouble", "mxIsEmpty"}},
    {"FullS", 1, [] { return fullMatrix(); }, {"mxIsSparse"}},
    {"EmptyThirdIsNoV", 2, [] { return noV(); }, {"mxIsSparse"}},
    {"ComplexThirdIsNoV", 2, [] { return sparseComplex(lowerFactor()); },
     {"mxIsSparse", "mxIsComplex"}},
    {"EmptySparseThirdIsNoV", 2, [] { return sparse(0, {}); },
     {"mxIsSparse", "mxIsComplex", "mxIsDouble", "mxIsEmpty"}},
    {"FourthOfTwoElements", 3, [] { return full(1, 2, {1, 2}); }, {"mxGetNumberOfElements"}},
    {"FourthComplex", 3, [] { return Array(standin::createComplexScalar(1, 1)); },
     {"mxGetNumberOfElements", "mxIsComplex"}},
    {"FourthWithoutPointer", 3,
     [] {
         Array x = scalar(1);
         standin::forceNull(x.get(), Field::Pr);
         return x;
     },
     {"mxGetNumberOfElements", "mxIsComplex", "mxIsDouble", "mxIsEmpty", "mxGetPr"}},
};

void PrintTo(const PredicateCase& c, std::ostream* os) {
    *os << c.name;
}

class Predicates : public ::testing::TestWithParam<PredicateCase> {};

TEST_P(Predicates, StopAtTheFirstFailingQuery) {
    const PredicateCase& c = GetParam();
    std::vector<Array> args = arrays(sparse(lowerFactor()), sparse(lowerFactor()), noV(), scalar(1));
    args[c.position] = c.array();
    const Outcome out = call(1, handles(args));

    std::vector<std::string> queries;
    for (const standin::Call& q : out.calls) {
        if (q.array == args[c.position].get()) queries.push_back(q.function);
    }
    EXPECT_EQ(queries, c.queries);
}

INSTANTIATE_TEST_SUITE_P(CheckOrder, Predicates, ::testing::ValuesIn(kPredicateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Before the argument count is known to be right, no argument slot is touched:
// prhs holds exactly nrhs slots, and the platform is asked nothing.
TEST(PlatformQueries, NoneBeforeOutputAndArgumentCounts) {
    const Array R = sparse(lowerFactor());
    const Array S = sparse(lowerFactor());
    struct {
        int nlhs;
        std::vector<const mxArray*> args;
    } const cases[] = {{2, {R.get(), S.get()}}, {2, {}}, {1, {}}, {1, {R.get()}}, {0, {R.get()}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "nlhs " << c.nlhs << ", nrhs " << c.args.size());
        const Outcome out = call(c.nlhs, c.args);
        EXPECT_EQ(out.ending, Ending::HostError);
        EXPECT_THAT(describeCalls(out, {}), ElementsAre("mexErrMsgTxt()"));
    }
}

// The fourth argument is looked at only when there are exactly four: with five,
// neither it nor the fifth is queried, and the call succeeds.
TEST(PlatformQueries, FourthArgumentOnlyWhenExactlyFour) {
    const Array R = sparse(lowerFactor());
    const Array S = sparse(lowerFactor());
    const Array V = noV();
    const Array x = full(1, 2, {1, 2});
    const Array y = full(1, 2, {1, 2});
    const Outcome out = call(1, {R.get(), S.get(), V.get(), x.get(), y.get()});
    EXPECT_EQ(out.ending, Ending::Returned) << out.message;
    for (const standin::Call& q : out.calls) {
        EXPECT_NE(q.array, x.get()) << q.function;
        EXPECT_NE(q.array, y.get()) << q.function;
    }
}

}  // namespace
}  // namespace host
