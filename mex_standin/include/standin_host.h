// Control of the stand-in libmx and libmex, for a test host only: build argument
// arrays, read results without touching the call record, choose how an error ends
// the call, and make the platform fail on demand. The module never includes this.
#pragma once

#include "mex.h"

#include <csetjmp>
#include <cstddef>
#include <exception>
#include <vector>

namespace standin {

// The host's error, raised by mexErrMsgTxt and by a failing mxCreateSparse when the
// host unwinds (as Octave does, whose errors derive from std::exception too). Holds
// its text inline, so raising it allocates nothing through operator new.
class STANDIN_MX_API HostError : public std::exception {
public:
    explicit HostError(const char* message) noexcept;
    const char* what() const noexcept override;

private:
    char message_[256];
};

// How an error ends the module's call: by throwing HostError, or by longjmp to a
// buffer set by the host, as a C host may.
enum class ErrorMode { Throw, LongJump };

// target is used in LongJump mode and must stay valid while a call runs.
STANDIN_MX_API void setErrorMode(ErrorMode mode, std::jmp_buf* target = nullptr);

// Text of the last error raised, in static storage; empty before the first.
STANDIN_MX_API const char* lastErrorMessage();

// The message with which a failing mxCreateSparse ends the call.
extern STANDIN_MX_API const char* const kCreateSparseFailure;

// When on, mxCreateSparse raises the host error instead of creating an array.
STANDIN_MX_API void failCreateSparse(bool on);

// Argument arrays. Each copies its data; each must be released with destroyArray.
// jc holds n + 1 column starts, ir and pr (and pi) jc[n] entries.
STANDIN_MX_API mxArray* createSparse(std::size_t m, std::size_t n,
                                     const std::vector<mwIndex>& jc,
                                     const std::vector<mwIndex>& ir,
                                     const std::vector<double>& pr);
STANDIN_MX_API mxArray* createSparseComplex(std::size_t m, std::size_t n,
                                            const std::vector<mwIndex>& jc,
                                            const std::vector<mwIndex>& ir,
                                            const std::vector<double>& pr,
                                            const std::vector<double>& pi);
STANDIN_MX_API mxArray* createSparseLogical(std::size_t m, std::size_t n,
                                            const std::vector<mwIndex>& jc,
                                            const std::vector<mwIndex>& ir);
// Column-major values, m · n of them.
STANDIN_MX_API mxArray* createFull(std::size_t m, std::size_t n, const std::vector<double>& values);
STANDIN_MX_API mxArray* createComplexScalar(double re, double im);
STANDIN_MX_API void destroyArray(mxArray* array);

// Makes mxGetIr, mxGetJc or mxGetPr of this array return null from now on.
enum class Field { Ir, Jc, Pr };
STANDIN_MX_API void forceNull(mxArray* array, Field field);

// An array's storage as it is, read without entering the call record.
struct Contents {
    bool sparse;
    bool isDouble;
    bool complex;
    std::size_t m;
    std::size_t n;
    std::size_t nzmax;  // room of ir and pr; for an array from mxCreateSparse, as requested
    const mwIndex* jc;  // null for a full array
    const mwIndex* ir;
    const double* pr;
};
STANDIN_MX_API Contents inspect(const mxArray* array);

// The record of platform calls made by the module: each entry names the function
// (a string literal) and the array it was asked about, or the array that
// mxCreateSparse made; null for mexErrMsgTxt.
struct Call {
    const char* function;
    const mxArray* array;
};
// The record in the library's own storage, valid until the module's next call or
// clearCallLog: nothing allocated on one side of the library's boundary is freed
// on the other, as Windows requires of DLLs with a C++ runtime each.
struct CallRecord {
    const Call* calls;
    std::size_t count;
};
STANDIN_MX_API CallRecord callLog();
STANDIN_MX_API void clearCallLog();

}  // namespace standin
