// mexFunction on arbitrary argument lists, through the stand-in platform: any nlhs
// and nrhs, arguments of every kind a host can pass (sparse real, complex or
// logical; full; empty; scalars; arrays whose accessors hand out null; one array in
// several slots), either error mode of the host. Every call must either return a
// well-formed result equal to the kernel's own, or end with the message that the
// gateway's checks, in their order, predict. prhs has exactly nrhs slots and plhs
// max(nlhs, 1), so AddressSanitizer stops any read of a slot beyond them.
#include "fuzz_support.h"
#include "mex.h"
#include "standin_host.h"

#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>

using namespace pelkrand;
using namespace pelkrand::fuzz;

namespace {

constexpr std::uint64_t kMaxDimension = 24;

enum class Kind {
    kSparse,         // real double
    kSparseComplex,
    kSparseLogical,
    kFull,
    kScalar,         // full 1 × 1 real
    kComplexScalar,
    kEmptySparse,    // a zero dimension
    kEmptyFull,      // []
    kRepeat,         // the array of an earlier slot once more
};
constexpr unsigned kKindCount = 9;

// One argument as the host built it, and what the gateway must make of it. A
// repeated argument is a copy of the earlier one that does not own the array.
struct Argument {
    Kind kind = Kind::kEmptyFull;
    mxArray* array = nullptr;
    bool owned = true;
    CscMatrix csc;  // dimensions; for sparse kinds the arrays, for full ones pr
    bool nullIr = false, nullJc = false, nullPr = false;
};

struct Call {
    int nlhs = 0;
    int nrhs = 0;
    bool longJump = false;
    bool failCreate = false;
    std::vector<Argument> arguments;  // nrhs of them, none when nrhs < 0

    Call() = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() {
        for (Argument& a : arguments) {
            if (a.owned) standin::destroyArray(a.array);
        }
    }
};

// Per argument: a kind byte, whose bits 4–5 choose the triangle of a sparse matrix,
// bit 6 malformed columns and bit 7 an accessor handing out null (which one in the
// next byte). A sparse matrix is n × n unless its next byte, ≡ 0 mod 4, asks for
// two dimension bytes; a full matrix always reads them.
void decodeArgument(ByteReader& in, std::uint64_t n, std::size_t slot, Call& call) {
    Argument& a = call.arguments[slot];
    const unsigned b = in.byte();
    a.kind = static_cast<Kind>((b & 15u) % kKindCount);
    static const Shape kShapes[] = {Shape::kLower, Shape::kUpper, Shape::kFree, Shape::kLower};
    const Shape shape = kShapes[(b >> 4) & 3u];
    const bool perturb = b & 0x40u;
    const bool injectNull = b & 0x80u;

    if (a.kind == Kind::kRepeat) {
        if (slot == 0) {
            a.kind = Kind::kEmptyFull;
        } else {
            a = call.arguments[in.byte() % slot];
            a.owned = false;
            return;
        }
    }
    const bool sparse = a.kind == Kind::kSparse || a.kind == Kind::kSparseComplex ||
                        a.kind == Kind::kSparseLogical || a.kind == Kind::kEmptySparse;
    std::uint64_t rows = n, cols = n;
    if (a.kind == Kind::kFull || a.kind == Kind::kEmptySparse || (sparse && (in.byte() & 3u) == 0)) {
        rows = in.byte() % (kMaxDimension + 1);
        cols = in.byte() % (kMaxDimension + 1);
    }
    if (sparse && (rows == 0 || cols == 0)) a.kind = Kind::kEmptySparse;
    if (a.kind == Kind::kEmptySparse && rows != 0 && cols != 0) rows = 0;

    CscMatrix& m = a.csc;
    switch (a.kind) {
        case Kind::kSparse:
            m = decodeMatrix(in, rows, cols, shape, perturb, false, Values::kTame);
            a.array = standin::createSparse(rows, cols, m.jc, m.ir, m.pr);
            break;
        case Kind::kSparseComplex: {
            m = decodeMatrix(in, rows, cols, shape, perturb, false, Values::kTame);
            const std::vector<double> imaginary(m.pr.size(), 1.0);
            a.array = standin::createSparseComplex(rows, cols, m.jc, m.ir, m.pr, imaginary);
            break;
        }
        case Kind::kSparseLogical:
            m = decodeMatrix(in, rows, cols, shape, perturb, false, Values::kNone);
            a.array = standin::createSparseLogical(rows, cols, m.jc, m.ir);
            m.pr.clear();
            break;
        case Kind::kEmptySparse:
            m.rows = rows, m.cols = cols;
            m.jc.assign(cols + 1, 0);
            a.array = standin::createSparse(rows, cols, m.jc, {}, {});
            break;
        case Kind::kFull:
            m.rows = rows, m.cols = cols;
            for (std::uint64_t k = 0; k < rows * cols; ++k) m.pr.push_back(in.value());
            a.array = standin::createFull(rows, cols, m.pr);
            break;
        case Kind::kScalar:
            m.rows = m.cols = 1;
            m.pr = {in.value()};
            a.array = standin::createFull(1, 1, m.pr);
            break;
        case Kind::kComplexScalar: {
            m.rows = m.cols = 1;
            const double re = in.value();
            a.array = standin::createComplexScalar(re, in.value());
            break;
        }
        default:
            a.array = standin::createFull(0, 0, {});
            break;
    }
    if (injectNull) {
        static const standin::Field kFields[] = {standin::Field::Ir, standin::Field::Jc,
                                                 standin::Field::Pr};
        const unsigned f = in.byte() % 3;
        standin::forceNull(a.array, kFields[f]);
        (f == 0 ? a.nullIr : f == 1 ? a.nullJc : a.nullPr) = true;
    }
}

// Header: nlhs in −1 … 3, nrhs in −1 … 6, n, and a byte with the host's error mode
// (bit 0) and a failing mxCreateSparse (bit 1, throwing hosts only); then the
// arguments.
void decodeCall(ByteReader& in, Call& call) {
    call.nlhs = static_cast<int>(in.byte() % 5) - 1;
    call.nrhs = static_cast<int>(in.byte() % 8) - 1;
    const std::uint64_t n = 1 + in.byte() % kMaxDimension;
    const unsigned mode = in.byte();
    call.longJump = mode & 1u;
    call.failCreate = !call.longJump && (mode & 2u);
    call.arguments.resize(call.nrhs < 0 ? 0 : static_cast<std::size_t>(call.nrhs));
    for (std::size_t slot = 0; slot < call.arguments.size(); ++slot) decodeArgument(in, n, slot, call);
}

// What the gateway's predicates must answer: every other kind fails one of their
// queries (sparse, complex, double, empty).
bool isRealSparseDouble(const Argument& a) {
    return a.kind == Kind::kSparse;
}

bool isRealScalar(const Argument& a) {
    const bool realDouble = a.kind == Kind::kScalar || a.kind == Kind::kFull || a.kind == Kind::kSparse;
    return realDouble && a.csc.rows * a.csc.cols == 1;
}

bool hasNull(const Argument& a) {
    return a.nullIr || a.nullJc || a.nullPr;
}

bool lastColumnEmpty(const CscMatrix& m) {
    return m.count(m.cols - 1) == 0;
}

const char* kernelFailure(const Argument& R, const Argument& S, const Argument* V) {
    const CscView r = R.csc.view(), s = S.csc.view();
    const CscView v = V ? V->csc.view() : CscView{};
    try {
        computeSelectedInverse(r, s, V ? &v : nullptr);
    } catch (const InversionError& error) {
        return error.what();
    }
    return nullptr;
}

// The gateway's checks in their order; null when the call must succeed.
const char* expectedFailure(const Call& call) {
    if (call.nlhs > 1) return "Function returns ONE value.";
    if (call.nrhs < 2) return "At least two arguments are required: the R-matrix and the S-matrix.";
    const Argument& R = call.arguments[0];
    const Argument& S = call.arguments[1];
    if (!isRealSparseDouble(R)) return "First argument should be a sparse, double matrix.";
    if (!isRealSparseDouble(S)) return "Second argument should be a sparse, double matrix.";
    if (call.nrhs == 4) {
        const Argument& x = call.arguments[3];
        if (!isRealScalar(x)) return "Fourth argument should be a real scalar.";
        if (x.nullPr) return "Unable to obtain pointers to fourth argument.";
    }
    if (hasNull(R)) return "Unable to obtain pointers to data in R-matrix.";
    if (R.csc.rows != R.csc.cols) return "R-matrix should be square";
    if (lastColumnEmpty(R.csc)) return "R-matrix has an empty last row.";
    if (hasNull(S)) return "Unable to obtain pointers to data in S-matrix.";
    if (S.csc.cols != R.csc.cols || S.csc.rows != R.csc.cols)
        return "S-matrix should be of same size as R-matrix";
    if (lastColumnEmpty(S.csc)) return "S-matrix has an empty last row.";
    const Argument* V = nullptr;
    if (call.nrhs >= 3 && isRealSparseDouble(call.arguments[2])) {
        V = &call.arguments[2];
        if (hasNull(*V)) return "Unable to obtain pointers to data in V-matrix.";
        if (V->csc.rows != V->csc.cols) return "V-matrix should be square";
    }
    if (const char* failure = kernelFailure(R, S, V)) return failure;
    if (call.failCreate) return standin::kCreateSparseFailure;
    return nullptr;
}

bool isModuleMessage(const char* message) {
    static const char* const kMessages[] = {
        "Function returns ONE value.",
        "At least two arguments are required: the R-matrix and the S-matrix.",
        "First argument should be a sparse, double matrix.",
        "Second argument should be a sparse, double matrix.",
        "Fourth argument should be a real scalar.",
        "Unable to obtain pointers to fourth argument.",
        "Unable to obtain pointers to data in R-matrix.",
        "R-matrix should be square",
        "R-matrix has an empty last row.",
        "Unable to obtain pointers to data in S-matrix.",
        "S-matrix should be of same size as R-matrix",
        "S-matrix has an empty last row.",
        "Unable to obtain pointers to data in V-matrix.",
        "V-matrix should be square",
        "R-matrix is not lower triangular.",
        "S-matrix is not lower triangular.",
        "R-matrix is not upper triangular.",
        "S-matrix is not upper triangular.",
        "V-matrix has zeros on the diagonal",
        standin::kCreateSparseFailure,
    };
    for (const char* known : kMessages) {
        if (std::strcmp(message, known) == 0) return true;
    }
    return false;
}

std::jmp_buf jumpTarget;

// Runs mexFunction; returns the host error's text if the call ended with one. In
// long-jump mode nothing with a destructor lives in this frame across the call.
const char* callModule(int nlhs, mxArray** plhs, int nrhs, const mxArray** prhs,
                       bool longJump) {
    if (longJump) {
        standin::setErrorMode(standin::ErrorMode::LongJump, &jumpTarget);
        if (setjmp(jumpTarget) != 0) return standin::lastErrorMessage();
        mexFunction(nlhs, plhs, nrhs, prhs);
        return nullptr;
    }
    standin::setErrorMode(standin::ErrorMode::Throw);
    try {
        mexFunction(nlhs, plhs, nrhs, prhs);
    } catch (const standin::HostError&) {
        return standin::lastErrorMessage();
    }
    return nullptr;
}

// The arguments as the host handed them over, unchanged by the call.
void checkArgumentsUntouched(const Call& call) {
    for (const Argument& a : call.arguments) {
        const standin::Contents c = standin::inspect(a.array);
        if (c.sparse) {
            require(std::equal(a.csc.jc.begin(), a.csc.jc.end(), c.jc), "column starts untouched");
            require(std::equal(a.csc.ir.begin(), a.csc.ir.end(), c.ir), "row indices untouched");
        }
        if (c.pr == nullptr) continue;
        for (std::size_t k = 0; k < a.csc.pr.size(); ++k) {
            require(bitsOf(c.pr[k]) == bitsOf(a.csc.pr[k]), "values untouched");
        }
    }
}

// A successful call's output: an n × n real sparse matrix with room for exactly its
// entries, symmetric bit for bit, and the kernel's own result, bit for bit.
void checkResult(const Call& call, const mxArray* output) {
    require(output != nullptr, "a successful call stores its result");
    const Argument& R = call.arguments[0];
    const Argument& S = call.arguments[1];
    const std::uint64_t n = R.csc.cols;
    const standin::Contents c = standin::inspect(output);
    require(c.sparse && c.isDouble && !c.complex, "result is real sparse double");
    require(c.m == n && c.n == n, "result is n × n");
    require(c.nzmax == c.jc[n], "result's room is its entry count");
    checkSymmetricResult(n, c.jc, c.ir, c.pr, c.nzmax);

    const Argument* V = call.nrhs >= 3 && isRealSparseDouble(call.arguments[2])
                            ? &call.arguments[2]
                            : nullptr;
    const CscView v = V ? V->csc.view() : CscView{};
    const SparseColumns direct = computeSelectedInverse(R.csc.view(), S.csc.view(), V ? &v : nullptr);
    require(std::equal(direct.start.begin(), direct.start.end(), c.jc), "column starts as the kernel's");
    for (std::size_t k = 0; k < direct.entries.size(); ++k) {
        require(c.ir[k] == direct.entries[k].row, "rows as the kernel's");
        require(bitsOf(c.pr[k]) == bitsOf(direct.entries[k].value), "values as the kernel's");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    Call call;
    decodeCall(in, call);
    const char* expected = expectedFailure(call);

    const std::size_t argumentSlots = call.arguments.size();
    const std::size_t resultSlots = call.nlhs > 1 ? static_cast<std::size_t>(call.nlhs) : 1;
    std::unique_ptr<const mxArray*[]> prhs(new const mxArray*[argumentSlots]);
    std::unique_ptr<mxArray*[]> plhs(new mxArray*[resultSlots]());
    for (std::size_t k = 0; k < argumentSlots; ++k) prhs[k] = call.arguments[k].array;

    standin::clearCallLog();
    standin::failCreateSparse(call.failCreate);
    const char* message = callModule(call.nlhs, plhs.get(), call.nrhs, prhs.get(), call.longJump);
    standin::failCreateSparse(false);

    checkArgumentsUntouched(call);
    for (std::size_t k = 1; k < resultSlots; ++k) require(plhs[k] == nullptr, "only plhs[0] is set");
    if (message != nullptr) {
        require(isModuleMessage(message), "the call ends with one of the module's messages");
        require(expected != nullptr && std::strcmp(message, expected) == 0,
                "the call ends with the message its checks predict");
        require(plhs[0] == nullptr, "a failed call stores no result");
        return 0;
    }
    require(expected == nullptr, "a call its checks reject fails");
    checkResult(call, plhs[0]);
    standin::destroyArray(plhs[0]);
    return 0;
}
