// Stand-in libmx: an array type of its own behind the host's matrix interface, the
// record of the calls the module makes, and the controls a test host steers it by.
// Everything reached from a module call takes its memory from malloc, never from
// operator new, so that a host counting or failing operator new sees the module's
// allocations alone.
#include "mex.h"
#include "standin_host.h"
#include "standin_internal.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Each pointer here is a separate malloc block owned by the array and released by destroyArray. A
// full array leaves jc and ir null, a logical one leaves pr and pi null, and a real one leaves pi
// null. The three null flags hide a pointer from the module's accessors without changing the
// pointer itself.
struct mxArray_tag {
    bool sparse;
    bool isDouble;  // else logical
    bool complex;
    std::size_t m;
    std::size_t n;
    std::size_t nzmax;
    mwIndex* jc;
    mwIndex* ir;
    double* pr;  // values of a double array (real parts)
    double* pi;
    bool* logicals;
    bool nullIr;
    bool nullJc;
    bool nullPr;
};

namespace standin {
namespace {

// A fixed table needs no allocation while a module call is running. Call number 4097 since the
// last clear is dropped and sets the overflow flag.
constexpr std::size_t kLogCapacity = 4096;
Call callRecord[kLogCapacity];
std::size_t callCount = 0;
bool callRecordOverflow = false;

ErrorMode errorMode = ErrorMode::Throw;
std::jmp_buf* jumpTarget = nullptr;
char lastMessage[256] = "";
bool createSparseFails = false;

// strncpy writes no terminator when the text fills the space it is given, so the last byte is set
// by hand. A 300-character message keeps its first 255 characters.
void copyMessage(char (&to)[256], const char* message) noexcept {
    std::strncpy(to, message, sizeof to - 1);
    to[sizeof to - 1] = '\0';
}

// Zeroed room for count elements; never null, so that an array with no entries
// still hands out its pointers, as the host does.
template <typename T>
T* allocate(std::size_t count) {
    // calloc(0) may return null, which the next line would take for exhausted memory, so one
    // element is requested instead.
    void* memory = std::calloc(count == 0 ? 1 : count, sizeof(T));
    if (memory == nullptr) raiseHostError("Out of memory.");
    return static_cast<T*>(memory);
}

// memcpy must not be given a null pointer even for zero bytes, and an empty vector's data() may be
// null, hence the test.
template <typename T>
T* copyOf(const std::vector<T>& values) {
    T* copy = allocate<T>(values.size());
    if (!values.empty()) std::memcpy(copy, values.data(), values.size() * sizeof(T));
    return copy;
}

// The zeroed block starts with every flag false and every pointer null, so the constructors below
// set just what differs.
mxArray* newArray() {
    return allocate<mxArray>(1);
}

// The size is compared first, so front and back are not read from an empty vector. With n = 2 and
// 3 entries, jc = {0, 1, 3} passes, while {0, 1, 2} fails because its last start is not 3.
void checkSparseShape(std::size_t n, const std::vector<mwIndex>& jc, std::size_t entries) {
    if (jc.size() != n + 1 || jc.front() != 0 || jc.back() != entries)
        throw std::invalid_argument("malformed compressed-sparse-column arrays");
}

// Builds the part double and logical matrices share. The type flag and the values are left to the
// caller, and the shape is checked before anything is allocated.
mxArray* newSparse(std::size_t m, std::size_t n, const std::vector<mwIndex>& jc,
                   const std::vector<mwIndex>& ir) {
    checkSparseShape(n, jc, ir.size());
    mxArray* array = newArray();
    array->sparse = true;
    array->m = m;
    array->n = n;
    array->nzmax = ir.size();
    array->jc = copyOf(jc);
    array->ir = copyOf(ir);
    return array;
}

}  // namespace

void recordCall(const char* function, const mxArray* array) noexcept {
    if (callCount == kLogCapacity) {
        callRecordOverflow = true;
        return;
    }
    callRecord[callCount++] = {function, array};
}

// The message is saved first because neither way out comes back here. longjmp makes the host's
// setjmp return 1 and runs no destructors on the way; with no target set there is nowhere to go,
// so the process aborts.
void raiseHostError(const char* message) {
    copyMessage(lastMessage, message);
    if (errorMode == ErrorMode::LongJump) {
        if (jumpTarget == nullptr) std::abort();
        std::longjmp(*jumpTarget, 1);
    }
    throw HostError(message);
}

// The text is copied into the exception itself, so what() stays valid after a later error
// overwrites lastMessage, and no string is allocated.
HostError::HostError(const char* message) noexcept {
    copyMessage(message_, message);
}

const char* HostError::what() const noexcept {
    return message_;
}

// The target is kept as a pointer, so the jmp_buf and the frame that called setjmp on it must
// still be live when an error is raised.
void setErrorMode(ErrorMode mode, std::jmp_buf* target) {
    errorMode = mode;
    jumpTarget = target;
}

const char* lastErrorMessage() {
    return lastMessage;
}

const char* const kCreateSparseFailure = "Out of memory: cannot create the sparse matrix.";

// Stays in force until switched off. It affects mxCreateSparse alone; the host's own createSparse
// functions ignore it.
void failCreateSparse(bool on) {
    createSparseFails = on;
}

mxArray* createSparse(std::size_t m, std::size_t n, const std::vector<mwIndex>& jc,
                      const std::vector<mwIndex>& ir, const std::vector<double>& pr) {
    // A mistake in the host's own arguments throws a standard exception directly, whatever the
    // error mode, and here before any memory is taken.
    if (pr.size() != ir.size()) throw std::invalid_argument("ir and pr differ in length");
    mxArray* array = newSparse(m, n, jc, ir);
    array->isDouble = true;
    array->pr = copyOf(pr);
    return array;
}

mxArray* createSparseComplex(std::size_t m, std::size_t n, const std::vector<mwIndex>& jc,
                             const std::vector<mwIndex>& ir, const std::vector<double>& pr,
                             const std::vector<double>& pi) {
    if (pi.size() != pr.size()) throw std::invalid_argument("pr and pi differ in length");
    mxArray* array = createSparse(m, n, jc, ir, pr);
    array->complex = true;
    array->pi = copyOf(pi);
    return array;
}

mxArray* createSparseLogical(std::size_t m, std::size_t n, const std::vector<mwIndex>& jc,
                             const std::vector<mwIndex>& ir) {
    // isDouble stays false and pr stays null, which is how mxIsDouble and mxGetPr come to report a
    // logical array.
    mxArray* array = newSparse(m, n, jc, ir);
    array->logicals = allocate<bool>(ir.size());
    // The fresh block holds false throughout, but a stored entry of a logical sparse matrix stands
    // for true.
    for (std::size_t k = 0; k < ir.size(); ++k) array->logicals[k] = true;
    return array;
}

mxArray* createFull(std::size_t m, std::size_t n, const std::vector<double>& values) {
    // For example, a 2 x 3 array needs 6 values.
    if (values.size() != m * n) throw std::invalid_argument("full array needs m * n values");
    mxArray* array = newArray();
    array->isDouble = true;
    array->m = m;
    array->n = n;
    array->nzmax = m * n;
    array->pr = copyOf(values);
    return array;
}

mxArray* createComplexScalar(double re, double im) {
    mxArray* array = createFull(1, 1, {re});
    array->complex = true;
    array->pi = copyOf(std::vector<double>{im});
    return array;
}

// Unset pointers are null, and free ignores null, so one routine serves every kind of array. The
// struct goes last because the other pointers are read from it.
void destroyArray(mxArray* array) {
    if (array == nullptr) return;
    std::free(array->jc);
    std::free(array->ir);
    std::free(array->pr);
    std::free(array->pi);
    std::free(array->logicals);
    std::free(array);
}

// Sets a flag rather than clearing the pointer, so destroyArray can still free the block and
// inspect still sees it.
void forceNull(mxArray* array, Field field) {
    switch (field) {
        case Field::Ir: array->nullIr = true; break;
        case Field::Jc: array->nullJc = true; break;
        case Field::Pr: array->nullPr = true; break;
    }
}

// Reads the fields directly: looking at an array this way adds nothing to the call record and
// disregards the null flags.
Contents inspect(const mxArray* array) {
    return {array->sparse, array->isDouble, array->complex, array->m,  array->n,
            array->nzmax,  array->jc,       array->ir,      array->pr};
}

CallRecord callLog() {
    // A record with dropped calls is refused rather than returned short.
    if (callRecordOverflow) throw std::length_error("call record overflow");
    return {callRecord, callCount};
}

// Both are reset together; with the flag left set, callLog would go on throwing.
void clearCallLog() {
    callCount = 0;
    callRecordOverflow = false;
}

}  // namespace standin

using standin::recordCall;

extern "C" {

bool mxIsSparse(const mxArray* array) {
    recordCall("mxIsSparse", array);
    return array->sparse;
}

bool mxIsComplex(const mxArray* array) {
    recordCall("mxIsComplex", array);
    return array->complex;
}

bool mxIsDouble(const mxArray* array) {
    recordCall("mxIsDouble", array);
    return array->isDouble;
}

bool mxIsEmpty(const mxArray* array) {
    recordCall("mxIsEmpty", array);
    // Goes by the dimensions, not the stored entries: a 3 x 3 sparse matrix with nothing stored is
    // not empty.
    return array->m == 0 || array->n == 0;
}

size_t mxGetNumberOfElements(const mxArray* array) {
    recordCall("mxGetNumberOfElements", array);
    // Counts positions, not stored entries: a 4 x 5 sparse matrix storing 3 entries gives 20.
    return array->m * array->n;
}

size_t mxGetM(const mxArray* array) {
    recordCall("mxGetM", array);
    return array->m;
}

size_t mxGetN(const mxArray* array) {
    recordCall("mxGetN", array);
    return array->n;
}

// Null for a full array, as for an array forced to hand out null.
mwIndex* mxGetIr(const mxArray* array) {
    recordCall("mxGetIr", array);
    return array->nullIr ? nullptr : array->ir;
}

mwIndex* mxGetJc(const mxArray* array) {
    recordCall("mxGetJc", array);
    return array->nullJc ? nullptr : array->jc;
}

// Null for a logical array: it holds no doubles.
double* mxGetPr(const mxArray* array) {
    recordCall("mxGetPr", array);
    return array->nullPr ? nullptr : array->pr;
}

// Room for exactly nzmax entries, so that a sanitizer catches a write past it.
mxArray* mxCreateSparse(mwSize m, mwSize n, mwSize nzmax, mxComplexity complexity) {
    if (standin::createSparseFails) {
        // Recorded before the error is raised, since raiseHostError does not return; the null
        // array marks the failed call.
        recordCall("mxCreateSparse", nullptr);
        standin::raiseHostError(standin::kCreateSparseFailure);
    }
    mxArray* array = standin::newArray();
    array->sparse = true;
    array->isDouble = true;
    array->complex = complexity == mxCOMPLEX;
    array->m = m;
    array->n = n;
    array->nzmax = nzmax;
    // One start per column plus the end, all zero, so the new matrix is a valid one with no
    // entries. For n = 3 that is 4 starts, and for n = 0 still one.
    array->jc = standin::allocate<mwIndex>(n + 1);
    array->ir = standin::allocate<mwIndex>(nzmax);
    array->pr = standin::allocate<double>(nzmax);
    if (array->complex) array->pi = standin::allocate<double>(nzmax);
    // Recorded last, so that the entry carries the new array's pointer.
    recordCall("mxCreateSparse", array);
    return array;
}

}  // extern "C"
