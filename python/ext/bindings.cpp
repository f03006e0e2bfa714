// pelkrand._core: the bindings of the extension's functions, and its failures
// mapped to Python's exceptions.
#include "cholmod_factor.h"
#include "entry_points.h"
#include "numpy_arrays.h"

#include <exception>
#include <string>

namespace py = pybind11;
using namespace pelkrand::python;
using pelkrand::InversionError;

namespace {

// f(source, workers) for A's arrays and an ordering's name: a one-shot call.
template <class F>
auto oneShot(F f) {
    // The returned lambda's parameter order must match the py::arg lists below. indptr, indices
    // and data share one type, so a swap would compile and bind the wrong array. py::array accepts
    // any dtype without converting it, which lets 32-bit and 64-bit indices both through.
    return [f](std::uint64_t n, const py::array& indptr, const py::array& indices,
               const py::array& data, const std::string& ordering, unsigned workers) {
        // n serves as both dimensions, so A is square by construction. The result points into the
        // NumPy buffers, which the call's arguments keep alive until it returns.
        const CscArrays A = cscArrays(n, n, indptr, indices, data);
        // An unknown ordering name makes parseOrdering throw std::invalid_argument, which pybind11
        // turns into ValueError.
        return f(FactorSource{A, parseOrdering(ordering)}, workers);
    };
}

// The same on a kept analysis of A's pattern.
template <class F>
auto onAnalysis(F f) {
    // The analysis comes first because pybind11 passes a method's self as the first parameter;
    // that is why the py::arg lists of the methods do not name it.
    return [f](KeptAnalysis& analysis, std::uint64_t n, const py::array& indptr,
               const py::array& indices, const py::array& data, unsigned workers) {
        const CscArrays A = cscArrays(n, n, indptr, indices, data);
        // The ordering was chosen when the analysis was built, so the caller passes none; kAmd
        // fills the place before the analysis pointer.
        return f(FactorSource{A, Ordering::kAmd, &analysis}, workers);
    };
}

}  // namespace

// The name must match the built extension's file name, because Python looks for an init function
// derived from it. The translator below also imports the module as pelkrand._core, so it has to
// live in that package.
PYBIND11_MODULE(_core, m) {
    m.doc() = "CHOLMOD, the front-end layer and the selected-inversion kernel behind pelkrand.";

    // A message of the module's own, the kernel's or the gateway's, travels as the
    // kernel's InversionError (a string literal): PelkrandError. CHOLMOD's
    // nonpositive pivot: numpy.linalg.LinAlgError. The exception classes are looked
    // up when raised: no Python object is kept in static storage, to be destroyed
    // after the interpreter.
    py::exception<InversionError>(m, "PelkrandError", PyExc_ValueError);
    // An exception matched by neither handler leaves the lambda again, and pybind11 passes it to
    // the translators registered earlier. That is how std::invalid_argument becomes ValueError and
    // std::bad_alloc becomes MemoryError.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            // Rethrowing a null exception_ptr is undefined, hence the test.
            if (failure) std::rethrow_exception(failure);
        } catch (const InversionError& e) {
            const py::object kind = py::module_::import("pelkrand._core").attr("PelkrandError");
            // Python makes its own string from the text, so the message need not outlive e.
            PyErr_SetString(kind.ptr(), e.what());
        } catch (const NotPositiveDefinite& e) {
            const py::object kind = py::module_::import("numpy.linalg").attr("LinAlgError");
            PyErr_SetString(kind.ptr(), e.what());
        }
    });

    // The wrappers deduce their type from the bare function name, which works while
    // selectedInverse has a single overload; a second would need a cast here and in the Analysis
    // methods.
    m.def("selected_inverse", oneShot(selectedInverse), py::arg("n"), py::arg("indptr"),
          py::arg("indices"), py::arg("data"), py::arg("ordering"), py::arg("workers") = 1u,
          "(data, indices, indptr) of inv(A) on the factor's pattern, in A's order; A given as "
          "canonical CSC (or CSR, read as its transpose) float64 arrays; the kernel on "
          "`workers` threads.");
    m.def("selected_inverse_on_pattern", oneShot(selectedInverseOnPattern), py::arg("n"),
          py::arg("indptr"), py::arg("indices"), py::arg("data"), py::arg("ordering"),
          py::arg("workers") = 1u,
          "inv(A) at each of A's stored positions, in the order of A's canonical CSC arrays; "
          "the lean sweep on `workers` threads.");
    m.def("marginal_variances", oneShot(marginalVariances), py::arg("n"), py::arg("indptr"),
          py::arg("indices"), py::arg("data"), py::arg("ordering"), py::arg("workers") = 1u,
          "diag(inv(A)), in A's order; the lean sweep on `workers` threads.");
    // pybind11 holds the object by std::unique_ptr unless told otherwise, which matches what the
    // factory below returns.
    py::class_<KeptAnalysis>(m, "Analysis",
                             "CHOLMOD's ordering and symbolic analysis of A's pattern, kept: its "
                             "methods take new values on that pattern. selected_inverse keeps the "
                             "plan of its first call for the next. Its methods may run from several "
                             "threads at once.")
        .def(py::init([](std::uint64_t n, const py::array& indptr, const py::array& indices,
                         const py::array& data, const std::string& ordering) {
                 // Done while the GIL is still held, because it reads Python objects.
                 const CscArrays A = cscArrays(n, n, indptr, indices, data);
                 const Ordering order = parseOrdering(ordering);
                 // Other Python threads can run during the analysis. If the constructor throws,
                 // this object is destroyed while the exception leaves the lambda, so the GIL is
                 // held again before any translator touches Python.
                 py::gil_scoped_release release;
                 return std::make_unique<KeptAnalysis>(A, order);
             }),
             py::arg("n"), py::arg("indptr"), py::arg("indices"), py::arg("data"), py::arg("ordering"))
        .def("selected_inverse", onAnalysis(selectedInverse), py::arg("n"), py::arg("indptr"),
             py::arg("indices"), py::arg("data"), py::arg("workers") = 1u,
             "As pelkrand._core.selected_inverse for A on the analysed pattern.")
        .def("selected_inverse_on_pattern", onAnalysis(selectedInverseOnPattern), py::arg("n"),
             py::arg("indptr"), py::arg("indices"), py::arg("data"), py::arg("workers") = 1u,
             "As pelkrand._core.selected_inverse_on_pattern for A on the analysed pattern.")
        .def("marginal_variances", onAnalysis(marginalVariances), py::arg("n"), py::arg("indptr"),
             py::arg("indices"), py::arg("data"), py::arg("workers") = 1u,
             "As pelkrand._core.marginal_variances for A on the analysed pattern.");
    m.def("_timings", &timings, py::arg("n"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("ordering"), py::arg("workers") = 1u,
          "Seconds per stage of one selected_inverse call (result discarded).");
    m.def("_factor", &factor, py::arg("n"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("ordering"), py::arg("supernodal") = false,
          "((data, indices, indptr), perm) of the factor L that selected_inverse inverts, or "
          "(supernodal) of the supernodal factor that marginal_variances reads, on its "
          "supernodes' pattern.");
    // The matrices travel as one argument, so the binding itself does not fix whether two or three
    // are given.
    m.def("takahashi", &takahashi, py::arg("arguments"),
          "(data, indices, indptr) of the module's direct call on [R, S] or [R, S, V], each "
          "(rows, cols, indptr, indices, data) for a sparse float64 matrix, or None for an "
          "argument that is not one.");
    // Lets Python ask which index width a given entry count leads to without building a result of
    // that size.
    m.def("_result_index_dtype",
          [](std::uint64_t entryCount) { return wideIndices(entryCount) ? "int64" : "int32"; },
          py::arg("entry_count"), "The dtype of a result's index arrays for entry_count entries.");
    // Put together from the header's macros, so it names the version compiled against, not one
    // read from the library at run time. Macros 1, 2 and 3 would give "1.2.3".
    m.attr("cholmod_version") = std::to_string(CHOLMOD_MAIN_VERSION) + "." +
                                std::to_string(CHOLMOD_SUB_VERSION) + "." +
                                std::to_string(CHOLMOD_SUBSUB_VERSION);
}
