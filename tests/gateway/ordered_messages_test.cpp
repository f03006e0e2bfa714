// PelkrandOrdered's argument checks: every message in its place in the check order,
// and a call that ends with no output and nothing left allocated, whether the host
// unwinds or jumps out of the call.
#include "message_cases.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

namespace host {
namespace {

using standin::ErrorMode;
using standin::Field;

// Outputs are judged before arguments: two outputs with no argument at all still expect this text,
// not the one for a short argument list.
const char* const kOneValue = "Function returns ONE value.";
const char* const kTwoArguments = "Two arguments are required: the L-matrix and the permutation q.";
// Expected for five arguments. The count is judged before the kind of any argument, so a full L in
// a call of five still ends here and not at kFirst.
const char* const kNoOptions =
    "Options after the thread count are not supported: call as PelkrandOrdered(L, q, [S,] threads).";
// With exactly three arguments the third may be S or a thread count, so the text names both. A
// full array is taken as a count and ends here when it is empty, 1 × 2, or holds 0, 2.5, NaN or
// 1025; a sparse one that is complex or logical ends here too.
const char* const kThird =
    "Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.";
// With four arguments the third can only be S, so a full 1 × 1 holding 2, a good thread count in a
// call of three, is refused with this narrower text.
const char* const kThirdS = "Third argument should be a sparse, double matrix.";
// The count after S is judged once S has passed its size check, and before q's values are read: 0
// threads together with q = [1 3 1] expects this text.
const char* const kFourth = "Fourth argument should be a whole number of threads from 1 to 1024.";
// Being sparse is what makes a third argument S, so a sparse 1 × 1 holding 2 is measured against
// the 3 × 3 L and ends here.
const char* const kSSize = "S-matrix should be of same size as L-matrix";
const char* const kSPointers = "Unable to obtain pointers to data in S-matrix.";
// A position of S is taken through q and then to the lower triangle by symmetry. With q = [2 3 1],
// A(2, 1) sits at row 1, column 3 of the permuted matrix, so the factor is asked for (3, 1).
const char* const kOutside =
    "The selected pattern has an entry outside the lower triangle of the factor's pattern.";
// A 0 × 0 sparse L ends here as well, so the later checks can count on at least one column.
const char* const kFirst = "First argument should be a sparse, double matrix.";
// A 0 × 0 q ends here, while a 1 × 0 one passes as a vector and fails on its length. This check
// comes before L's arrays are looked at.
const char* const kSecond = "Second argument should be a real double vector.";
const char* const kLPointers = "Unable to obtain pointers to data in L-matrix.";
const char* const kLSquare = "L-matrix should be square";
// Rows and columns are both accepted as q; only the number of entries counts, so 1 × 2, 4 × 1 and
// 1 × 0 all fail against three columns.
const char* const kQLength = "q should have one entry for each column of L";
const char* const kQPointer = "Unable to obtain pointers to data in q.";
// Reading q's values waits until the third and fourth arguments have passed, but comes before the
// factor's structure is examined. For n = 3 the values 0, -1, 4, 2.5 and NaN fail, and so does a
// repeat.
const char* const kNotPermutation = "q should hold each of 1:n once";
const char* const kNotLower =
    "The factor is not in lower CSC form with each column's diagonal first and rows ascending.";

// A valid 3 × 3 factor, built anew at each call so that each case owns its inputs and can spoil
// one without touching another's.
Array L3() {
    return sparse(lowerFactor());
}

// The default [2 3 1] is not its own inverse, so applying it in the wrong direction shows: A(2, 1)
// would then land on L(3, 2), which the bidiagonal factor has, and SOutsideThePattern would no
// longer get its message.
Array q3(double a = 2, double b = 3, double c = 1) {
    return full(1, 3, {a, b, c});
}

// NaN compares false with any bound, so a range test that only rejects values below 1 or above the
// limit would let it through; it is tried both as a thread count and inside q.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each case breaks one check with every earlier one passing; a case named
// "…Before…" also breaks a later check, whose message must not win.
const std::vector<MessageCase> kMessageCases = {
    {"TwoOutputs", 2, [] { return arrays(L3(), q3()); }, kOneValue},
    {"TwoOutputsBeforeArgumentCount", 2, [] { return arrays(); }, kOneValue},
    {"NoArgument", 1, [] { return arrays(); }, kTwoArguments},
    {"OneArgument", 1, [] { return arrays(L3()); }, kTwoArguments},
    {"FifthArgument", 1, [] { return arrays(L3(), q3(), L3(), full(1, 1, {2}), noV()); }, kNoOptions},
    {"FifthArgumentBeforeFullL", 1,
     [] { return arrays(full(1, 1, {2}), q3(), L3(), full(1, 1, {2}), noV()); }, kNoOptions},

    {"FullL", 1, [] { return arrays(full(3, 3, {2, 1, 0, 0, 2, 1, 0, 0, 2}), q3()); }, kFirst},
    {"ComplexL", 1, [] { return arrays(sparseComplex(lowerFactor()), q3()); }, kFirst},
    {"LogicalL", 1, [] { return arrays(sparseLogical(lowerFactor()), q3()); }, kFirst},
    {"EmptyL", 1, [] { return arrays(sparse(0, {}), full(0, 0, {})); }, kFirst},
    {"FullLBeforeSparseQ", 1, [] { return arrays(full(1, 1, {2}), sparse(lowerFactor())); }, kFirst},

    {"SparseQ", 1, [] { return arrays(L3(), sparse(1, 3, {{0, 0, 2}, {0, 1, 3}, {0, 2, 1}})); }, kSecond},
    {"ComplexQ", 1, [] { return arrays(L3(), Array(standin::createComplexScalar(1, 1))); }, kSecond},
    {"MatrixQ", 1, [] { return arrays(L3(), full(3, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3})); }, kSecond},
    {"MatrixQBeforeNullL", 1,
     [] { return arrays(withNull(lowerFactor(), Field::Ir), full(3, 3, {1, 2, 3, 1, 2, 3, 1, 2, 3})); },
     kSecond},

    {"NullIrL", 1, [] { return arrays(withNull(lowerFactor(), Field::Ir), q3()); }, kLPointers},
    {"NullJcL", 1, [] { return arrays(withNull(lowerFactor(), Field::Jc), q3()); }, kLPointers},
    {"NullPrL", 1, [] { return arrays(withNull(lowerFactor(), Field::Pr), q3()); }, kLPointers},
    {"LThreeByFour", 1, [] { return arrays(sparse(3, 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {2, 3, 1}}), q3()); },
     kLSquare},
    {"LFourByThree", 1, [] { return arrays(sparse(4, 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}), q3()); }, kLSquare},
    {"NonSquareLBeforeShortQ", 1,
     [] { return arrays(sparse(4, 3, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}}), full(1, 1, {1})); }, kLSquare},

    {"ShortQ", 1, [] { return arrays(L3(), full(1, 2, {1, 2})); }, kQLength},
    {"LongQ", 1, [] { return arrays(L3(), full(4, 1, {1, 2, 3, 4})); }, kQLength},
    {"EmptyQ", 1, [] { return arrays(L3(), full(0, 0, {})); }, kSecond},
    {"EmptyRowQ", 1, [] { return arrays(L3(), full(1, 0, {})); }, kQLength},
    {"ShortQBeforeNullQ", 1,
     [] {
         // Wrong in two ways, two entries for three columns and no data pointer, so the expected
         // text shows which check runs first.
         Array q = full(1, 2, {1, 2});
         standin::forceNull(q.get(), Field::Pr);
         // The array needs a name while its pointer is cleared through the handle; after that it
         // is moved into the case's arguments.
         return arrays(L3(), std::move(q));
     },
     kQLength},
    {"NullQ", 1,
     [] {
         // Three valid entries, so the missing data pointer is the only thing left to fail.
         Array q = q3();
         standin::forceNull(q.get(), Field::Pr);
         return arrays(L3(), std::move(q));
     },
     kQPointer},

    {"EmptyThreads", 1, [] { return arrays(L3(), q3(), noV()); }, kThird},
    {"ZeroThreads", 1, [] { return arrays(L3(), q3(), full(1, 1, {0})); }, kThird},
    {"FractionOfThreads", 1, [] { return arrays(L3(), q3(), full(1, 1, {2.5})); }, kThird},
    {"NaNThreads", 1, [] { return arrays(L3(), q3(), full(1, 1, {kNaN})); }, kThird},
    {"TooManyThreads", 1, [] { return arrays(L3(), q3(), full(1, 1, {1025})); }, kThird},
    {"TwoThreadCounts", 1, [] { return arrays(L3(), q3(), full(1, 2, {2, 2})); }, kThird},
    // A sparse third argument is S, even a 1 × 1 one.
    {"SparseThreads", 1, [] { return arrays(L3(), q3(), sparse(1, 1, {{0, 0, 2}})); }, kSSize},
    {"ShortQBeforeZeroThreads", 1, [] { return arrays(L3(), full(1, 2, {1, 2}), full(1, 1, {0})); },
     kQLength},
    {"ZeroThreadsBeforeRepeatInQ", 1, [] { return arrays(L3(), q3(1, 3, 1), full(1, 1, {0})); },
     kThird},
    {"ZeroInQ", 1, [] { return arrays(L3(), q3(0, 1, 2)); }, kNotPermutation},
    {"NegativeInQ", 1, [] { return arrays(L3(), q3(-1, 1, 2)); }, kNotPermutation},
    {"PastNInQ", 1, [] { return arrays(L3(), q3(1, 2, 4)); }, kNotPermutation},
    {"FractionInQ", 1, [] { return arrays(L3(), q3(1, 2.5, 3)); }, kNotPermutation},
    {"NaNInQ", 1, [] { return arrays(L3(), q3(1, kNaN, 3)); }, kNotPermutation},
    {"RepeatInQ", 1, [] { return arrays(L3(), q3(1, 3, 1)); }, kNotPermutation},
    {"RepeatInQBeforeUpperFactor", 1, [] { return arrays(sparse(upperFactor()), q3(1, 3, 1)); },
     kNotPermutation},

    // S after q: a sparse double matrix of L's size, its arrays at hand; before a
    // thread count, nothing else.
    {"FullSBeforeThreads", 1, [] { return arrays(L3(), q3(), full(1, 1, {2}), full(1, 1, {2})); }, kThirdS},
    {"EmptySBeforeZeroThreads", 1, [] { return arrays(L3(), q3(), noV(), full(1, 1, {0})); }, kThirdS},
    {"ComplexS", 1, [] { return arrays(L3(), q3(), sparseComplex(lowerFactor())); }, kThird},
    {"LogicalS", 1, [] { return arrays(L3(), q3(), sparseLogical(lowerFactor())); }, kThird},
    {"FullSBeforeRepeatInQ", 1, [] { return arrays(L3(), q3(1, 3, 1), noV()); }, kThird},
    {"SFourByFour", 1, [] { return arrays(L3(), q3(), sparse(lowerFactor(4))); }, kSSize},
    {"SThreeByFour", 1, [] { return arrays(L3(), q3(), sparse(3, 4, {{0, 0, 1}})); }, kSSize},
    {"NullIrS", 1, [] { return arrays(L3(), q3(), withNull(lowerFactor(), Field::Ir)); }, kSPointers},
    {"NullIrSBeforeRepeatInQ", 1, [] { return arrays(L3(), q3(1, 3, 1), withNull(lowerFactor(), Field::Ir)); },
     kSPointers},
    {"ZeroThreadsAfterS", 1, [] { return arrays(L3(), q3(), L3(), full(1, 1, {0})); }, kFourth},
    {"EmptyThreadsAfterS", 1, [] { return arrays(L3(), q3(), L3(), noV()); }, kFourth},
    {"SFourByFourBeforeZeroThreads", 1, [] { return arrays(L3(), q3(), sparse(lowerFactor(4)), full(1, 1, {0})); },
     kSSize},
    {"ZeroThreadsAfterSBeforeRepeatInQ", 1, [] { return arrays(L3(), q3(1, 3, 1), L3(), full(1, 1, {0})); },
     kFourth},

    // The layer's check of the factor, after all of the gateway's.
    {"UpperFactor", 1, [] { return arrays(sparse(upperFactor()), q3()); }, kNotLower},
    {"LacksADiagonal", 1, [] { return arrays(sparse(3, {{0, 0, 2}, {1, 0, 1}, {2, 1, 1}, {2, 2, 2}}), q3()); },
     kNotLower},
    {"EntryAboveTheDiagonal", 1,
     [] { return arrays(sparse(3, {{0, 0, 2}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {2, 2, 2}}), q3()); },
     kNotLower},
    // And of S: through q = [2 3 1], A(2, 1) is L(3, 1), which the bidiagonal L lacks.
    {"SOutsideThePattern", 1, [] { return arrays(L3(), q3(), sparse(3, {{1, 0, 1}})); }, kOutside},
};

// Holds no state of its own: the parameter carries both the case and the error mode it runs in.
class OrderedMessages : public ::testing::TestWithParam<MessageParam> {};

// Both modes matter because a jump runs no destructors: memory still owned by a C++ object at that
// moment would stay allocated, though unwinding would have released it.
TEST_P(OrderedMessages, EndTheCallWithTheMessageAndNothingElse) {
    expectOnlyTheMessage(GetParam());
}

// GoogleTest needs parameter names that are unique and made of letters, digits and underscores, so
// a new case's name has to keep to that.
INSTANTIATE_TEST_SUITE_P(CheckOrder, OrderedMessages, inBothErrorModes(kMessageCases), messageCaseName);

// Before the argument counts are known to be right, no argument slot is touched:
// prhs holds exactly nrhs slots, and the platform is asked nothing.
TEST(OrderedPlatformQueries, NoneBeforeOutputAndArgumentCounts) {
    // The cases below hold raw pointers into these two arrays, which therefore have to outlive the
    // loop.
    const Array L = L3();
    const Array q = q3();
    // One call with too many outputs and otherwise good arguments, then calls with zero, one and
    // five arguments. Three and four are accepted counts and so are absent.
    struct {
        int nlhs;
        std::vector<const mxArray*> args;
    } const cases[] = {{2, {L.get(), q.get()}},
                       {1, {}},
                       {1, {L.get()}},
                       {1, {L.get(), q.get(), L.get(), q.get(), q.get()}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "nlhs " << c.nlhs << ", nrhs " << c.args.size());
        const Outcome out = call(c.nlhs, c.args);
        EXPECT_EQ(out.ending, Ending::HostError);
        // The whole list of calls is compared, so a single query made before the error would fail
        // the test even when the message is right.
        EXPECT_EQ(describeCalls(out, {}), std::vector<std::string>{"mexErrMsgTxt()"});
    }
}

}  // namespace
}  // namespace host
