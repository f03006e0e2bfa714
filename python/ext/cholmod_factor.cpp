// A's exact symmetry check, then CHOLMOD's ordering, supernodal factorisation
// and, when asked for, simplicial form of the factor.
#include "cholmod_factor.h"
#include "openmp_threads.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace pelkrand::python {
namespace {

struct FreeSparse {
    cholmod_common* common;
    void operator()(cholmod_sparse* A) const { cholmod_l_free_sparse(&A, common); }
};
using SparseHandle = std::unique_ptr<cholmod_sparse, FreeSparse>;

[[noreturn]] void cholmodFailed(const cholmod_common& common, const char* step) {
    switch (common.status) {
        case CHOLMOD_OUT_OF_MEMORY: throw std::bad_alloc();
        case CHOLMOD_TOO_LARGE: throw InversionError(kTooLargeMessage);
        case CHOLMOD_NOT_INSTALLED:
            throw std::runtime_error(std::string("CHOLMOD ") + step +
                                     ": this CHOLMOD lacks the requested ordering");
        default:
            throw std::runtime_error(std::string("CHOLMOD failed in ") + step + " (status " +
                                     std::to_string(common.status) + ")");
    }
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

// Each supernode's columns moved down to their parts on and below the diagonal,
// supernode after supernode, and L->x shrunk to them: what the lean sweep reads.
void packSupernodes(cholmod_factor& L, cholmod_common* common) {
    const auto* super = static_cast<const SuiteSparse_long*>(L.super);
    const auto* pi = static_cast<const SuiteSparse_long*>(L.pi);
    auto* px = static_cast<SuiteSparse_long*>(L.px);
    auto* x = static_cast<double*>(L.x);
    std::uint64_t at = 0;
    for (std::uint64_t s = 0; s < L.nsuper; ++s) {
        const std::uint64_t rows = static_cast<std::uint64_t>(pi[s + 1] - pi[s]);
        const std::uint64_t from = static_cast<std::uint64_t>(px[s]);
        px[s] = static_cast<SuiteSparse_long>(at);
        for (std::uint64_t t = 0; t < static_cast<std::uint64_t>(super[s + 1] - super[s]); ++t) {
            std::memmove(x + at, x + from + t * rows + t, (rows - t) * sizeof(double));
            at += rows - t;
        }
    }
    px[L.nsuper] = static_cast<SuiteSparse_long>(at);
    size_t size = L.xsize;
    L.x = cholmod_l_realloc(at, sizeof(double), L.x, &size, common);
    L.xsize = size;
}

}  // namespace

Ordering parseOrdering(const std::string& name) {
    if (name == "amd") return Ordering::kAmd;
    if (name == "metis") return Ordering::kMetis;
    if (name == "natural") return Ordering::kNatural;
    throw std::invalid_argument("ordering must be 'amd', 'metis' or 'natural', not '" + name + "'");
}

namespace {

// The lower triangle's factor from CHOLMOD's analysis: its numeric factorisation,
// in the form asked for.
void factorNumerically(cholmod_sparse* lower, cholmod_factor* L, cholmod_common* common,
                       Ordering ordering, StageTimes& times, FactorForm form, Stopwatch& clock) {
    const std::uint64_t n = L->n;
    cholmod_l_factorize(lower, L, common);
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
    if (form == FactorForm::kSupernodal) {
        if (!L->is_super || !L->is_ll || L->xtype != CHOLMOD_REAL)
            throw std::runtime_error("CHOLMOD did not give a supernodal LL' factor");
        packSupernodes(*L, common);
        return;
    }

    // The supernodes' relaxed amalgamation stores zeros outside L's own pattern;
    // resymbol drops them, so that the kernel works on the pattern of the fill of
    // P·A·Pᵀ (entries of that pattern that happen to be 0.0 stay).
    if (!cholmod_l_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, L, common))
        cholmodFailed(*common, "change_factor");
    if (!cholmod_l_resymbol(lower, nullptr, 0, 1, L, common)) cholmodFailed(*common, "resymbol");
    const auto* p = static_cast<const SuiteSparse_long*>(L->p);
    const auto* nz = static_cast<const SuiteSparse_long*>(L->nz);
    bool packed = !L->is_super && L->is_ll && L->is_monotonic && L->xtype == CHOLMOD_REAL;
    for (std::uint64_t j = 0; packed && j < n; ++j) packed = p[j + 1] - p[j] == nz[j];
    if (!packed) throw std::runtime_error("CHOLMOD did not give a packed simplicial LL' factor");
}

// Of well-formed arrays.
SparseHandle lowerTriangle(const CscArrays& A, cholmod_common* common) {
    return A.indptr.wide ? lowerTriangleIfSymmetric<std::int64_t>(A, common)
                         : lowerTriangleIfSymmetric<std::int32_t>(A, common);
}

// CHOLMOD's ordering and symbolic analysis of the lower triangle.
FactorHandle analyze(cholmod_sparse* lower, Ordering ordering, cholmod_common* common) {
    common->nmethods = 1;
    common->method[0].ordering = ordering == Ordering::kAmd     ? CHOLMOD_AMD
                                 : ordering == Ordering::kMetis ? CHOLMOD_METIS
                                                                : CHOLMOD_NATURAL;
    // The etree postorder keeps supernodes contiguous; the natural order stays A's.
    common->postorder = ordering != Ordering::kNatural;
    common->supernodal = CHOLMOD_SUPERNODAL;
    FactorHandle L(nullptr, FreeFactor{common});
    {
        std::unique_lock<std::mutex> oneAtATime(metisMutex(), std::defer_lock);
        if (ordering == Ordering::kMetis) oneAtATime.lock();
        L.reset(cholmod_l_analyze(lower, common));
    }
    if (!L || common->status < CHOLMOD_OK) cholmodFailed(*common, "analyze");
    return L;
}

// Well-formed arrays of A factored in a session of their own: the lower triangle
// (the exact symmetry check), the symbolic factor that symbolic(lower, common)
// gives (an analysis, or a copy of a kept one), then the numeric factorisation,
// with CHOLMOD's OpenMP regions on the calling thread throughout.
template <class Symbolic>
Factored factorInSession(const CscArrays& A, Ordering ordering, StageTimes& times, FactorForm form,
                         Symbolic symbolic) {
    const CholmodOnItsCallersThread oneThread;
    times.openmpLevels = CholmodOnItsCallersThread::activeLevelsAllowed();
    Stopwatch clock;
    Factored out;
    out.session = std::make_unique<CholmodSession>();
    cholmod_common* common = out.session->get();
    SparseHandle lower = lowerTriangle(A, common);
    times.symmetry = clock.lap();
    out.L = symbolic(lower.get(), common);
    times.analyze = clock.lap();
    factorNumerically(lower.get(), out.L.get(), common, ordering, times, form, clock);
    return out;
}

template <class Index>
std::vector<std::int64_t> widened(const IndexArray& a) {
    const auto* data = static_cast<const Index*>(a.data);
    return std::vector<std::int64_t>(data, data + a.size);
}

}  // namespace

Factored factorSpd(const CscArrays& A, Ordering ordering, StageTimes& times, FactorForm form) {
    requireWellFormed(A, "A");
    return factorInSession(A, ordering, times, form, [ordering](cholmod_sparse* lower, cholmod_common* common) {
        return analyze(lower, ordering, common);
    });
}

SymbolicAnalysis::SymbolicAnalysis(const CscArrays& A, Ordering ordering)
    : ordering_(ordering), n_(A.cols), session_(std::make_unique<CholmodSession>()),
      symbolic_(nullptr, FreeFactor{session_->get()}) {
    const CholmodOnItsCallersThread oneThread;
    requireWellFormed(A, "A");
    SparseHandle lower = lowerTriangle(A, session_->get());
    symbolic_ = analyze(lower.get(), ordering, session_->get());
    colStarts_ = A.indptr.wide ? widened<std::int64_t>(A.indptr) : widened<std::int32_t>(A.indptr);
    rows_ = A.indices.wide ? widened<std::int64_t>(A.indices) : widened<std::int32_t>(A.indices);
}

SymbolicAnalysis::~SymbolicAnalysis() = default;

// Arrays equal to the analysed ones are well formed too.
template <class Index>
void SymbolicAnalysis::requireSamePattern(const CscArrays& A) const {
    const auto fail = [](const std::string& what) {
        throw std::invalid_argument("A's pattern is not the analysed one: " + what);
    };
    const auto text = [](auto v) { return std::to_string(v); };
    if (A.cols != n_ || A.indptr.size != n_ + 1)
        fail("A is " + text(A.cols) + " x " + text(A.cols) + ", not " + text(n_) + " x " + text(n_));
    const auto* jc = static_cast<const Index*>(A.indptr.data);
    const auto* ir = static_cast<const Index*>(A.indices.data);
    if (jc[0] != 0) fail("its column starts begin at " + text(jc[0]) + ", not 0");
    // Column by column, so that the first difference is named: a column is read
    // only where every start up to its end is the analysed one.
    for (std::uint64_t j = 0; j < n_; ++j) {
        if (jc[j + 1] != colStarts_[j + 1])
            fail("column " + text(j) + " stores " + text(jc[j + 1] - jc[j]) + " entries, not " +
                 text(colStarts_[j + 1] - colStarts_[j]));
        if (static_cast<std::uint64_t>(colStarts_[j + 1]) > A.indices.size)
            fail("its row indices end before column " + text(j) + "'s");
        for (std::int64_t k = colStarts_[j]; k < colStarts_[j + 1]; ++k)
            if (ir[k] != rows_[k])
                fail("column " + text(j) + " stores row " + text(ir[k]) +
                     " where the analysed pattern has row " + text(rows_[k]));
    }
    if (A.dataSize < rows_.size()) fail("it has fewer than " + text(rows_.size()) + " values");
}

Factored SymbolicAnalysis::factor(const CscArrays& A, StageTimes& times, FactorForm form) const {
    if (A.indptr.wide) requireSamePattern<std::int64_t>(A);
    else requireSamePattern<std::int32_t>(A);
    return factorInSession(A, ordering_, times, form, [this](cholmod_sparse*, cholmod_common* common) {
        FactorHandle L(cholmod_l_copy_factor(symbolic_.get(), common), FreeFactor{common});
        if (!L) cholmodFailed(*common, "copy_factor");
        return L;
    });
}

// CHOLMOD keeps each column's rows sorted, its diagonal first.
PermutedFactor<std::int64_t> permutedFactor(const cholmod_factor& L) {
    PermutedFactor<std::int64_t> f;
    f.n = L.n;
    f.colStarts = static_cast<const SuiteSparse_long*>(L.p);
    f.rows = static_cast<const SuiteSparse_long*>(L.i);
    f.values = static_cast<const double*>(L.x);
    f.perm = static_cast<const SuiteSparse_long*>(L.Perm);
    return f;
}

SupernodalFactor<std::int64_t> supernodalFactor(const cholmod_factor& L) {
    SupernodalFactor<std::int64_t> f;
    f.n = L.n;
    f.supernodes = L.nsuper;
    f.super = static_cast<const SuiteSparse_long*>(L.super);
    f.pi = static_cast<const SuiteSparse_long*>(L.pi);
    f.px = static_cast<const SuiteSparse_long*>(L.px);
    f.s = static_cast<const SuiteSparse_long*>(L.s);
    f.x = static_cast<const double*>(L.x);
    f.perm = static_cast<const SuiteSparse_long*>(L.Perm);
    f.packed = true;
    f.overwritable = true;  // the factorisation's own, freed after the call
    return f;
}

}  // namespace pelkrand::python
