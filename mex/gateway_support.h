// What the two gateways share: the export of their entry point, the host's sparse
// indices as the unsigned 64-bit indices of the kernel and the layer, and the test
// of a matrix argument.
#pragma once

#include "mex.h"

#include <cstdint>
#include <type_traits>

// The module's one export, the entry point the host looks up by name: marked for
// export from the DLL on Windows, of default visibility elsewhere (the builds hide
// every other symbol).
#if defined(_WIN32)
#define PELKRAND_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define PELKRAND_EXPORT __attribute__((visibility("default")))
#else
#define PELKRAND_EXPORT
#endif

// The host's indices are 64-bit, signed in some hosts and unsigned in others; the
// kernel and the layer read them as unsigned, which is the same object for every
// valid index.
using HostIndex = std::make_unsigned_t<mwIndex>;
static_assert(std::is_same_v<HostIndex, std::uint64_t>, "64-bit sparse indices are required");

// mxIsSparse, then not mxIsComplex, then mxIsDouble, then not mxIsEmpty: the first
// test that fails answers, and the later queries are not made.
inline bool mxIsRealSparseDouble(const mxArray* array) {
    return mxIsSparse(array) && !mxIsComplex(array) && mxIsDouble(array) && !mxIsEmpty(array);
}
