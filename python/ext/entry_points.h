// The functions of pelkrand._core, as bindings.cpp exposes them.
#pragma once

#include "cholmod_factor.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace pelkrand::python {

namespace py = pybind11;

// Where a call's factor comes from: A's arrays (canonical CSC, or CSR read as its
// transpose, float64) with an ordering, or with a kept analysis of A's pattern.
struct FactorSource {
    const CscArrays& A;
    Ordering ordering = Ordering::kAmd;
    const SymbolicAnalysis* analysis = nullptr;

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

// R, S and V (or None) as (rows, cols, indptr, indices, data) tuples.
py::tuple takahashi(const py::tuple& r, const py::tuple& s, const py::object& v);

}  // namespace pelkrand::python
