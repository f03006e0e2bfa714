// How a call ends when memory or the platform fails: an allocation failure inside
// the kernel leaves mexFunction as std::bad_alloc itself; the kernel's other
// standard exceptions become messages; a host error raised by mxCreateSparse ends
// the call. Every working array is released on each of these paths.
#include "failure_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace host {
namespace {

using standin::ErrorMode;

// Arguments reaching every stage: both factor forms, with and without V.
struct Arguments {
    const char* name;
    std::function<std::vector<Array>()> make;
};

void PrintTo(const Arguments& a, std::ostream* os) {
    *os << a.name;
}

const Arguments kArguments[] = {
    {"LowerFormWithoutV",
     [] { return arrays(sparse(lowerFactor(4)), sparse(lowerFactor(4)), noV()); }},
    {"UpperFormWithV",
     [] {
         return arrays(sparse(upperFactor(4)), sparse(upperFactor(4)),
                       sparse(2, {{0, 0, 2}, {1, 0, 1}, {1, 1, 2}}));
     }},
};

// Fails allocation 0, 1, 2, … of the call in turn until the call needs no more.
// Returns how many allocations the successful call made.
long forEachAllocation(const std::vector<Array>& args, AllocationFault::Kind kind,
                       ErrorMode mode, const std::function<void(const Outcome&)>& check) {
    const long kLimit = 10000;
    for (long k = 0; k < kLimit; ++k) {
        const AllocationFault fault{kind, k};
        const Outcome out = call(1, handles(args), mode, &fault);
        if (!out.faultFired) {
            EXPECT_EQ(out.ending, Ending::Returned) << out.message;
            return k;
        }
        SCOPED_TRACE(::testing::Message() << "allocation " << k << " failed");
        EXPECT_EQ(out.result, nullptr) << "plhs[0] was set";
        EXPECT_EQ(out.leftAllocated, 0) << "allocations left behind";
        EXPECT_FALSE(out.exceptionLeftHandled);
        EXPECT_FALSE(calledAny(out, "mxCreateSparse"));
        check(out);
    }
    ADD_FAILURE() << "the call never completed";
    return kLimit;
}

class AllocationFailure : public ::testing::TestWithParam<Arguments> {};

TEST_P(AllocationFailure, LeavesMexFunctionAsBadAlloc) {
    const std::vector<Array> args = GetParam().make();
    const long allocations =
        forEachAllocation(args, AllocationFault::Kind::BadAlloc, ErrorMode::Throw, [](const Outcome& out) {
            EXPECT_EQ(out.ending, Ending::BadAlloc) << nameOf(out.ending);
            EXPECT_FALSE(calledAny(out, "mexErrMsgTxt"));
        });
    EXPECT_GE(allocations, 4);  // the kernel's arrays were there to be failed
}

struct TranslatedException {
    AllocationFault::Kind kind;
    const char* message;
};

void PrintTo(const TranslatedException& t, std::ostream* os) {
    *os << t.message;
}

class KernelException
    : public ::testing::TestWithParam<std::tuple<Arguments, TranslatedException, ErrorMode>> {};

// A std::length_error or any other exception from inside the kernel ends the call
// with the gateway's message, once the working arrays are gone.
TEST_P(KernelException, BecomesTheGatewaysMessage) {
    const Arguments& arguments = std::get<0>(GetParam());
    const TranslatedException& translated = std::get<1>(GetParam());
    const ErrorMode mode = std::get<2>(GetParam());
    const std::vector<Array> args = arguments.make();
    forEachAllocation(args, translated.kind, mode, [&](const Outcome& out) {
        EXPECT_EQ(out.ending, Ending::HostError) << nameOf(out.ending);
        EXPECT_EQ(out.message, translated.message);
    });
}

INSTANTIATE_TEST_SUITE_P(
    FailurePaths, KernelException,
    ::testing::Combine(
        ::testing::ValuesIn(kArguments),
        ::testing::Values(
            TranslatedException{AllocationFault::Kind::LengthError,
                                "The selected inverse is too large for this system."},
            TranslatedException{AllocationFault::Kind::RuntimeError,
                                "Internal failure in the selected inversion."}),
        ::testing::Values(ErrorMode::Throw, ErrorMode::LongJump)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param).kind == AllocationFault::Kind::LengthError ? "_LengthError"
                                                                                   : "_OtherError") +
               (std::get<2>(info.param) == ErrorMode::Throw ? "_Unwinding" : "_LongJump");
    });

INSTANTIATE_TEST_SUITE_P(FailurePaths, AllocationFailure, ::testing::ValuesIn(kArguments),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's error from mxCreateSparse ends the call: a long jump out of
// mxCreateSparse would skip the destructors of the result columns, so the host
// unwinds here.
TEST(FailurePaths, HostErrorFromCreateSparseEndsTheCall) {
    for (const Arguments& arguments : kArguments) {
        SCOPED_TRACE(arguments.name);
        const std::vector<Array> args = arguments.make();
        expectCreateSparseFailureEndsTheCall(handles(args));
    }
}

}  // namespace
}  // namespace host
