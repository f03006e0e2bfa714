// NumPy's arrays as the extension reads and writes them: index and value arrays
// borrowed from the caller, and fresh result arrays filled without the GIL.
#pragma once

#include "selected_inverse.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand::python {

namespace py = pybind11;

// A 1-D C-contiguous index array of int32 or int64, held by the caller.
struct IndexArray {
    const void* data = nullptr;
    std::size_t size = 0;
    bool wide = false;  // int64; else int32
};

// A CSC matrix's arrays, borrowed: valid while the Python call holds them.
struct CscArrays {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    IndexArray indptr;
    IndexArray indices;
    const double* data = nullptr;
    std::size_t dataSize = 0;
};

// Throws std::invalid_argument unless the arrays are 1-D contiguous, of int32 or
// int64 (the same for both index arrays) and float64.
CscArrays cscArrays(std::uint64_t rows, std::uint64_t cols, const py::array& indptr,
                    const py::array& indices, const py::array& data);

// Column starts rise from 0 within the arrays, rows lie in range and strictly
// ascend within each column: what the kernel and CHOLMOD take for granted. Throws
// std::invalid_argument naming the matrix otherwise. Needs no GIL.
void requireWellFormed(const CscArrays& m, const char* name);

// A CscView of well-formed arrays: int64 read in place, int32 widened once.
struct KernelOperand {
    CscView view;
    std::vector<std::uint64_t> jc, ir;  // the widened copies, when needed
};
KernelOperand kernelOperand(const CscArrays& m);

// An uninitialised 1-D NumPy array that owns memory from new[]: filled without the
// GIL. (NumPy's own allocator asks for huge pages, whose compaction can cost more
// than it saves on the page faults of a fresh result.)
template <class T>
py::array_t<T> uninitialised(std::uint64_t size) {
    std::unique_ptr<T[]> memory(new T[size]);
    py::capsule owner(memory.get(), [](void* p) { delete[] static_cast<T*>(p); });
    T* raw = memory.release();  // the capsule owns it now
    return py::array_t<T>({size}, {sizeof(T)}, raw, owner);
}

// Whether a result of entryCount entries takes int64 index arrays: only when int32
// cannot hold them (the layer's choice); SciPy keeps int32 ones as they are.
bool wideIndices(std::uint64_t entryCount);

// An n × n CSC result in NumPy arrays, allocated while the GIL is held and filled
// after it is released, with int64 indices if wideIndices(nnz), else int32.
struct NumpyCsc {
    bool wide = false;
    py::array data, indices, indptr;

    NumpyCsc(std::uint64_t n, std::uint64_t nnz);

    // f(indptr, indices, data) with the index type chosen above; needs no GIL.
    template <class F>
    void fill(F&& f) {
        double* x = static_cast<double*>(data.mutable_data());
        if (wide) {
            f(static_cast<std::int64_t*>(indptr.mutable_data()),
              static_cast<std::int64_t*>(indices.mutable_data()), x);
        } else {
            f(static_cast<std::int32_t*>(indptr.mutable_data()),
              static_cast<std::int32_t*>(indices.mutable_data()), x);
        }
    }

    py::tuple tuple() const { return py::make_tuple(data, indices, indptr); }
};

}  // namespace pelkrand::python
