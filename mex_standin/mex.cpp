// Stand-in libmex: the MEX error function.
#include "mex.h"
#include "standin_internal.h"

extern "C" void mexErrMsgTxt(const char* message) {
    standin::recordCall("mexErrMsgTxt", nullptr);
    standin::raiseHostError(message);
}
