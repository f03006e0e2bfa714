// The test host: module loading, the call as MATLAB makes it, and the replaced
// global operator new through which the module's allocations are counted and failed.
#include "host.h"
#include "host_platform.h"

#include <atomic>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <typeinfo>

// The module's operator new and delete bind to these definitions of the
// executable, as a module's do inside any host. The stand-in libraries take their
// memory from malloc, so that during a call only the module allocates here.
namespace {

std::atomic<long> liveAllocations{0};

// Bytes held through operator new, each block at its usable size so that a delete
// without a size releases exactly what its new counted; the most held since the
// current call began, and the most it may hold.
struct ByteLedger {
    std::size_t live = 0;
    std::size_t peak = 0;
    std::size_t limit = host::kNoByteLimit;
    std::size_t refused = 0;
} ledger;

// Held by operator new and delete: a module's worker threads allocate and free
// too. Recursive, since an injected fault's exception allocates its text.
std::recursive_mutex ledgerLock;

struct Injection {
    bool armed = false;
    long remaining = 0;
    host::AllocationFault::Kind kind = host::AllocationFault::Kind::BadAlloc;
    bool fired = false;
} injection;

[[noreturn]] void injectFault(host::AllocationFault::Kind kind) {
    injection.armed = false;  // the exceptions below may allocate their text
    injection.fired = true;
    switch (kind) {
        case host::AllocationFault::Kind::LengthError: throw std::length_error("injected");
        case host::AllocationFault::Kind::RuntimeError: throw std::runtime_error("injected");
        case host::AllocationFault::Kind::BadAlloc: break;
    }
    throw std::bad_alloc();
}

[[noreturn]] void refuse(std::size_t size) {
    if (ledger.refused == 0) ledger.refused = size;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
    const std::lock_guard<std::recursive_mutex> hold(ledgerLock);
    if (injection.armed && injection.remaining-- == 0) injectFault(injection.kind);
    if (size == 0) size = 1;
    // Checked before malloc is asked, so that a request of gigabytes costs nothing,
    // and again at the size malloc gave.
    if (size > ledger.limit - ledger.live) refuse(size);
    void* memory = std::malloc(size);
    if (memory == nullptr) throw std::bad_alloc();
    const std::size_t held = host::platform::heldSize(memory);
    if (held > ledger.limit - ledger.live) {
        std::free(memory);
        refuse(size);
    }
    liveAllocations.fetch_add(1, std::memory_order_relaxed);
    ledger.live += held;
    if (ledger.live > ledger.peak) ledger.peak = ledger.live;
    return memory;
}

void* operator new[](std::size_t size) {
    return ::operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return ::operator new(size, std::nothrow);
}

void operator delete(void* memory) noexcept {
    if (memory == nullptr) return;
    const std::lock_guard<std::recursive_mutex> hold(ledgerLock);
    liveAllocations.fetch_sub(1, std::memory_order_relaxed);
    ledger.live -= host::platform::heldSize(memory);
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    ::operator delete(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    ::operator delete(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    ::operator delete(memory);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    ::operator delete(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    ::operator delete(memory);
}

namespace host {
namespace {

// Loads the module and makes one call that the kernel refuses by an exception: a
// module's C++ runtime may keep memory for good from its first exception on (its
// thread's exception state, on Windows), and no measured call must be charged
// with that.
MexFunction loadModule() {
    const auto entry =
        reinterpret_cast<MexFunction>(platform::loadEntry(PELKRAND_MODULE_PATH, "mexFunction"));
    const Array notTriangular = sparse(2, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    const std::vector<const mxArray*> args(2, notTriangular.get());
    const Outcome out = callEntry(entry, 1, args, standin::ErrorMode::Throw, nullptr);
    if (out.ending != Ending::HostError) throw std::runtime_error("the first call was not refused");
    return entry;
}

MexFunction mexFunction() {
    static const MexFunction entry = loadModule();  // loaded once, never unloaded
    return entry;
}

// count slots at the very end of a readable page, the next page unreadable.
template <typename T>
class GuardedSlots {
public:
    explicit GuardedSlots(std::size_t count) : pages_(platform::mapGuardedPages()) {
        if (count * sizeof(T) > pages_.pageSize) {
            platform::unmapGuardedPages(pages_);
            throw std::invalid_argument("too many slots");
        }
        slots_ = reinterpret_cast<T*>(pages_.base + pages_.pageSize) - count;
    }
    ~GuardedSlots() { platform::unmapGuardedPages(pages_); }
    GuardedSlots(const GuardedSlots&) = delete;
    GuardedSlots& operator=(const GuardedSlots&) = delete;

    T* data() { return slots_; }

private:
    platform::GuardedPages pages_;
    T* slots_ = nullptr;
};

std::jmp_buf jumpTarget;

// true when mexFunction returned, false when the host error jumped back here. Only
// trivial locals, so the jump skips no destructor of this frame.
bool invokeJumping(MexFunction entry, int nlhs, mxArray** plhs, int nrhs,
                   const mxArray** prhs) {
    standin::setErrorMode(standin::ErrorMode::LongJump, &jumpTarget);
    if (setjmp(jumpTarget) != 0) return false;
    entry(nlhs, plhs, nrhs, prhs);
    return true;
}

}  // namespace

Array sparse(const CscMatrix& m) {
    return Array(standin::createSparse(m.rows, m.cols, m.jc, m.ir, m.pr));
}

Array sparse(std::uint64_t rows, std::uint64_t cols, std::vector<Triplet> entries) {
    return sparse(pelkrand::test::cscFromTriplets(rows, cols, std::move(entries)));
}

Array sparse(std::uint64_t n, std::vector<Triplet> entries) {
    return sparse(n, n, std::move(entries));
}

Array sparseComplex(const CscMatrix& m) {
    const std::vector<double> imaginary(m.pr.size(), 1.0);
    return Array(standin::createSparseComplex(m.rows, m.cols, m.jc, m.ir, m.pr, imaginary));
}

Array sparseLogical(const CscMatrix& m) {
    return Array(standin::createSparseLogical(m.rows, m.cols, m.jc, m.ir));
}

Array withNull(const CscMatrix& m, standin::Field field) {
    Array array = sparse(m);
    standin::forceNull(array.get(), field);
    return array;
}

Array full(std::size_t m, std::size_t n, std::vector<double> columnMajor) {
    return Array(standin::createFull(m, n, columnMajor));
}

Array scalar(double value) {
    return full(1, 1, {value});
}

const char* nameOf(Ending ending) {
    switch (ending) {
        case Ending::Returned: return "returned";
        case Ending::HostError: return "host error";
        case Ending::BadAlloc: return "std::bad_alloc";
        case Ending::OtherException: return "other exception";
    }
    return "?";
}

Outcome call(int nlhs, const std::vector<const mxArray*>& args, standin::ErrorMode mode,
             const AllocationFault* fault, std::size_t byteLimit) {
    return callEntry(mexFunction(), nlhs, args, mode, fault, byteLimit);
}

Outcome callEntry(MexFunction entry, int nlhs, const std::vector<const mxArray*>& args,
                  standin::ErrorMode mode, const AllocationFault* fault, std::size_t byteLimit) {
    const int nrhs = static_cast<int>(args.size());
    GuardedSlots<const mxArray*> prhs(args.size());
    for (std::size_t k = 0; k < args.size(); ++k) prhs.data()[k] = args[k];
    GuardedSlots<mxArray*> plhs(nlhs > 1 ? static_cast<std::size_t>(nlhs) : 1);
    for (int k = 0; k < (nlhs > 1 ? nlhs : 1); ++k) plhs.data()[k] = nullptr;

    standin::clearCallLog();
    Ending ending = Ending::Returned;
    char message[256] = "";
    const long before = liveAllocations.load();
    const std::size_t bytesBefore = ledger.live;
    ledger.peak = bytesBefore;
    ledger.refused = 0;
    ledger.limit = byteLimit > kNoByteLimit - bytesBefore ? kNoByteLimit : bytesBefore + byteLimit;
    if (fault != nullptr) {
        injection.kind = fault->kind;
        injection.remaining = fault->index;
        injection.fired = false;
        injection.armed = true;
    }
    try {
        if (mode == standin::ErrorMode::Throw) {
            standin::setErrorMode(standin::ErrorMode::Throw);
            entry(nlhs, plhs.data(), nrhs, prhs.data());
        } else if (!invokeJumping(entry, nlhs, plhs.data(), nrhs, prhs.data())) {
            ending = Ending::HostError;
            std::strncpy(message, standin::lastErrorMessage(), sizeof message - 1);
        }
    } catch (const standin::HostError& error) {
        ending = Ending::HostError;
        std::strncpy(message, error.what(), sizeof message - 1);
    } catch (const std::bad_alloc& error) {
        ending = typeid(error) == typeid(std::bad_alloc) ? Ending::BadAlloc
                                                         : Ending::OtherException;
    } catch (...) {
        ending = Ending::OtherException;
    }
    injection.armed = false;
    ledger.limit = kNoByteLimit;
    platform::scrubStack();
    Outcome outcome;
    outcome.leftAllocated = liveAllocations.load() - before;
    outcome.peakBytes = ledger.peak - bytesBefore;
    outcome.refusedBytes = ledger.refused;
    outcome.exceptionLeftHandled = std::current_exception() != nullptr;
    outcome.faultFired = fault != nullptr && injection.fired;
    standin::setErrorMode(standin::ErrorMode::Throw);
    outcome.ending = ending;
    outcome.message = message;
    outcome.result.reset(plhs.data()[0]);
    const standin::CallRecord record = standin::callLog();
    outcome.calls.assign(record.calls, record.calls + record.count);
    return outcome;
}

std::vector<std::string> describeCalls(const Outcome& outcome,
                                       const std::map<const mxArray*, std::string>& names) {
    std::vector<std::string> lines;
    for (const standin::Call& c : outcome.calls) {
        std::string name;
        if (c.array == nullptr) {
            name = "";
        } else if (c.array == outcome.result.get()) {
            name = "Z";
        } else {
            auto found = names.find(c.array);
            name = found == names.end() ? "?" : found->second;
        }
        lines.push_back(std::string(c.function) + "(" + name + ")");
    }
    return lines;
}

std::vector<Triplet> entriesOf(const mxArray* array) {
    const standin::Contents z = standin::inspect(array);
    std::vector<Triplet> entries;
    for (std::size_t c = 0; c < z.n; ++c) {
        for (mwIndex p = z.jc[c]; p < z.jc[c + 1]; ++p) entries.push_back({z.ir[p], c, z.pr[p]});
    }
    return entries;
}

std::string symmetricSparseFault(const mxArray* array) {
    std::ostringstream fault;
    if (array == nullptr) return "no result";
    const standin::Contents z = standin::inspect(array);
    if (!z.sparse || !z.isDouble || z.complex) return "not a real sparse double matrix";
    if (z.m != z.n) {
        fault << "not square: " << z.m << " x " << z.n;
        return fault.str();
    }
    if (z.jc[0] != 0) return "first column start is not 0";
    for (std::size_t c = 0; c < z.n; ++c) {
        if (z.jc[c + 1] < z.jc[c]) {
            fault << "column starts decrease at column " << c;
            return fault.str();
        }
    }
    if (z.jc[z.n] != z.nzmax) {
        fault << "room for " << z.nzmax << " entries, " << z.jc[z.n] << " stored";
        return fault.str();
    }
    for (std::size_t c = 0; c < z.n; ++c) {
        for (mwIndex p = z.jc[c]; p < z.jc[c + 1]; ++p) {
            if (z.ir[p] >= z.m || (p > z.jc[c] && z.ir[p] <= z.ir[p - 1])) {
                fault << "rows not ascending within " << z.m << " in column " << c;
                return fault.str();
            }
        }
    }
    // Every stored (r, c) needs its mirror (c, r) with the same bits.
    for (const Triplet& e : entriesOf(array)) {
        bool mirrored = false;
        for (mwIndex p = z.jc[e.row]; p < z.jc[e.row + 1]; ++p) {
            if (z.ir[p] == e.col) {
                mirrored = pelkrand::test::bitsOf(z.pr[p]) == pelkrand::test::bitsOf(e.value);
                break;
            }
        }
        if (!mirrored) {
            fault.precision(17);
            fault << "(" << e.row << ", " << e.col << ") = " << e.value
                  << " has no bit-equal mirror";
            return fault.str();
        }
    }
    return "";
}

std::string bitDifference(const mxArray* a, const mxArray* b) {
    if (a == nullptr || b == nullptr) return "missing result";
    const standin::Contents x = standin::inspect(a);
    const standin::Contents y = standin::inspect(b);
    if (x.m != y.m || x.n != y.n) return "dimensions differ";
    const std::vector<Triplet> ex = entriesOf(a);
    const std::vector<Triplet> ey = entriesOf(b);
    if (ex.size() != ey.size()) return "entry counts differ";
    for (std::size_t k = 0; k < ex.size(); ++k) {
        if (ex[k].row != ey[k].row || ex[k].col != ey[k].col ||
            pelkrand::test::bitsOf(ex[k].value) != pelkrand::test::bitsOf(ey[k].value)) {
            std::ostringstream out;
            out.precision(17);
            out << "entry " << k << ": (" << ex[k].row << ", " << ex[k].col << ") = " << ex[k].value
                << " vs (" << ey[k].row << ", " << ey[k].col << ") = " << ey[k].value;
            return out.str();
        }
    }
    return "";
}

}  // namespace host
