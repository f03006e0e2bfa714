// PelkrandOrderedOct: PelkrandOrdered for GNU Octave as an .oct function, the MEX
// gateway's call, checks and messages ("PelkrandOrdered: " before each, as Octave
// reports the MEX module's), on Octave's own sparse matrices. The factor and S are
// read where Octave holds them, and Σ is written straight into the SparseMatrix that
// is returned: no copy in or out, which a MEX module in Octave pays on both sides.
#include "ordered_call.h"

#include <octave/oct.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace {

// An array as Sparse's allocator makes one, freed unless released: Sparse takes
// arrays from std::allocator and gives them back to it, by the lengths it is told
// (the result holds at least its n diagonal entries, so none is empty).
template <class T>
class Unwritten {
public:
    explicit Unwritten(octave_idx_type length)
        : length_(static_cast<std::size_t>(length)), data_(std::allocator<T>().allocate(length_)) {}
    ~Unwritten() {
        if (data_) std::allocator<T>().deallocate(data_, length_);
    }
    Unwritten(const Unwritten&) = delete;
    Unwritten& operator=(const Unwritten&) = delete;

    T* get() const { return data_; }
    void release() { data_ = nullptr; }

private:
    std::size_t length_;
    T* data_;
};

class OctaveArgs {
public:
    using Index = octave_idx_type;

    OctaveArgs(const octave_value_list& args, int nargout) : args_(args), nargout_(nargout) {}

    int inputs() const { return static_cast<int>(args_.length()); }
    int outputs() const { return nargout_; }
    bool isSparse(int i) const { return args_(i).issparse(); }
    bool isComplex(int i) const { return args_(i).iscomplex(); }
    bool isDouble(int i) const { return args_(i).is_double_type(); }
    bool isEmpty(int i) const { return args_(i).isempty(); }
    std::uint64_t rows(int i) const { return static_cast<std::uint64_t>(args_(i).rows()); }
    std::uint64_t columns(int i) const { return static_cast<std::uint64_t>(args_(i).columns()); }
    std::uint64_t elements(int i) const { return static_cast<std::uint64_t>(args_(i).numel()); }
    // Only after the argument has passed as a sparse real double matrix; const, so
    // that Octave's shared storage is read and not copied.
    const octave_idx_type* colStarts(int i) const { return sparse(i).cidx(); }
    const octave_idx_type* rowIndices(int i) const { return sparse(i).ridx(); }
    // Of L, or of a full real double argument (q, the thread count).
    const double* values(int i) const {
        if (i == 0) return sparse(0).data();
        std::optional<NDArray>& held = full_[i];
        if (!held) held = args_(i).array_value();
        return static_cast<const NDArray&>(*held).data();
    }

    // The arrays are handed to the SparseMatrix, which frees them, and left
    // unwritten here: the layer writes every element (Octave's own constructor
    // would write zeros first).
    pelkrand::gateway::SparseStorage<octave_idx_type> createSparse(std::uint64_t n, std::uint64_t entries) {
        const auto size = static_cast<octave_idx_type>(n);
        const auto count = static_cast<octave_idx_type>(entries);
        Unwritten<double> values(count);
        Unwritten<octave_idx_type> rows(count), colStarts(size + 1);
        const Sparse<double> owner(dim_vector(size, size), count, values.get(), rows.get(), colStarts.get());
        values.release();  // the SparseMatrix's now
        rows.release();
        colStarts.release();
        result_ = SparseMatrix(owner);
        return {result_.xcidx(), result_.xridx(), result_.xdata()};
    }

    [[noreturn]] void fail(const char* message) const { error("PelkrandOrdered: %s", message); }

    octave_value result() const { return octave_value(result_); }

private:
    const SparseMatrix& sparse(int i) const {
        std::optional<SparseMatrix>& held = i == 0 ? factor_ : pattern_;
        if (!held) held = args_(i).sparse_matrix_value();
        return *held;
    }

    const octave_value_list& args_;
    int nargout_;
    // What the queries have converted, kept for the call.
    mutable std::optional<SparseMatrix> factor_, pattern_;
    mutable std::optional<NDArray> full_[4];  // by argument
    SparseMatrix result_;
};

}  // namespace

DEFUN_DLD(PelkrandOrderedOct, args, nargout,
          "Z = PelkrandOrderedOct(L, q [, S] [, threads])\n\n"
          "PelkrandOrdered's call, arguments, bits and messages, on Octave's own sparse\n"
          "matrices, with no copy of L or of Z between Octave and the module.\n"
          "selectedInverse and marginalVariances call it in Octave when it lies on the\n"
          "path. See help PelkrandOrdered.\n") {
    OctaveArgs host(args, nargout);
    pelkrand::gateway::orderedCall(host);
    return host.result();
}
