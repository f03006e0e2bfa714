// PelkrandOrdered(L, q [, threads]): Σ = A⁻¹ in A's own order, on the pattern of
// L + Lᵀ mapped back through q, from chol's lower factor L·Lᵀ = A(q, q) and its
// permutation, the kernel on `threads` threads (1 when not given);
// PelkrandOrdered(L, q, S [, threads]): Σ at S's stored positions only (A's own, or
// speye(n) for the marginal variances), by the kernel's lean sweep on `threads`
// threads, each holding its own path of the factor's tree. The binding between the
// host's MEX interface and the front-end layer: it checks and converts the
// arguments, and the layer writes Σ in A's order straight into the host's matrix.
#include "gateway_support.h"

#include "factor_inverse.h"
#include "pattern_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

using pelkrand::FactorInverse;
using pelkrand::HostPattern;
using pelkrand::PatternInverse;
using pelkrand::PermutedFactor;

namespace {

const char* const kNotPermutation = "q should hold each of 1:n once";
const char* const kSOrThreads =
    "Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.";

constexpr double kMostThreads = 1024;

// A full real double row or column, 1 × 1 included; [] (0 × 0) is neither.
bool mxIsRealDoubleVector(const mxArray* array) {
    return !mxIsSparse(array) && !mxIsComplex(array) && mxIsDouble(array) &&
           (mxGetM(array) == 1 || mxGetN(array) == 1);
}

// The thread count in a real double scalar, a whole number from 1 to kMostThreads;
// 0 for anything else.
unsigned threadCount(const mxArray* array) {
    if (!mxIsRealDoubleVector(array) || mxGetNumberOfElements(array) != 1) return 0;
    const double* t = mxGetPr(array);
    if (t == nullptr || !(*t >= 1.0 && *t <= kMostThreads) || *t != std::floor(*t)) return 0;
    return static_cast<unsigned>(*t);
}

// q in the layer's terms: row k of L is row q(k) of A, 0-based. Empty when q does
// not hold each of 1 … n once, in the host's 1-based terms, so that the message
// speaks of q as the caller passed it.
std::vector<HostIndex> zeroBased(const double* q, std::uint64_t n) {
    std::vector<HostIndex> perm(n);
    std::vector<bool> seen(n, false);
    const double last = static_cast<double>(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const double v = q[k];
        if (!(v >= 1.0 && v <= last)) return {};  // NaN fails here too
        const HostIndex i = static_cast<HostIndex>(v) - 1;
        if (static_cast<double>(i + 1) != v || seen[i]) return {};
        seen[i] = true;
        perm[k] = i;
    }
    return perm;
}

// Σ on the whole pattern (pattern null) or at the pattern's positions.
struct Layer {
    std::unique_ptr<FactorInverse> whole;
    std::unique_ptr<PatternInverse> selected;
};

// Converts q and prepares the layer: checks, the kernel's layout and all working
// storage (the layer reads L, q and S only here). Returns the failure message
// (static storage), or null on success; failures are the module's own, as the
// layer reports them. Allocation failure propagates as std::bad_alloc, which the
// host reports as out of memory once unwinding has released every working array.
const char* prepareLayer(PermutedFactor<HostIndex> factor, const double* q,
                         const HostPattern<HostIndex>* pattern, unsigned threads, Layer& layer) {
    try {
        pelkrand::withModuleFailures([&] {
            const std::vector<HostIndex> perm = zeroBased(q, factor.n);
            if (perm.empty()) throw pelkrand::InversionError(kNotPermutation);
            factor.perm = perm.data();
            if (pattern) {
                layer.selected = std::make_unique<PatternInverse>(factor, *pattern, threads);
            } else {
                pelkrand::InverseOptions options;
                options.threads = threads;
                layer.whole = std::make_unique<FactorInverse>(factor, options);
            }
        });
        return nullptr;
    } catch (const pelkrand::InversionError& error) {
        return error.what();
    }
}

// Creates the n × n host sparse matrix in plhs[0] and has the layer write Σ in A's
// order straight into its arrays: rows ascending, zeros included.
void assembleResult(FactorInverse& inverse, mxArray* plhs[]) {
    const mwSize n = static_cast<mwSize>(inverse.size());
    plhs[0] = mxCreateSparse(n, n, static_cast<mwSize>(inverse.entryCount()), mxREAL);
    inverse.write(reinterpret_cast<HostIndex*>(mxGetJc(plhs[0])),
                  reinterpret_cast<HostIndex*>(mxGetIr(plhs[0])), mxGetPr(plhs[0]));
}

// The same with S's pattern: S's column starts and rows, the layer's values.
void assembleSelected(const PatternInverse& inverse, const mxArray* S, mxArray* plhs[]) {
    const mwSize n = mxGetN(S);
    const mwIndex* jc = mxGetJc(S);
    const mwIndex* ir = mxGetIr(S);
    plhs[0] = mxCreateSparse(n, n, static_cast<mwSize>(inverse.entryCount()), mxREAL);
    std::copy(jc, jc + n + 1, mxGetJc(plhs[0]));
    std::copy(ir, ir + jc[n], mxGetIr(plhs[0]));
    inverse.write(mxGetPr(plhs[0]));
}

}  // namespace

// mexErrMsgTxt does not return: checks fail before anything is owned, and the
// layer's failure is reported only after the scope owning its storage has closed,
// so nothing leaks whether the host unwinds or jumps out of the call. After q come
// S, the thread count, or both in that order. The kernel's threads, if any, have
// all stopped before the call returns.
extern "C" PELKRAND_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
    if (nlhs > 1) mexErrMsgTxt("Function returns ONE value.");
    if (nrhs < 2) mexErrMsgTxt("Two arguments are required: the L-matrix and the permutation q.");
    if (nrhs > 4)
        mexErrMsgTxt("Options after the thread count are not supported: call as "
                     "PelkrandOrdered(L, q, [S,] threads).");
    if (!mxIsRealSparseDouble(prhs[0]))
        mexErrMsgTxt("First argument should be a sparse, double matrix.");
    if (!mxIsRealDoubleVector(prhs[1])) mexErrMsgTxt("Second argument should be a real double vector.");

    PermutedFactor<HostIndex> factor;
    factor.colStarts = reinterpret_cast<const HostIndex*>(mxGetJc(prhs[0]));
    factor.rows = reinterpret_cast<const HostIndex*>(mxGetIr(prhs[0]));
    factor.values = mxGetPr(prhs[0]);
    if (factor.colStarts == nullptr || factor.rows == nullptr || factor.values == nullptr)
        mexErrMsgTxt("Unable to obtain pointers to data in L-matrix.");
    factor.n = mxGetN(prhs[0]);
    if (mxGetM(prhs[0]) != factor.n) mexErrMsgTxt("L-matrix should be square");

    const double* q = mxGetPr(prhs[1]);
    if (mxGetNumberOfElements(prhs[1]) != factor.n)
        mexErrMsgTxt("q should have one entry for each column of L");
    if (q == nullptr) mexErrMsgTxt("Unable to obtain pointers to data in q.");

    // A sparse third argument is S; a full one, the thread count.
    const mxArray* S = nrhs > 2 && (mxIsSparse(prhs[2]) || nrhs == 4) ? prhs[2] : nullptr;
    const mxArray* count = nrhs == 4 ? prhs[3] : nrhs == 3 && !S ? prhs[2] : nullptr;
    HostPattern<HostIndex> pattern;
    if (S) {
        if (!mxIsSparse(S) || mxIsComplex(S) || !mxIsDouble(S))
            mexErrMsgTxt(nrhs == 4 ? "Third argument should be a sparse, double matrix."
                                   : kSOrThreads);
        if (mxGetM(S) != factor.n || mxGetN(S) != factor.n)
            mexErrMsgTxt("S-matrix should be of same size as L-matrix");
        pattern.colStarts = reinterpret_cast<const HostIndex*>(mxGetJc(S));
        pattern.rows = reinterpret_cast<const HostIndex*>(mxGetIr(S));
        if (pattern.colStarts == nullptr || pattern.rows == nullptr)
            mexErrMsgTxt("Unable to obtain pointers to data in S-matrix.");
    }
    const unsigned threads = count ? threadCount(count) : 1;
    if (threads == 0)
        mexErrMsgTxt(nrhs == 4 ? "Fourth argument should be a whole number of threads from 1 to 1024."
                               : kSOrThreads);

    const char* failure = nullptr;
    {
        Layer layer;
        failure = prepareLayer(factor, q, S ? &pattern : nullptr, threads, layer);
        if (failure == nullptr && S) assembleSelected(*layer.selected, S, plhs);
        if (failure == nullptr && !S) assembleResult(*layer.whole, plhs);
    }
    if (failure != nullptr) mexErrMsgTxt(failure);
}
