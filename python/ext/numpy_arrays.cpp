// NumPy's arrays checked, borrowed and made.
#include "numpy_arrays.h"

#include "factor_inverse.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>

// NumPy's int64 index arrays are read in place as the kernel's uint64 indices.
// C++ lets an object be read through the unsigned type corresponding to its own
// ([basic.lval]), and a nonnegative value has the same representation in both
// ([basic.fundamental]); every index read this way is checked nonnegative first.
static_assert(std::is_same_v<std::make_unsigned_t<std::int64_t>, std::uint64_t>);

namespace pelkrand::python {
namespace {

bool isVector(const py::array& a) {
    // A strided view such as a[::2] fails the flag test and is refused by the callers, not copied,
    // because later code walks the raw pointer one element at a time.
    return a.ndim() == 1 && (a.flags() & py::array::c_style) != 0;
}

// The result borrows the array's memory without holding a reference, so the NumPy array must
// outlive it. Other dtypes, unsigned ones included, end in the throw.
IndexArray indexArray(const py::array& a) {
    if (isVector(a)) {
        if (py::isinstance<py::array_t<std::int64_t>>(a))
            return {a.data(), static_cast<std::size_t>(a.size()), true};
        if (py::isinstance<py::array_t<std::int32_t>>(a))
            return {a.data(), static_cast<std::size_t>(a.size()), false};
    }
    throw std::invalid_argument("index arrays must be 1-D contiguous int32 or int64");
}

template <class Index>
bool wellFormed(const CscArrays& m, const Index* jc, const Index* ir) {
    // The length is tested first, so that jc[0] and each later jc[j + 1] are inside the array.
    if (m.indptr.size != m.cols + 1 || jc[0] != 0) return false;
    // The two arrays may be longer than the last column start, and the shorter one sets the bound.
    const std::uint64_t limit = std::min<std::uint64_t>(m.indices.size, m.dataSize);
    for (std::uint64_t j = 0; j < m.cols; ++j) {
        const Index lo = jc[j], hi = jc[j + 1];
        // Starting from 0 and never falling keeps lo nonnegative, so a negative hi fails hi < lo
        // before the cast. This must precede the inner loop, which reads ir up to hi.
        if (hi < lo || static_cast<std::uint64_t>(hi) > limit) return false;
        for (Index p = lo; p < hi; ++p) {
            if (ir[p] < 0 || static_cast<std::uint64_t>(ir[p]) >= m.rows) return false;
            // Equal neighbours fail too: rows 2, 5, 5 are refused at the second 5. The p > lo test
            // keeps a column's first row from being compared with the previous column's last.
            if (p > lo && ir[p] <= ir[p - 1]) return false;
        }
    }
    return true;
}

}  // namespace

// Checks only shape and dtype; lengths and index values are left to requireWellFormed.
CscArrays cscArrays(std::uint64_t rows, std::uint64_t cols, const py::array& indptr,
                    const py::array& indices, const py::array& data) {
    if (!isVector(data) || !py::isinstance<py::array_t<double>>(data))
        throw std::invalid_argument("values must be a 1-D contiguous float64 array");
    CscArrays m;
    m.rows = rows;
    m.cols = cols;
    m.indptr = indexArray(indptr);
    m.indices = indexArray(indices);
    // Later casts pick the type of both arrays from indptr.wide alone, so a mixed pair would be
    // misread.
    if (m.indptr.wide != m.indices.wide)
        throw std::invalid_argument("indptr and indices must have the same dtype");
    m.data = static_cast<const double*>(data.data());
    m.dataSize = static_cast<std::size_t>(data.size());
    return m;
}

void requireWellFormed(const CscArrays& m, const char* name) {
    const bool ok = m.indptr.wide
        ? wellFormed(m, static_cast<const std::int64_t*>(m.indptr.data),
                     static_cast<const std::int64_t*>(m.indices.data))
        : wellFormed(m, static_cast<const std::int32_t*>(m.indptr.data),
                     static_cast<const std::int32_t*>(m.indices.data));
    if (!ok) {
        throw std::invalid_argument(
            std::string(name) +
            ": malformed sparse arrays (indptr must rise from 0 within the arrays, "
            "row indices lie in range and strictly ascend in each column)");
    }
}

// Expects arrays that passed requireWellFormed, since it reads jc[m.cols] and reinterprets signed
// indices without checking.
KernelOperand kernelOperand(const CscArrays& m) {
    KernelOperand out;
    out.view.rows = m.rows;
    out.view.cols = m.cols;
    out.view.pr = m.data;
    if (m.indptr.wide) {
        out.view.jc = static_cast<const std::uint64_t*>(m.indptr.data);
        out.view.ir = static_cast<const std::uint64_t*>(m.indices.data);
    } else {
        const auto* jc = static_cast<const std::int32_t*>(m.indptr.data);
        const auto* ir = static_cast<const std::int32_t*>(m.indices.data);
        out.jc.assign(jc, jc + m.cols + 1);
        // Copies just the entries in use: with starts 0, 2, 2, 5 for three columns, five rows are
        // copied.
        out.ir.assign(ir, ir + jc[m.cols]);
        // Set after both assigns, which may reallocate. Moving the operand keeps these pointers
        // good, but a copy's view would still point into the original's vectors.
        out.view.jc = out.jc.data();
        out.view.ir = out.ir.data();
    }
    return out;
}

bool wideIndices(std::uint64_t entryCount) {
    return resultIndexWidth(entryCount) == IndexWidth::k64;
}

// Creates Python objects, so the caller must hold the GIL; the contents are indeterminate until
// fill has run.
NumpyCsc::NumpyCsc(std::uint64_t n, std::uint64_t nnz)
    : wide(wideIndices(nnz)), data(uninitialised<double>(nnz)) {
    if (wide) {
        indices = uninitialised<std::int64_t>(nnz);
        indptr = uninitialised<std::int64_t>(n + 1);
    } else {
        indices = uninitialised<std::int32_t>(nnz);
        indptr = uninitialised<std::int32_t>(n + 1);
    }
}

}  // namespace pelkrand::python
