// The functions of pelkrand._core, as bindings.cpp exposes them.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>

namespace pelkrand::python {

namespace py = pybind11;

// A given as canonical CSC (or CSR, read as its transpose) float64 arrays; the
// kernel on `workers` threads.
py::tuple selectedInverse(std::uint64_t n, const py::array& indptr, const py::array& indices,
                          const py::array& data, const std::string& ordering, unsigned workers);
// Σ at A's own stored positions, in the order of A's arrays.
py::array_t<double> selectedInverseOnPattern(std::uint64_t n, const py::array& indptr,
                                             const py::array& indices, const py::array& data,
                                             const std::string& ordering, unsigned workers);
py::array_t<double> marginalVariances(std::uint64_t n, const py::array& indptr,
                                      const py::array& indices, const py::array& data,
                                      const std::string& ordering, unsigned workers);
py::dict timings(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, unsigned workers);
py::tuple factor(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, bool supernodal);

// R, S and V (or None) as (rows, cols, indptr, indices, data) tuples.
py::tuple takahashi(const py::tuple& r, const py::tuple& s, const py::object& v);

}  // namespace pelkrand::python
