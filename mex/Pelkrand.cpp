// Pelkrand(R, S, V, x): Σ = A⁻¹ on the symmetric pattern of S, from the Cholesky
// factor R of A. The binding between the host's MEX interface and the module's
// direct call.
#include "direct_call.h"
#include "mex_args.h"

extern "C" PELKRAND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
    MexArgs args(nlhs, plhs, nrhs, prhs);
    pelkrand::gateway::directCall(args);
}
