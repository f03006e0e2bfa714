// What the stand-in libmex takes from the stand-in libmx: the call record and the
// host's way of ending a call. Not part of the host's interface.
#pragma once

#include "mex.h"

namespace standin {

STANDIN_MX_API void recordCall(const char* function, const mxArray* array) noexcept;

// Ends the current call with the host error, by the mode the host has set.
[[noreturn]] STANDIN_MX_API void raiseHostError(const char* message);

}  // namespace standin
