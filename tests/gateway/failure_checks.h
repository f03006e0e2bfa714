// Checks shared by the failure-path tests of both modules.
#pragma once

#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace host {

inline bool calledAny(const Outcome& out, const char* function) {
    for (const standin::Call& c : out.calls) {
        if (std::strcmp(c.function, function) == 0) return true;
    }
    return false;
}

// The host's error from mxCreateSparse must end the call, not be caught and turned
// into a normal return or a message of the module's: the call ends in that error,
// raised by mxCreateSparse as the last platform call, with no result and nothing
// allocated left behind. The host unwinds here, as MATLAB and Octave do.
inline void expectCreateSparseFailureEndsTheCall(const std::vector<const mxArray*>& args) {
    standin::failCreateSparse(true);
    const Outcome out = call(1, args);
    standin::failCreateSparse(false);

    EXPECT_EQ(out.ending, Ending::HostError) << nameOf(out.ending);
    EXPECT_EQ(out.message, standin::kCreateSparseFailure);
    EXPECT_EQ(out.result, nullptr);
    EXPECT_EQ(out.leftAllocated, 0) << "allocations left behind";
    ASSERT_FALSE(out.calls.empty());
    EXPECT_STREQ(out.calls.back().function, "mxCreateSparse");
    EXPECT_FALSE(calledAny(out, "mexErrMsgTxt"));
}

}  // namespace host
