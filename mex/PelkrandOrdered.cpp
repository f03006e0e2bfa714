// PelkrandOrdered(L, q [, threads]): Σ = A⁻¹ in A's own order, on the pattern of
// L + Lᵀ mapped back through q, from chol's lower factor L·Lᵀ = A(q, q) and its
// permutation, the kernel on `threads` threads (1 when not given);
// PelkrandOrdered(L, q, S [, threads]): Σ at S's stored positions only (A's own, or
// speye(n) for the marginal variances), by the kernel's lean sweep on `threads`
// threads, each holding its own path of the factor's tree. The binding between the
// host's MEX interface and the front-end layer: each question the call asks of an
// argument is one MEX function.
#include "gateway_support.h"
#include "ordered_gateway.h"

#include <cstdint>
#include <cstdlib>

namespace {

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

}  // namespace

extern "C" PELKRAND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
    MexArgs args(nlhs, plhs, nrhs, prhs);
    pelkrand::gateway::orderedCall(args);
}
