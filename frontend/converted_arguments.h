// The arguments of a host that converts its matrices before the module's direct
// call (Python, R): each a sparse double matrix in CSC, its indices read in place
// when 64 bits wide and widened once otherwise, or nothing for an argument that
// is not one. A host's Args class derives from it and adds createSparse and fail.
#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace pelkrand::gateway {

class ConvertedArguments {
public:
    using Index = std::uint64_t;

    // A cols-column matrix with well-formed arrays: cols + 1 column starts, each
    // column's rows within the arrays.
    template <class HostIndex>
    void addSparse(std::uint64_t rows, std::uint64_t cols, const HostIndex* colStarts, const HostIndex* rowIndices,
                   const double* values) {
        static_assert(std::is_integral_v<HostIndex>, "integer indices");
        Operand& o = operands_.emplace_back().emplace();
        o.rows = rows;
        o.cols = cols;
        o.values = values;
        if constexpr (sizeof(HostIndex) == sizeof(std::uint64_t)) {
            // The unsigned type of an index reads the same object (every valid index is
            // nonnegative).
            o.colStarts = reinterpret_cast<const std::uint64_t*>(colStarts);
            o.rowIndices = reinterpret_cast<const std::uint64_t*>(rowIndices);
        } else {
            o.widened = true;
            o.widenedStarts.assign(colStarts, colStarts + cols + 1);
            o.widenedRows.assign(rowIndices, rowIndices + colStarts[cols]);
        }
    }
    void addOther() { operands_.emplace_back(); }

    int inputs() const { return static_cast<int>(operands_.size()); }
    int outputs() const { return 1; }
    bool isSparse(int i) const { return operands_[i].has_value(); }
    bool isComplex(int) const { return false; }
    bool isDouble(int i) const { return isSparse(i); }
    bool isEmpty(int i) const { return rows(i) == 0 || columns(i) == 0; }
    std::uint64_t rows(int i) const { return operands_[i]->rows; }
    std::uint64_t columns(int i) const { return operands_[i]->cols; }
    std::uint64_t elements(int i) const { return rows(i) * columns(i); }
    // Never null: a matrix with no stored entry has arrays too, of which the call
    // reads none.
    const std::uint64_t* colStarts(int i) const {
        const Operand& o = *operands_[i];
        return o.widened ? o.widenedStarts.data() : o.colStarts;
    }
    const std::uint64_t* rowIndices(int i) const {
        const Operand& o = *operands_[i];
        return stored(o.widened ? o.widenedRows.data() : o.rowIndices);
    }
    const double* values(int i) const { return stored(operands_[i]->values); }
    // No V is passed as no third argument.
    bool thirdMayBePlaceholder() const { return false; }

private:
    template <class T>
    static const T* stored(const T* array) {
        static const T none{};
        return array != nullptr ? array : &none;
    }

    struct Operand {
        std::uint64_t rows = 0, cols = 0;
        const std::uint64_t* colStarts = nullptr;
        const std::uint64_t* rowIndices = nullptr;
        const double* values = nullptr;
        bool widened = false;
        std::vector<std::uint64_t> widenedStarts, widenedRows;
    };
    std::vector<std::optional<Operand>> operands_;
};

}  // namespace pelkrand::gateway
