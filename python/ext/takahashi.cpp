// pelkrand._core.takahashi: the module's direct interface, the kernel on the
// caller's R, S and V, its result copied to NumPy as it is.
#include "entry_points.h"
#include "factor_inverse.h"
#include "numpy_arrays.h"

#include <stdexcept>
#include <type_traits>

namespace pelkrand::python {
namespace {

// (rows, cols, indptr, indices, data) of a CSC operand that Python has checked
// for the gateway's messages.
CscArrays operand(const py::tuple& t) {
    if (t.size() != 5) throw std::invalid_argument("a CSC operand is (rows, cols, indptr, indices, data)");
    return cscArrays(t[0].cast<std::uint64_t>(), t[1].cast<std::uint64_t>(), t[2].cast<py::array>(),
                     t[3].cast<py::array>(), t[4].cast<py::array>());
}

// The result's columns as they are, as the gateway returns them.
void copyResult(const SplitColumns& result, NumpyCsc& out) {
    const std::uint64_t n = result.columnCount();
    out.fill([&](auto* indptr, auto* indices, double* data) {
        using Index = std::remove_pointer_t<decltype(indptr)>;
        for (std::uint64_t j = 0; j <= n; ++j) indptr[j] = static_cast<Index>(result.start[j]);
        for (std::uint64_t k = 0; k < result.entryCount(); ++k) {
            indices[k] = static_cast<Index>(result.rows[k]);
            data[k] = result.values[k];
        }
    });
}

}  // namespace

py::tuple takahashi(const py::tuple& r, const py::tuple& s, const py::object& v) {
    const CscArrays R = operand(r), S = operand(s);
    const bool haveV = !v.is_none();
    const CscArrays V = haveV ? operand(v.cast<py::tuple>()) : CscArrays{};
    SplitColumns result;
    {
        py::gil_scoped_release release;
        requireWellFormed(R, "R-matrix");
        requireWellFormed(S, "S-matrix");
        if (haveV) requireWellFormed(V, "V-matrix");
        const KernelOperand kr = kernelOperand(R), ks = kernelOperand(S);
        const KernelOperand kv = haveV ? kernelOperand(V) : KernelOperand{};
        result = withModuleFailures(
            [&] { return computeSelectedInverseArrays(kr.view, ks.view, haveV ? &kv.view : nullptr); });
    }
    NumpyCsc out(result.columnCount(), result.entryCount());
    {
        py::gil_scoped_release release;
        copyResult(result, out);
        result = SplitColumns{};
    }
    return out.tuple();
}

}  // namespace pelkrand::python
