// Pelkrand(R, S, V, x): Σ = A⁻¹ on the symmetric pattern of S, from the Cholesky
// factor R of A. The binding between the host's MEX interface and the kernel.
#include "gateway_support.h"

#include "selected_inverse.h"

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

using pelkrand::CscView;
using pelkrand::SelectedInversion;

namespace {

const char* const kTooLarge = "The selected inverse is too large for this system.";
const char* const kInternal = "Internal failure in the selected inversion.";

// Tests no sign: any real double scalar passes.
bool mxIsRealPosScalar(const mxArray* array) {
    return mxGetNumberOfElements(array) == 1 && !mxIsComplex(array) && mxIsDouble(array) &&
           !mxIsEmpty(array);
}

// Borrows a sparse array's storage; false when the host hands out a null array.
bool borrowSparse(const mxArray* array, CscView& view) {
    const mwIndex* ir = mxGetIr(array);
    const mwIndex* jc = mxGetJc(array);
    const double* pr = mxGetPr(array);
    if (ir == nullptr || jc == nullptr || pr == nullptr) return false;
    view.ir = reinterpret_cast<const HostIndex*>(ir);
    view.jc = reinterpret_cast<const HostIndex*>(jc);
    view.pr = pr;
    view.cols = mxGetN(array);
    view.rows = mxGetM(array);
    return true;
}

bool lastColumnEmpty(const CscView& view) {
    return view.jc[view.cols] == view.jc[view.cols - 1];
}

// Prepares the platform-free kernel: checks and layout. Returns its failure message
// (static storage), or null on success. Allocation failure propagates as
// std::bad_alloc, which the host reports as out of memory once unwinding has
// released every working array.
const char* prepareKernel(const CscView& R, const CscView& S, const CscView* V,
                          std::unique_ptr<SelectedInversion>& inversion) {
    try {
        inversion = std::make_unique<SelectedInversion>(R, S, V);
        return nullptr;
    } catch (const pelkrand::InversionError& error) {
        return error.what();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::length_error&) {
        return kTooLarge;
    } catch (...) {
        return kInternal;
    }
}

// Creates the n × n host sparse matrix in plhs[0] and has the kernel compute the
// result straight into its arrays: rows ascending, every position of P stored,
// zeros included. No copy of a result of the kernel's own.
void assembleResult(SelectedInversion& inversion, std::uint64_t n, mxArray* plhs[]) {
    plhs[0] = mxCreateSparse(static_cast<mwSize>(n), static_cast<mwSize>(n),
                             static_cast<mwSize>(inversion.entryCount()), mxREAL);
    double* pr = mxGetPr(plhs[0]);
    mwIndex* ir = mxGetIr(plhs[0]);
    mwIndex* jc = mxGetJc(plhs[0]);
    const std::vector<std::uint64_t>& start = inversion.columnStarts();
    for (std::uint64_t i = 0; i <= n; ++i) jc[i] = static_cast<mwIndex>(start[i]);
    inversion.fill(reinterpret_cast<HostIndex*>(ir), pr);
}

}  // namespace

// mexErrMsgTxt does not return: checks fail before anything is owned, and the
// kernel's failure is reported only after the scope owning its storage has closed,
// so nothing leaks whether the host unwinds or jumps out of the call.
extern "C" PELKRAND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
    if (nlhs > 1) mexErrMsgTxt("Function returns ONE value.");
    if (nrhs < 2) mexErrMsgTxt("At least two arguments are required: the R-matrix and the S-matrix.");
    if (!mxIsRealSparseDouble(prhs[0]))
        mexErrMsgTxt("First argument should be a sparse, double matrix.");
    if (!mxIsRealSparseDouble(prhs[1]))
        mexErrMsgTxt("Second argument should be a sparse, double matrix.");
    if (nrhs == 4) {
        if (!mxIsRealPosScalar(prhs[3])) mexErrMsgTxt("Fourth argument should be a real scalar.");
        if (mxGetPr(prhs[3]) == nullptr) mexErrMsgTxt("Unable to obtain pointers to fourth argument.");
    }

    CscView R;
    if (!borrowSparse(prhs[0], R)) mexErrMsgTxt("Unable to obtain pointers to data in R-matrix.");
    const std::uint64_t n = R.cols;
    if (R.rows != n) mexErrMsgTxt("R-matrix should be square");
    if (lastColumnEmpty(R)) mexErrMsgTxt("R-matrix has an empty last row.");

    CscView S;
    if (!borrowSparse(prhs[1], S)) mexErrMsgTxt("Unable to obtain pointers to data in S-matrix.");
    if (S.cols != n || S.rows != n) mexErrMsgTxt("S-matrix should be of same size as R-matrix");
    if (lastColumnEmpty(S)) mexErrMsgTxt("S-matrix has an empty last row.");

    CscView V;
    const bool haveV = nrhs >= 3 && mxIsRealSparseDouble(prhs[2]);
    if (haveV) {
        if (!borrowSparse(prhs[2], V)) mexErrMsgTxt("Unable to obtain pointers to data in V-matrix.");
        if (V.rows != V.cols) mexErrMsgTxt("V-matrix should be square");
    }

    const char* failure = nullptr;
    {
        std::unique_ptr<SelectedInversion> inversion;
        failure = prepareKernel(R, S, haveV ? &V : nullptr, inversion);
        if (failure == nullptr) assembleResult(*inversion, n, plhs);
    }
    if (failure != nullptr) mexErrMsgTxt(failure);
}
