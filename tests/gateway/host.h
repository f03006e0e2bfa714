// Test host for the built Pelkrand.mexa64: loads it with dlopen, builds argument
// arrays on the stand-in libmx, and calls mexFunction the way MATLAB does. It
// records how each call ended, the platform calls made, how many operator new
// allocations the call left behind and the most bytes it held at once; it can make
// the k-th allocation of a call fail, or any allocation past a byte limit.
#pragma once

#include "support/csc_fixture.h"
#include "standin_host.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct ArrayDeleter {
    void operator()(mxArray* array) const { standin::destroyArray(array); }
};
using Array = std::unique_ptr<mxArray, ArrayDeleter>;

using pelkrand::test::CscMatrix;
using pelkrand::test::Triplet;

Array sparse(const CscMatrix& m);
Array sparse(std::uint64_t rows, std::uint64_t cols, std::vector<Triplet> entries);
Array sparse(std::uint64_t n, std::vector<Triplet> entries);
// m's pattern as a complex matrix (imaginary parts 1.0), or as a logical one.
Array sparseComplex(const CscMatrix& m);
Array sparseLogical(const CscMatrix& m);
// A sparse matrix whose accessor for field hands out null.
Array withNull(const CscMatrix& m, standin::Field field);
Array full(std::size_t m, std::size_t n, std::vector<double> columnMajor);
Array scalar(double value);

// How a call to mexFunction ended.
enum class Ending {
    Returned,
    HostError,       // mexErrMsgTxt or the platform raised the host's error
    BadAlloc,        // exactly std::bad_alloc left mexFunction
    OtherException,  // anything else left mexFunction: a fault
};
const char* nameOf(Ending ending);

// Makes allocation number `index` (0-based, counting operator new calls from the
// start of mexFunction) throw `kind` instead of allocating.
struct AllocationFault {
    enum class Kind { BadAlloc, LengthError, RuntimeError };
    Kind kind;
    long index;
};

// No limit on the bytes a call may hold.
constexpr std::size_t kNoByteLimit = std::numeric_limits<std::size_t>::max();

struct Outcome {
    Ending ending = Ending::Returned;
    std::string message;  // the host error's text
    Array result;         // plhs[0] as the call left it
    std::vector<standin::Call> calls;
    long leftAllocated = 0;   // operator new allocations not released by the call
    // The most bytes of operator new allocations the call held at once, each block
    // counted at the allocator's usable size (a few bytes over the request at most).
    std::size_t peakBytes = 0;
    std::size_t refusedBytes = 0;  // the request the byte limit failed first; 0 if none
    bool exceptionLeftHandled = false;  // a jump out of a catch handler left its exception
    bool faultFired = false;  // the requested allocation fault happened
};

using MexFunction = void (*)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Calls the module's mexFunction with nlhs and the given argument handles. prhs
// holds exactly args.size() slots and plhs max(nlhs, 1), each followed by an
// unreadable page, so that reading past the last slot ends the test at once. An
// allocation that would take the bytes the call holds past byteLimit fails with
// std::bad_alloc, as on a machine with only that much memory free.
Outcome call(int nlhs, const std::vector<const mxArray*>& args,
             standin::ErrorMode mode = standin::ErrorMode::Throw,
             const AllocationFault* fault = nullptr, std::size_t byteLimit = kNoByteLimit);

// The same for any entry point of that form.
Outcome callEntry(MexFunction entry, int nlhs, const std::vector<const mxArray*>& args,
                  standin::ErrorMode mode, const AllocationFault* fault,
                  std::size_t byteLimit = kNoByteLimit);

// The calls as "function(name)" strings, naming each array by `names`; the array
// that mxCreateSparse returned is "Z", any other unnamed array "?".
std::vector<std::string> describeCalls(const Outcome& outcome,
                                       const std::map<const mxArray*, std::string>& names);

// "" when the array is a well-formed n × n real sparse matrix whose room is exactly
// its entry count, column starts valid, rows ascending, and which is symmetric bit
// for bit; otherwise the first fault found.
std::string symmetricSparseFault(const mxArray* array);

// The stored entries of a sparse array, column by column.
std::vector<Triplet> entriesOf(const mxArray* array);

// "" when both arrays hold the same dimensions, positions and value bit patterns.
std::string bitDifference(const mxArray* a, const mxArray* b);

}  // namespace host
