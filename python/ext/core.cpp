// pelkrand._core: CHOLMOD's factor handed to the kernel, and the kernel's result
// handed back to NumPy. Everything heavy runs with the GIL released; each call has
// its own cholmod_common and owns every object it makes, so calls from several
// threads are independent and a failed call leaves nothing behind.
#include "selected_inverse.h"

#include <cholmod.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;
using pelkrand::CscView;
using pelkrand::SplitColumns;

// CHOLMOD's long interface and NumPy's int64 index arrays are read in place as
// the kernel's uint64 indices. C++ lets an object be read through the unsigned
// type corresponding to its own ([basic.lval]), and a nonnegative value has the
// same representation in both ([basic.fundamental]); every index read this way
// is nonnegative (checked for NumPy's arrays, CHOLMOD's by construction).
static_assert(std::is_same_v<std::make_unsigned_t<SuiteSparse_long>, std::uint64_t>,
              "CHOLMOD's long indices must be 64-bit");
static_assert(std::is_same_v<std::make_unsigned_t<std::int64_t>, std::uint64_t>);

namespace {

const char* const kTooLarge = "The selected inverse is too large for this system.";
const char* const kInternal = "Internal failure in the selected inversion.";

// ---- Failures ---------------------------------------------------------------------

// A message of the module's own, the kernel's or the gateway's, travels as the
// kernel's InversionError (a string literal): PelkrandError.
using pelkrand::InversionError;

// CHOLMOD met a nonpositive pivot: numpy.linalg.LinAlgError.
class NotPositiveDefinite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- Arrays borrowed from NumPy ---------------------------------------------------

// A 1-D C-contiguous index array of int32 or int64, held by the caller.
struct IndexArray {
    const void* data = nullptr;
    std::size_t size = 0;
    bool wide = false;  // int64; else int32

    template <class F>
    decltype(auto) visit(F&& f) const {
        if (wide) return f(static_cast<const std::int64_t*>(data));
        return f(static_cast<const std::int32_t*>(data));
    }
};

bool isVector(const py::array& a) {
    return a.ndim() == 1 && (a.flags() & py::array::c_style) != 0;
}

IndexArray indexArray(const py::array& a) {
    if (isVector(a)) {
        if (py::isinstance<py::array_t<std::int64_t>>(a))
            return {a.data(), static_cast<std::size_t>(a.size()), true};
        if (py::isinstance<py::array_t<std::int32_t>>(a))
            return {a.data(), static_cast<std::size_t>(a.size()), false};
    }
    throw std::invalid_argument("index arrays must be 1-D contiguous int32 or int64");
}

// A CSC matrix's arrays, borrowed: valid while the Python call holds them.
struct CscArrays {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    IndexArray indptr;
    IndexArray indices;
    const double* data = nullptr;
    std::size_t dataSize = 0;
};

CscArrays cscArrays(std::uint64_t rows, std::uint64_t cols, const py::array& indptr,
                    const py::array& indices, const py::array& data) {
    if (!isVector(data) || !py::isinstance<py::array_t<double>>(data))
        throw std::invalid_argument("values must be a 1-D contiguous float64 array");
    CscArrays m;
    m.rows = rows;
    m.cols = cols;
    m.indptr = indexArray(indptr);
    m.indices = indexArray(indices);
    if (m.indptr.wide != m.indices.wide)
        throw std::invalid_argument("indptr and indices must have the same dtype");
    m.data = static_cast<const double*>(data.data());
    m.dataSize = static_cast<std::size_t>(data.size());
    return m;
}

// Column starts rise from 0 within the arrays, rows lie in range and strictly
// ascend within each column: what the kernel and CHOLMOD take for granted.
template <class Index>
bool wellFormed(const CscArrays& m, const Index* jc, const Index* ir) {
    if (m.indptr.size != m.cols + 1 || jc[0] != 0) return false;
    const std::uint64_t limit = std::min<std::uint64_t>(m.indices.size, m.dataSize);
    for (std::uint64_t j = 0; j < m.cols; ++j) {
        const Index lo = jc[j], hi = jc[j + 1];
        if (hi < lo || static_cast<std::uint64_t>(hi) > limit) return false;
        for (Index p = lo; p < hi; ++p) {
            if (ir[p] < 0 || static_cast<std::uint64_t>(ir[p]) >= m.rows) return false;
            if (p > lo && ir[p] <= ir[p - 1]) return false;
        }
    }
    return true;
}

void requireWellFormed(const CscArrays& m, const char* name) {
    const bool ok = m.indptr.wide
        ? wellFormed(m, static_cast<const std::int64_t*>(m.indptr.data),
                     static_cast<const std::int64_t*>(m.indices.data))
        : wellFormed(m, static_cast<const std::int32_t*>(m.indptr.data),
                     static_cast<const std::int32_t*>(m.indices.data));
    if (!ok) {
        throw std::invalid_argument(
            std::string(name) +
            ": malformed sparse arrays (indptr must rise from 0 within the arrays, "
            "row indices lie in range and strictly ascend in each column)");
    }
}

// A CscView of well-formed arrays: int64 read in place, int32 widened once.
struct KernelOperand {
    CscView view;
    std::vector<std::uint64_t> jc, ir;  // the widened copies, when needed
};

KernelOperand kernelOperand(const CscArrays& m) {
    KernelOperand out;
    out.view.rows = m.rows;
    out.view.cols = m.cols;
    out.view.pr = m.data;
    if (m.indptr.wide) {
        out.view.jc = static_cast<const std::uint64_t*>(m.indptr.data);
        out.view.ir = static_cast<const std::uint64_t*>(m.indices.data);
    } else {
        const auto* jc = static_cast<const std::int32_t*>(m.indptr.data);
        const auto* ir = static_cast<const std::int32_t*>(m.indices.data);
        out.jc.assign(jc, jc + m.cols + 1);
        out.ir.assign(ir, ir + jc[m.cols]);
        out.view.jc = out.jc.data();
        out.view.ir = out.ir.data();
    }
    return out;
}

// ---- Arrays handed to NumPy -------------------------------------------------------

// An uninitialised 1-D NumPy array that owns memory from new[]: filled without the
// GIL. (NumPy's own allocator asks for huge pages, whose compaction can cost more
// than it saves on the page faults of a fresh result.)
template <class T>
py::array_t<T> uninitialised(std::uint64_t size) {
    std::unique_ptr<T[]> memory(new T[size]);
    py::capsule owner(memory.get(), [](void* p) { delete[] static_cast<T*>(p); });
    T* raw = memory.release();  // the capsule owns it now
    return py::array_t<T>({size}, {sizeof(T)}, raw, owner);
}

// An n × n CSC result in NumPy arrays, allocated while the GIL is held and filled
// after it is released: int32 indices when they fit, which SciPy keeps as they
// are, else int64.
struct NumpyCsc {
    bool wide = false;
    py::array data, indices, indptr;

    NumpyCsc(std::uint64_t n, std::uint64_t nnz)
        : wide(nnz > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())),
          data(uninitialised<double>(nnz)) {
        if (wide) {
            indices = uninitialised<std::int64_t>(nnz);
            indptr = uninitialised<std::int64_t>(n + 1);
        } else {
            indices = uninitialised<std::int32_t>(nnz);
            indptr = uninitialised<std::int32_t>(n + 1);
        }
    }

    // f(indptr, indices, data) with the index type chosen above; needs no GIL.
    template <class F>
    void fill(F&& f) {
        double* x = static_cast<double*>(data.mutable_data());
        if (wide) {
            f(static_cast<std::int64_t*>(indptr.mutable_data()),
              static_cast<std::int64_t*>(indices.mutable_data()), x);
        } else {
            f(static_cast<std::int32_t*>(indptr.mutable_data()),
              static_cast<std::int32_t*>(indices.mutable_data()), x);
        }
    }

    py::tuple tuple() const { return py::make_tuple(data, indices, indptr); }
};

// ---- The kernel -------------------------------------------------------------------

// The result's columns as they are, as the gateway returns them.
void copyResult(const SplitColumns& result, NumpyCsc& out) {
    const std::uint64_t n = result.columnCount();
    out.fill([&](auto* indptr, auto* indices, double* data) {
        using Index = std::remove_pointer_t<decltype(indptr)>;
        for (std::uint64_t j = 0; j <= n; ++j) indptr[j] = static_cast<Index>(result.start[j]);
        for (std::uint64_t k = 0; k < result.entryCount(); ++k) {
            indices[k] = static_cast<Index>(result.rows[k]);
            data[k] = result.values[k];
        }
    });
}

SplitColumns runKernel(const CscView& R, const CscView& S, const CscView* V) {
    try {
        return pelkrand::computeSelectedInverseArrays(R, S, V);
    } catch (const InversionError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::length_error&) {
        throw InversionError(kTooLarge);
    } catch (...) {
        throw InversionError(kInternal);
    }
}

// ---- CHOLMOD ----------------------------------------------------------------------

class CholmodSession {
public:
    CholmodSession() {
        cholmod_l_start(&common_);
        common_.print = 0;  // failures become exceptions; CHOLMOD prints nothing
    }
    ~CholmodSession() { cholmod_l_finish(&common_); }
    CholmodSession(const CholmodSession&) = delete;
    CholmodSession& operator=(const CholmodSession&) = delete;
    cholmod_common* get() { return &common_; }

private:
    cholmod_common common_;
};

struct FreeSparse {
    cholmod_common* common;
    void operator()(cholmod_sparse* A) const { cholmod_l_free_sparse(&A, common); }
};
struct FreeFactor {
    cholmod_common* common;
    void operator()(cholmod_factor* L) const { cholmod_l_free_factor(&L, common); }
};
using SparseHandle = std::unique_ptr<cholmod_sparse, FreeSparse>;
using FactorHandle = std::unique_ptr<cholmod_factor, FreeFactor>;

[[noreturn]] void cholmodFailed(const cholmod_common& common, const char* step) {
    switch (common.status) {
        case CHOLMOD_OUT_OF_MEMORY: throw std::bad_alloc();
        case CHOLMOD_TOO_LARGE: throw InversionError(kTooLarge);
        case CHOLMOD_NOT_INSTALLED:
            throw std::runtime_error(std::string("CHOLMOD ") + step +
                                     ": this CHOLMOD lacks the requested ordering");
        default:
            throw std::runtime_error(std::string("CHOLMOD failed in ") + step + " (status " +
                                     std::to_string(common.status) + ")");
    }
}

enum class Ordering { kAmd, kMetis, kNatural };

Ordering parseOrdering(const std::string& name) {
    if (name == "amd") return Ordering::kAmd;
    if (name == "metis") return Ordering::kMetis;
    if (name == "natural") return Ordering::kNatural;
    throw std::invalid_argument("ordering must be 'amd', 'metis' or 'natural', not '" + name + "'");
}

const char* orderingLabel(Ordering ordering) {
    switch (ordering) {
        case Ordering::kAmd: return "AMD-ordered";
        case Ordering::kMetis: return "METIS-ordered";
        default: return "naturally ordered";
    }
}

// METIS 5.1 keeps its random generator's state in a global: orderings running at
// once would draw from one stream and give other permutations than alone. METIS
// orderings are therefore made one at a time; everything else runs concurrently.
std::mutex& metisMutex() {
    static std::mutex mutex;
    return mutex;
}

// A's lower triangle, diagonal included, as CHOLMOD's symmetric (stype −1) matrix,
// after checking that A equals its transpose exactly: a position stored on one
// side only must hold zero. Column i's entries below the diagonal are met in
// ascending row order as the columns j are walked ascending, so one cursor per
// column pairs every (i, j), i < j, with its mirror (j, i): O(nnz + n).
template <class Index>
SparseHandle lowerTriangleIfSymmetric(const CscArrays& A, cholmod_common* common) {
    const std::uint64_t n = A.cols;
    const auto* jc = static_cast<const Index*>(A.indptr.data);
    const auto* ir = static_cast<const Index*>(A.indices.data);
    const double* x = A.data;

    std::vector<std::uint64_t> lowerFrom(n);  // first entry at or below the diagonal
    std::vector<std::uint64_t> cursor(n);     // next unpaired entry below the diagonal
    std::uint64_t lowerCount = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        const Index* at = std::lower_bound(ir + jc[j], ir + jc[j + 1], static_cast<Index>(j));
        lowerFrom[j] = static_cast<std::uint64_t>(at - ir);
        cursor[j] = lowerFrom[j] + (at != ir + jc[j + 1] && *at == static_cast<Index>(j));
        lowerCount += static_cast<std::uint64_t>(jc[j + 1]) - lowerFrom[j];
    }
    const auto notSymmetric = [] {
        throw std::invalid_argument("A must be symmetric: A and A.T differ");
    };
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t p = static_cast<std::uint64_t>(jc[j]); p < lowerFrom[j]; ++p) {
            const auto i = static_cast<std::uint64_t>(ir[p]);  // (i, j) above the diagonal
            std::uint64_t& q = cursor[i];
            const auto end = static_cast<std::uint64_t>(jc[i + 1]);
            // Entries (r, i), r < j, not paired so far have no mirror: zero or asymmetric.
            for (; q < end && static_cast<std::uint64_t>(ir[q]) < j; ++q)
                if (x[q] != 0.0) notSymmetric();
            if (q < end && static_cast<std::uint64_t>(ir[q]) == j) {
                if (x[q] != x[p]) notSymmetric();
                ++q;
            } else if (x[p] != 0.0) {
                notSymmetric();
            }
        }
    }
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t q = cursor[i]; q < static_cast<std::uint64_t>(jc[i + 1]); ++q)
            if (x[q] != 0.0) notSymmetric();

    SparseHandle lower(cholmod_l_allocate_sparse(n, n, lowerCount, 1, 1, -1, CHOLMOD_REAL, common),
                       FreeSparse{common});
    if (!lower) cholmodFailed(*common, "allocate_sparse");
    auto* p = static_cast<SuiteSparse_long*>(lower->p);
    auto* i = static_cast<SuiteSparse_long*>(lower->i);
    auto* v = static_cast<double*>(lower->x);
    std::uint64_t k = 0;
    for (std::uint64_t j = 0; j < n; ++j) {
        p[j] = static_cast<SuiteSparse_long>(k);
        for (std::uint64_t q = lowerFrom[j]; q < static_cast<std::uint64_t>(jc[j + 1]); ++q, ++k) {
            i[k] = static_cast<SuiteSparse_long>(ir[q]);
            v[k] = x[q];
        }
    }
    p[n] = static_cast<SuiteSparse_long>(k);
    return lower;
}

// Seconds spent in each stage of one call; filled when asked for.
struct StageTimes {
    double symmetry = 0, analyze = 0, factorize = 0, simplicial = 0, kernel = 0, permute = 0;
};

class Stopwatch {
public:
    double lap() {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

// CHOLMOD's simplicial packed LL' factor of P·A·Pᵀ and the session that owns it:
// row k of L is row Perm[k] of A.
struct Factored {
    std::unique_ptr<CholmodSession> session;  // declared first: outlives L
    FactorHandle L;
};

// P·A·Pᵀ = L·Lᵀ with CHOLMOD's fill-reducing P: the supernodal factorisation,
// turned into the simplicial packed LL' form on the pattern of the fill, whose
// lower CSC columns (diagonal first, rows ascending) are the kernel's R and S.
Factored factorSpd(const CscArrays& A, Ordering ordering, StageTimes& times) {
    requireWellFormed(A, "A");
    const std::uint64_t n = A.cols;
    Stopwatch clock;
    Factored out;
    out.session = std::make_unique<CholmodSession>();
    cholmod_common* common = out.session->get();
    SparseHandle lower = A.indptr.wide ? lowerTriangleIfSymmetric<std::int64_t>(A, common)
                                       : lowerTriangleIfSymmetric<std::int32_t>(A, common);
    times.symmetry = clock.lap();

    common->nmethods = 1;
    common->method[0].ordering = ordering == Ordering::kAmd     ? CHOLMOD_AMD
                                 : ordering == Ordering::kMetis ? CHOLMOD_METIS
                                                                : CHOLMOD_NATURAL;
    // The etree postorder keeps supernodes contiguous; the natural order stays A's.
    common->postorder = ordering != Ordering::kNatural;
    common->supernodal = CHOLMOD_SUPERNODAL;
    {
        std::unique_lock<std::mutex> oneAtATime(metisMutex(), std::defer_lock);
        if (ordering == Ordering::kMetis) oneAtATime.lock();
        out.L = FactorHandle(cholmod_l_analyze(lower.get(), common), FreeFactor{common});
    }
    if (!out.L || common->status < CHOLMOD_OK) cholmodFailed(*common, "analyze");
    times.analyze = clock.lap();

    cholmod_factor* L = out.L.get();
    cholmod_l_factorize(lower.get(), L, common);
    if (common->status == CHOLMOD_NOT_POSDEF) {
        const auto* perm = static_cast<const SuiteSparse_long*>(L->Perm);
        const std::uint64_t k = L->minor;
        throw NotPositiveDefinite(
            "A is not positive definite: the Cholesky factorisation failed at column " +
            std::to_string(k) + " of the " + orderingLabel(ordering) + " matrix (column " +
            std::to_string(k < n ? perm[k] : -1) + " of A, counting from 0)");
    }
    if (common->status < CHOLMOD_OK) cholmodFailed(*common, "factorize");
    times.factorize = clock.lap();

    // The supernodes' relaxed amalgamation stores zeros outside L's own pattern;
    // resymbol drops them, so that the kernel works on the pattern of the fill of
    // P·A·Pᵀ (entries of that pattern that happen to be 0.0 stay).
    if (!cholmod_l_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, L, common))
        cholmodFailed(*common, "change_factor");
    if (!cholmod_l_resymbol(lower.get(), nullptr, 0, 1, L, common))
        cholmodFailed(*common, "resymbol");
    lower.reset();
    const auto* p = static_cast<const SuiteSparse_long*>(L->p);
    const auto* nz = static_cast<const SuiteSparse_long*>(L->nz);
    bool packed = !L->is_super && L->is_ll && L->is_monotonic && L->xtype == CHOLMOD_REAL;
    for (std::uint64_t j = 0; packed && j < n; ++j) packed = p[j + 1] - p[j] == nz[j];
    if (!packed) throw std::runtime_error("CHOLMOD did not give a packed simplicial LL' factor");
    times.simplicial = clock.lap();
    return out;
}

// The factor's arrays as the kernel's view; CHOLMOD keeps each column's rows
// sorted, its diagonal first.
CscView factorView(const cholmod_factor& L) {
    CscView view;
    view.rows = view.cols = L.n;
    view.jc = reinterpret_cast<const std::uint64_t*>(static_cast<const SuiteSparse_long*>(L.p));
    view.ir = reinterpret_cast<const std::uint64_t*>(static_cast<const SuiteSparse_long*>(L.i));
    view.pr = static_cast<const double*>(L.x);
    return view;
}

// Σ of the permuted matrix on the pattern of its factor, and the permutation.
struct PermutedInverse {
    SplitColumns sigma;
    std::vector<std::int64_t> perm;
};

PermutedInverse invertSpd(const CscArrays& A, Ordering ordering, StageTimes& times) {
    Stopwatch clock;
    Factored factored = factorSpd(A, ordering, times);
    clock.lap();
    const CscView L = factorView(*factored.L);
    PermutedInverse out;
    out.sigma = runKernel(L, L, nullptr);
    const auto* perm = static_cast<const SuiteSparse_long*>(factored.L->Perm);
    out.perm.assign(perm, perm + L.cols);
    times.kernel = clock.lap();
    return out;
}

// Σ in A's own order: entry (r, c) of the permuted Σ lands at (perm[r], perm[c]).
// The kernel writes Σ(r, c) and Σ(c, r) from one value on a symmetric pattern, so
// column r read through is row r: walking the rows I = perm[r] of A ascending and
// appending each (I, value) to column perm[c] leaves every column's rows ascending.
//
// Appending to all n columns in turn would miss the cache on nearly every write.
// The entries are taken instead in blocks of 2^kBlockShift kernel rows c, whose
// destination columns perm[c] and their next free slots then stay in cache. Column
// r holds its entries of one block as one run (its rows ascend): a first pass cuts
// every column into such runs, grouped by block with I ascending within a block,
// and a second copies run by run. Runs are made for a chunk of rows I at a time,
// so that their list stays small. O(nnz + n) time; Narrow holds a row index.
constexpr unsigned kBlockShift = 10;
constexpr std::uint64_t kChunkRuns = std::uint64_t{1} << 14;

template <class Index, class Narrow>
void scatterBack(const SplitColumns& sigma, const std::vector<std::int64_t>& perm64, Index* indptr,
                 Index* indices, double* data) {
    const std::uint64_t n = sigma.columnCount();
    const std::uint64_t blocks = ((n - 1) >> kBlockShift) + 1;
    std::vector<Narrow> perm(n), inverse(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        perm[k] = static_cast<Narrow>(perm64[k]);
        inverse[static_cast<std::uint64_t>(perm64[k])] = static_cast<Narrow>(k);
    }
    std::vector<std::uint64_t> next(n);
    std::uint64_t total = 0;
    for (std::uint64_t J = 0; J < n; ++J) {
        indptr[J] = static_cast<Index>(total);
        next[J] = total;
        total += sigma.size(inverse[J]);
    }
    indptr[n] = static_cast<Index>(total);

    struct Run {
        std::uint64_t begin;  // position in sigma's arrays
        Narrow length;
        Narrow row;  // I
        Narrow block;
    };
    const std::uint64_t capacity = std::min(kChunkRuns + blocks, total);
    std::vector<Run> runs, grouped(capacity);
    runs.reserve(capacity);
    std::vector<std::uint64_t> groupStart(blocks + 1);
    for (std::uint64_t first = 0; first < n;) {
        runs.clear();
        std::uint64_t I = first;
        for (; I < n && (I == first || runs.size() + blocks <= capacity); ++I) {
            const std::uint64_t* e = sigma.rows.get() + sigma.start[inverse[I]];
            const std::uint64_t* const end = sigma.rows.get() + sigma.start[inverse[I] + 1];
            while (e != end) {
                const std::uint64_t block = *e >> kBlockShift;
                const std::uint64_t limit = (block + 1) << kBlockShift;
                const std::uint64_t* runEnd =
                    std::partition_point(e, end, [limit](std::uint64_t row) { return row < limit; });
                runs.push_back({static_cast<std::uint64_t>(e - sigma.rows.get()),
                                static_cast<Narrow>(runEnd - e), static_cast<Narrow>(I),
                                static_cast<Narrow>(block)});
                e = runEnd;
            }
        }
        first = I;
        std::fill(groupStart.begin(), groupStart.end(), 0);
        for (const Run& run : runs) ++groupStart[run.block + 1];
        for (std::uint64_t b = 0; b < blocks; ++b) groupStart[b + 1] += groupStart[b];
        for (const Run& run : runs) grouped[groupStart[run.block]++] = run;
        for (std::uint64_t k = 0; k < runs.size(); ++k) {
            const Run& run = grouped[k];
            const Index row = static_cast<Index>(run.row);
            for (std::uint64_t p = run.begin; p != run.begin + run.length; ++p) {
                const std::uint64_t slot = next[perm[sigma.rows[p]]]++;
                indices[slot] = row;
                data[slot] = sigma.values[p];
            }
        }
    }
}

void backInOriginalOrder(const SplitColumns& sigma, const std::vector<std::int64_t>& perm,
                         NumpyCsc& out) {
    const bool narrow = sigma.columnCount() <= std::numeric_limits<std::uint32_t>::max();
    out.fill([&](auto* indptr, auto* indices, double* data) {
        using Index = std::remove_pointer_t<decltype(indptr)>;
        if (narrow) scatterBack<Index, std::uint32_t>(sigma, perm, indptr, indices, data);
        else scatterBack<Index, std::uint64_t>(sigma, perm, indptr, indices, data);
    });
}

// ---- Entry points -----------------------------------------------------------------

// Σ in A's order as NumPy arrays: the factorisation and the kernel, then the
// arrays' allocation with the GIL, then the back-permutation without it.
py::tuple permutedBack(PermutedInverse& inverse, double* permuteSeconds = nullptr) {
    NumpyCsc out(inverse.sigma.columnCount(), inverse.sigma.entryCount());
    {
        py::gil_scoped_release release;
        Stopwatch clock;
        backInOriginalOrder(inverse.sigma, inverse.perm, out);
        if (permuteSeconds) *permuteSeconds = clock.lap();
        inverse = PermutedInverse{};  // freed here, not under the GIL
    }
    return out.tuple();
}

py::tuple selectedInverse(std::uint64_t n, const py::array& indptr, const py::array& indices,
                          const py::array& data, const std::string& ordering) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    PermutedInverse inverse;
    {
        py::gil_scoped_release release;
        StageTimes times;
        inverse = invertSpd(A, order, times);
    }
    return permutedBack(inverse);
}

py::array_t<double> marginalVariances(std::uint64_t n, const py::array& indptr,
                                      const py::array& indices, const py::array& data,
                                      const std::string& ordering) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    py::array_t<double> variances(static_cast<py::ssize_t>(n));
    double* v = variances.mutable_data();
    {
        py::gil_scoped_release release;
        StageTimes times;
        const PermutedInverse inverse = invertSpd(A, order, times);
        for (std::uint64_t c = 0; c < n; ++c) {
            const std::uint64_t* rows = inverse.sigma.rows.get();
            const std::uint64_t* d =
                std::lower_bound(rows + inverse.sigma.start[c], rows + inverse.sigma.start[c + 1], c);
            v[static_cast<std::uint64_t>(inverse.perm[c])] = inverse.sigma.values[d - rows];
        }
    }
    return variances;
}

// One selected_inverse call with its stages timed, the result dropped; for the
// benchmark.
py::dict timings(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    StageTimes times;
    PermutedInverse inverse;
    std::uint64_t factorEntries = 0, resultEntries = 0;
    {
        py::gil_scoped_release release;
        inverse = invertSpd(A, order, times);
        resultEntries = inverse.sigma.entryCount();
        for (std::uint64_t c = 0; c < n; ++c)
            for (std::uint64_t p = inverse.sigma.start[c]; p < inverse.sigma.start[c + 1]; ++p)
                factorEntries += inverse.sigma.rows[p] >= c;
    }
    permutedBack(inverse, &times.permute);
    py::dict d;
    d["symmetry"] = times.symmetry;
    d["analyze"] = times.analyze;
    d["factorize"] = times.factorize;
    d["simplicial"] = times.simplicial;
    d["kernel"] = times.kernel;
    d["permute"] = times.permute;
    d["nnz_factor"] = factorEntries;
    d["nnz_result"] = resultEntries;
    return d;
}

// The factor that selected_inverse hands to the kernel, copied out, and its
// permutation: ((data, indices, indptr) of L, perm). For tests and the benchmark.
py::tuple factor(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    Factored factored;
    {
        py::gil_scoped_release release;
        StageTimes times;
        factored = factorSpd(A, order, times);
    }
    const CscView L = factorView(*factored.L);
    NumpyCsc out(n, L.jc[n]);
    py::array_t<std::int64_t> perm(static_cast<py::ssize_t>(n));
    const auto* p = static_cast<const SuiteSparse_long*>(factored.L->Perm);
    std::copy(p, p + n, perm.mutable_data());
    out.fill([&](auto* jc, auto* ir, double* x) {
        using Index = std::remove_pointer_t<decltype(jc)>;
        for (std::uint64_t j = 0; j <= n; ++j) jc[j] = static_cast<Index>(L.jc[j]);
        for (std::uint64_t k = 0; k < L.jc[n]; ++k) {
            ir[k] = static_cast<Index>(L.ir[k]);
            x[k] = L.pr[k];
        }
    });
    return py::make_tuple(out.tuple(), perm);
}

// (rows, cols, indptr, indices, data) of a CSC operand that Python has checked
// for the gateway's messages.
CscArrays operand(const py::tuple& t) {
    if (t.size() != 5) throw std::invalid_argument("a CSC operand is (rows, cols, indptr, indices, data)");
    return cscArrays(t[0].cast<std::uint64_t>(), t[1].cast<std::uint64_t>(), t[2].cast<py::array>(),
                     t[3].cast<py::array>(), t[4].cast<py::array>());
}

py::tuple takahashi(const py::tuple& r, const py::tuple& s, const py::object& v) {
    const CscArrays R = operand(r), S = operand(s);
    const bool haveV = !v.is_none();
    const CscArrays V = haveV ? operand(v.cast<py::tuple>()) : CscArrays{};
    SplitColumns result;
    {
        py::gil_scoped_release release;
        requireWellFormed(R, "R-matrix");
        requireWellFormed(S, "S-matrix");
        if (haveV) requireWellFormed(V, "V-matrix");
        const KernelOperand kr = kernelOperand(R), ks = kernelOperand(S);
        const KernelOperand kv = haveV ? kernelOperand(V) : KernelOperand{};
        result = runKernel(kr.view, ks.view, haveV ? &kv.view : nullptr);
    }
    NumpyCsc out(result.columnCount(), result.entryCount());
    {
        py::gil_scoped_release release;
        copyResult(result, out);
        result = SplitColumns{};
    }
    return out.tuple();
}

}  // namespace

PYBIND11_MODULE(_core, m) {
    m.doc() = "CHOLMOD and the selected-inversion kernel behind pelkrand.";

    // The exception classes are looked up when raised: no Python object is kept in
    // static storage, to be destroyed after the interpreter.
    py::exception<InversionError>(m, "PelkrandError", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const InversionError& e) {
            const py::object kind = py::module_::import("pelkrand._core").attr("PelkrandError");
            PyErr_SetString(kind.ptr(), e.what());
        } catch (const NotPositiveDefinite& e) {
            const py::object kind = py::module_::import("numpy.linalg").attr("LinAlgError");
            PyErr_SetString(kind.ptr(), e.what());
        }
    });

    m.def("selected_inverse", &selectedInverse, py::arg("n"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("ordering"),
          "(data, indices, indptr) of inv(A) on the factor's pattern, in A's order; A given as "
          "canonical CSC (or CSR, read as its transpose) float64 arrays.");
    m.def("marginal_variances", &marginalVariances, py::arg("n"), py::arg("indptr"),
          py::arg("indices"), py::arg("data"), py::arg("ordering"), "diag(inv(A)), in A's order.");
    m.def("_timings", &timings, py::arg("n"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("ordering"),
          "Seconds per stage of one selected_inverse call (result discarded).");
    m.def("_factor", &factor, py::arg("n"), py::arg("indptr"), py::arg("indices"),
          py::arg("data"), py::arg("ordering"),
          "((data, indices, indptr), perm) of the factor L that selected_inverse inverts.");
    m.def("takahashi", &takahashi, py::arg("R"), py::arg("S"), py::arg("V"),
          "(data, indices, indptr) of the kernel's result for checked CSC operands, each "
          "(rows, cols, indptr, indices, data); V may be None.");
    m.attr("cholmod_version") = std::to_string(CHOLMOD_MAIN_VERSION) + "." +
                                std::to_string(CHOLMOD_SUB_VERSION) + "." +
                                std::to_string(CHOLMOD_SUBSUB_VERSION);
}
