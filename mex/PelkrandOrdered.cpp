// PelkrandOrdered(L, q [, threads]): Σ = A⁻¹ in A's own order, on the pattern of
// L + Lᵀ mapped back through q, from chol's lower factor L·Lᵀ = A(q, q) and its
// permutation, the kernel on `threads` threads (1 when not given);
// PelkrandOrdered(L, q, S [, threads]): Σ at S's stored positions only (A's own, or
// speye(n) for the marginal variances), by the kernel's lean sweep on `threads`
// threads, each holding its own path of the factor's tree. The binding between the
// host's MEX interface and the front-end layer.
#include "mex_args.h"
#include "ordered_call.h"

extern "C" PELKRAND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
    MexArgs args(nlhs, plhs, nrhs, prhs);
    pelkrand::gateway::orderedCall(args);
}
