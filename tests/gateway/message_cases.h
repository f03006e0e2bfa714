// A table of calls that must each end with one message: the case type, the check
// every such call must pass, and the test's name for a case in either error mode.
#pragma once

#include "fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace host {

struct MessageCase {
    const char* name;
    int nlhs;
    std::function<std::vector<Array>()> arguments;
    const char* message;
};

inline void PrintTo(const MessageCase& c, std::ostream* os) {
    *os << c.name;
}

using MessageParam = std::tuple<MessageCase, standin::ErrorMode>;

// The call with the case's arguments ends with its message as the last platform
// call, and with nothing else: no output, no result created, nothing allocated
// left behind, no exception left in flight.
inline void expectOnlyTheMessage(const MessageParam& param) {
    const auto& [c, mode] = param;
    const std::vector<Array> args = c.arguments();
    const Outcome out = call(c.nlhs, handles(args), mode);

    ASSERT_EQ(out.ending, Ending::HostError) << nameOf(out.ending);
    EXPECT_EQ(out.message, c.message);
    EXPECT_EQ(out.result, nullptr) << "plhs[0] was set";
    EXPECT_EQ(out.leftAllocated, 0) << "allocations left behind";
    EXPECT_FALSE(out.exceptionLeftHandled);
    ASSERT_FALSE(out.calls.empty());
    EXPECT_STREQ(out.calls.back().function, "mexErrMsgTxt");
    for (std::size_t k = 0; k + 1 < out.calls.size(); ++k) {
        EXPECT_STRNE(out.calls[k].function, "mexErrMsgTxt");
        EXPECT_STRNE(out.calls[k].function, "mxCreateSparse");
    }
}

inline std::string messageCaseName(const ::testing::TestParamInfo<MessageParam>& info) {
    return std::string(std::get<0>(info.param).name) +
           (std::get<1>(info.param) == standin::ErrorMode::Throw ? "_Unwinding" : "_LongJump");
}

inline auto inBothErrorModes(const std::vector<MessageCase>& cases) {
    return ::testing::Combine(::testing::ValuesIn(cases),
                              ::testing::Values(standin::ErrorMode::Throw, standin::ErrorMode::LongJump));
}

}  // namespace host
