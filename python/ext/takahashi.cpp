// pelkrand._core.takahashi: the module's direct call on the caller's R, S and V,
// with its checks and messages, its result written into NumPy arrays.
#include "converted_arguments.h"
#include "direct_call.h"
#include "entry_points.h"
#include "numpy_arrays.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace pelkrand::python {
namespace {

// The call's arguments as Python passed them. The result goes into NumPy arrays
// made with the GIL held; int32 ones take the kernel's rows through a buffer.
class PythonArgs : public gateway::ConvertedArguments {
public:
    // Gives the kernel 64-bit index storage whichever width the result has: a wide result is
    // written straight into its NumPy arrays, a narrow one into buffers that narrowIndices() must
    // copy across before result() is read.
    gateway::SparseStorage<std::uint64_t> createSparse(std::uint64_t n, std::uint64_t entries) {
        {
            // takahashi() runs the direct call with the GIL released, so it is taken back here,
            // for the allocation alone.
            py::gil_scoped_acquire gil;
            result_.emplace(n, entries);
        }
        double* values = static_cast<double*>(result_->data.mutable_data());
        if (result_->wide) {
            // int64 and uint64 have the same size, and C++ lets the signed type be accessed
            // through its unsigned counterpart, so no copy is needed.
            return {static_cast<std::uint64_t*>(result_->indptr.mutable_data()),
                    static_cast<std::uint64_t*>(result_->indices.mutable_data()), values};
        }
        colStarts_.reset(new std::uint64_t[n + 1]);
        rows_.reset(new std::uint64_t[entries]);
        n_ = n;
        entries_ = entries;
        return {colStarts_.get(), rows_.get(), values};
    }

    [[noreturn]] void fail(const char* message) const { throw InversionError(message); }

    // The result's arrays; needs no GIL.
    void narrowIndices() {
        // Wide arrays already hold the kernel's indices, and no buffers were made.
        if (result_->wide) return;
        auto* indptr = static_cast<std::int32_t*>(result_->indptr.mutable_data());
        auto* indices = static_cast<std::int32_t*>(result_->indices.mutable_data());
        // Runs to j == n_ because n columns have n + 1 starts: 3 columns give 4, the last being
        // the end of column 2.
        for (std::uint64_t j = 0; j <= n_; ++j) indptr[j] = static_cast<std::int32_t>(colStarts_[j]);
        for (std::uint64_t k = 0; k < entries_; ++k) indices[k] = static_cast<std::int32_t>(rows_[k]);
        colStarts_.reset();
        rows_.reset();
    }

    py::tuple result() const { return result_->tuple(); }

private:
    // Empty until createSparse() knows the sizes; narrowIndices() and result() dereference it
    // unchecked, so they must come after.
    std::optional<NumpyCsc> result_;
    std::unique_ptr<std::uint64_t[]> colStarts_, rows_;
    std::uint64_t n_ = 0, entries_ = 0;
};

// Indexed by argument position; the limit of three arguments in takahashi() keeps the index in
// range.
const char* const kNames[] = {"R-matrix", "S-matrix", "V-matrix"};

}  // namespace

py::tuple takahashi(const py::list& arguments) {
    if (arguments.size() < 2 || arguments.size() > 3) throw std::invalid_argument("takahashi takes R, S and V");
    std::vector<std::optional<CscArrays>> arrays;
    for (const py::handle a : arguments) {
        if (a.is_none()) {
            // An empty entry keeps the later operands at their own positions, and so under their
            // own names.
            arrays.emplace_back();
            continue;
        }
        const auto t = a.cast<py::tuple>();
        if (t.size() != 5) throw std::invalid_argument("a CSC operand is (rows, cols, indptr, indices, data)");
        arrays.emplace_back(cscArrays(t[0].cast<std::uint64_t>(), t[1].cast<std::uint64_t>(),
                                      t[2].cast<py::array>(), t[3].cast<py::array>(), t[4].cast<py::array>()));
    }
    // Declared outside the released scope, so that its NumPy arrays are destroyed with the GIL
    // held, also when an exception unwinds the call.
    PythonArgs args;
    {
        py::gil_scoped_release release;
        for (std::size_t i = 0; i < arrays.size(); ++i) {
            if (!arrays[i]) {
                args.addOther();
                continue;
            }
            const CscArrays& m = *arrays[i];
            // Checked before addSparse() reads the arrays; the first malformed operand in argument
            // order is the one reported.
            requireWellFormed(m, kNames[i]);
            if (m.indptr.wide) {
                args.addSparse(m.rows, m.cols, static_cast<const std::int64_t*>(m.indptr.data),
                               static_cast<const std::int64_t*>(m.indices.data), m.data);
            } else {
                args.addSparse(m.rows, m.cols, static_cast<const std::int32_t*>(m.indptr.data),
                               static_cast<const std::int32_t*>(m.indices.data), m.data);
            }
        }
        gateway::directCall(args);
        args.narrowIndices();
    }
    return args.result();
}

}  // namespace pelkrand::python
