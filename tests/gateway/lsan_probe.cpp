// Control for the leak checks of the gateway tests: an entry point that owns a
// block when it calls mexErrMsgTxt, called through the test host's own path with
// the host ending the call by a long jump. LeakSanitizer must report the block at
// exit, or a clean run of the gateway tests would prove nothing.
#include "host.h"

#include <cstdio>

namespace {

void entryThatOwnsStorage(int, mxArray*[], int, const mxArray*[]) {
    double* working = new double[512];
    working[0] = 1.0;
    mexErrMsgTxt("abandoned");
    delete[] working;  // never reached
}

}  // namespace

int main() {
    const host::Outcome out =
        host::callEntry(entryThatOwnsStorage, 1, {}, standin::ErrorMode::LongJump, nullptr);
    std::printf("%s: %s, %ld allocation(s) left\n", host::nameOf(out.ending), out.message.c_str(),
                out.leftAllocated);
    return 0;
}
