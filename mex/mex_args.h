// What the MEX gateways share: the export of their entry point, and the host's
// arguments as the module's calls ask about them, each question one MEX function.
#pragma once

#include "host_arguments.h"
#include "mex.h"

#include <cstdint>
#include <cstdlib>

// The module's one export, the entry point the host looks up by name: marked for
// export from the DLL on Windows, of default visibility elsewhere (the builds hide
// every other symbol).
#if defined(_WIN32)
#define PELKRAND_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PELKRAND_EXPORT __attribute__((visibility("default")))
#else
#define PELKRAND_EXPORT
#endif

class MexArgs {
public:
    using Index = mwIndex;

    MexArgs(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[])
        : nlhs_(nlhs), plhs_(plhs), nrhs_(nrhs), prhs_(prhs) {}

    int inputs() const { return nrhs_; }
    int outputs() const { return nlhs_; }
    bool isSparse(int i) const { return mxIsSparse(prhs_[i]); }
    bool isComplex(int i) const { return mxIsComplex(prhs_[i]); }
    bool isDouble(int i) const { return mxIsDouble(prhs_[i]); }
    bool isEmpty(int i) const { return mxIsEmpty(prhs_[i]); }
    std::uint64_t rows(int i) const { return mxGetM(prhs_[i]); }
    std::uint64_t columns(int i) const { return mxGetN(prhs_[i]); }
    std::uint64_t elements(int i) const { return mxGetNumberOfElements(prhs_[i]); }
    const mwIndex* colStarts(int i) const { return mxGetJc(prhs_[i]); }
    const mwIndex* rowIndices(int i) const { return mxGetIr(prhs_[i]); }
    const double* values(int i) const { return mxGetPr(prhs_[i]); }
    // [] holds V's place before x.
    bool thirdMayBePlaceholder() const { return true; }

    pelkrand::gateway::SparseStorage<mwIndex> createSparse(std::uint64_t n, std::uint64_t entries) {
        plhs_[0] = mxCreateSparse(static_cast<mwSize>(n), static_cast<mwSize>(n), static_cast<mwSize>(entries),
                                  mxREAL);
        return {mxGetJc(plhs_[0]), mxGetIr(plhs_[0]), mxGetPr(plhs_[0])};
    }

    [[noreturn]] void fail(const char* message) const {
        mexErrMsgTxt(message);
        std::abort();  // mexErrMsgTxt does not return
    }

private:
    int nlhs_;
    mxArray** plhs_;
    int nrhs_;
    const mxArray** prhs_;
};
