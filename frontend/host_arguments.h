// What the module's calls ask of a host's arguments, for any host. A host binds a
// call through an Args class that answers for argument i:
//   inputs(), outputs()                          the counts the host was called with
//   isSparse(i), isComplex(i), isDouble(i), isEmpty(i), rows(i), columns(i), elements(i)
//   colStarts(i), rowIndices(i), values(i)       its storage, null when the host has none
//   createSparse(n, entries)                     the n × n result, returning its
//                                                column starts, rows and values
//   fail(message)                                raises the host's error; does not return
// Args::Index is the host's sparse index, 64 bits wide. Each query is made only
// when the call needs its answer, in the order the call checks its arguments.
#pragma once

#include <cstdint>

namespace pelkrand::gateway {

// The result's arrays as the host created them.
template <class Index>
struct SparseStorage {
    Index* colStarts;
    Index* rows;
    double* values;
};

// A sparse real double matrix that is not empty: the first test that fails
// answers, and the later queries are not made.
template <class Args>
bool isRealSparseDouble(const Args& args, int i) {
    return args.isSparse(i) && !args.isComplex(i) && args.isDouble(i) && !args.isEmpty(i);
}

// A full real double row or column, 1 × 1 included; [] (0 × 0) is neither.
template <class Args>
bool isRealDoubleVector(const Args& args, int i) {
    return !args.isSparse(i) && !args.isComplex(i) && args.isDouble(i) &&
           (args.rows(i) == 1 || args.columns(i) == 1);
}

// The host's indices are 64-bit, signed in some hosts and unsigned in others; the
// layer and the kernel read them as unsigned, which is the same object for every
// valid index.
template <class Index>
const std::uint64_t* unsignedIndices(const Index* indices) {
    static_assert(sizeof(Index) == sizeof(std::uint64_t), "64-bit sparse indices are required");
    return reinterpret_cast<const std::uint64_t*>(indices);
}

template <class Index>
std::uint64_t* unsignedIndices(Index* indices) {
    static_assert(sizeof(Index) == sizeof(std::uint64_t), "64-bit sparse indices are required");
    return reinterpret_cast<std::uint64_t*>(indices);
}

}  // namespace pelkrand::gateway
