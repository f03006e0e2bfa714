// Pelkrand(R, S, V, x) for any host: the arguments' checks in their order, the
// messages, and the kernel's call writing Σ on the symmetric pattern of S straight
// into the host's sparse matrix. A host binds it through an Args class
// (host_arguments.h) that also answers thirdMayBePlaceholder(): whether a third
// argument that is not a sparse real double matrix stands for no V (MEX, where []
// holds V's place before x) or is refused.
#pragma once

#include "factor_input.h"
#include "host_arguments.h"
#include "selected_inverse.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand::gateway {

// Tests no sign: any real double scalar passes, sparse or full.
template <class Args>
bool isRealScalar(const Args& args, int i) {
    return args.elements(i) == 1 && !args.isComplex(i) && args.isDouble(i) && !args.isEmpty(i);
}

// Argument i's storage as the kernel reads it; false when the host has none.
template <class Args>
bool borrowSparse(const Args& args, int i, CscView& view) {
    const auto* ir = args.rowIndices(i);
    const auto* jc = args.colStarts(i);
    const double* pr = args.values(i);
    if (ir == nullptr || jc == nullptr || pr == nullptr) return false;
    view.ir = unsignedIndices(ir);
    view.jc = unsignedIndices(jc);
    view.pr = pr;
    view.cols = args.columns(i);
    view.rows = args.rows(i);
    return true;
}

inline bool lastColumnEmpty(const CscView& view) { return view.jc[view.cols] == view.jc[view.cols - 1]; }

// Prepares the kernel: its checks and layout. Returns its failure message (static
// storage), or null on success; std::bad_alloc propagates, for the host to report
// once unwinding has released every working array.
inline const char* prepareInversion(const CscView& R, const CscView& S, const CscView* V,
                                    std::unique_ptr<SelectedInversion>& inversion) {
    try {
        withModuleFailures([&] { inversion = std::make_unique<SelectedInversion>(R, S, V); });
        return nullptr;
    } catch (const InversionError& error) {
        return error.what();
    }
}

// The kernel computes every row and value straight into the host's n × n matrix:
// rows ascending, every position of the pattern stored, zeros included.
template <class Args>
void assembleInverse(SelectedInversion& inversion, std::uint64_t n, Args& args) {
    const SparseStorage<typename Args::Index> out = args.createSparse(n, inversion.entryCount());
    const std::vector<std::uint64_t>& start = inversion.columnStarts();
    std::uint64_t* colStarts = unsignedIndices(out.colStarts);
    for (std::uint64_t j = 0; j <= n; ++j) colStarts[j] = start[j];
    inversion.fill(unsignedIndices(out.rows), out.values);
}

// The call. The host's fail does not return: checks fail before anything is owned,
// and the kernel's failure is reported only after the scope owning its storage has
// closed, so nothing leaks whether the host unwinds or jumps out of the call.
template <class Args>
void directCall(Args& args) {
    const int nrhs = args.inputs();
    if (args.outputs() > 1) args.fail("Function returns ONE value.");
    if (nrhs < 2) args.fail("At least two arguments are required: the R-matrix and the S-matrix.");
    if (!isRealSparseDouble(args, 0)) args.fail("First argument should be a sparse, double matrix.");
    if (!isRealSparseDouble(args, 1)) args.fail("Second argument should be a sparse, double matrix.");
    if (nrhs == 4) {
        if (!isRealScalar(args, 3)) args.fail("Fourth argument should be a real scalar.");
        if (args.values(3) == nullptr) args.fail("Unable to obtain pointers to fourth argument.");
    }

    CscView R;
    if (!borrowSparse(args, 0, R)) args.fail("Unable to obtain pointers to data in R-matrix.");
    const std::uint64_t n = R.cols;
    if (R.rows != n) args.fail("R-matrix should be square");
    if (lastColumnEmpty(R)) args.fail("R-matrix has an empty last row.");

    CscView S;
    if (!borrowSparse(args, 1, S)) args.fail("Unable to obtain pointers to data in S-matrix.");
    if (S.cols != n || S.rows != n) args.fail("S-matrix should be of same size as R-matrix");
    if (lastColumnEmpty(S)) args.fail("S-matrix has an empty last row.");

    // A sparse real double V with no elements has no effect.
    if (nrhs >= 3 && !args.thirdMayBePlaceholder() &&
        !(args.isSparse(2) && !args.isComplex(2) && args.isDouble(2)))
        args.fail("Third argument should be a sparse, double matrix.");
    CscView V;
    const bool haveV = nrhs >= 3 && isRealSparseDouble(args, 2);
    if (haveV) {
        if (!borrowSparse(args, 2, V)) args.fail("Unable to obtain pointers to data in V-matrix.");
        if (V.rows != V.cols) args.fail("V-matrix should be square");
    }

    const char* failure = nullptr;
    {
        std::unique_ptr<SelectedInversion> inversion;
        failure = prepareInversion(R, S, haveV ? &V : nullptr, inversion);
        if (failure == nullptr) assembleInverse(*inversion, n, args);
    }
    if (failure != nullptr) args.fail(failure);
}

}  // namespace pelkrand::gateway
