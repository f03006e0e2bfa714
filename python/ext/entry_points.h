// The functions of pelkrand._core, as bindings.cpp exposes them.
#pragma once

#include "cholmod_factor.h"
#include "inverse_plan.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace pelkrand::python {

namespace py = pybind11;

// pelkrand._core.Analysis: CHOLMOD's kept analysis of A's pattern, and the
// layer's plan for the whole pattern, made by the first selected_inverse and kept
// for the next. The plan serves one call at a time: a call that finds it busy runs
// on the analysis alone, with the same bits.
struct KeptAnalysis {
    KeptAnalysis(const CscArrays& A, Ordering ordering) : symbolic(A, ordering) {}

    SymbolicAnalysis symbolic;
    std::mutex planInUse;
    std::unique_ptr<InversePlan> plan;  // while planInUse is held
};

// Where a call's factor comes from: A's arrays (canonical CSC, or CSR read as its
// transpose, float64) with an ordering, or with a kept analysis of A's pattern.
struct FactorSource {
    const CscArrays& A;
    Ordering ordering = Ordering::kAmd;
    KeptAnalysis* kept = nullptr;

    Factored factor(StageTimes& times, FactorForm form = FactorForm::kSimplicial) const;
};

// Σ on the factor's pattern in A's order, as (data, indices, indptr); the kernel on
// `workers` threads.
py::tuple selectedInverse(const FactorSource& source, unsigned workers);
// Σ at A's own stored positions, in the order of A's arrays.
py::array_t<double> selectedInverseOnPattern(const FactorSource& source, unsigned workers);
py::array_t<double> marginalVariances(const FactorSource& source, unsigned workers);
py::dict timings(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, unsigned workers);
py::tuple factor(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, bool supernodal);

// The module's direct call on [R, S] or [R, S, V]: each a sparse float64 matrix as
// a (rows, cols, indptr, indices, data) tuple, or None for an argument that is not one.
py::tuple takahashi(const py::list& arguments);

}  // namespace pelkrand::python
