// The factor by Matrix's CHOLMOD, reached through the entry points Matrix exports
// (R_GetCCallable); its own cholmod_common, so Matrix's settings stay untouched.
#include "matrix_cholesky.h"

#include "factor_inverse.h"

#include <new>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

// Last: Matrix's header brings R's, whose macros (length, error, ...) would
// clash with the standard library's names.
#include <Matrix.h>
#include <Matrix_stubs.c>

namespace rpelkrand {

struct MatrixCholesky::State {
    cholmod_common common;
    cholmod_factor* L = nullptr;

    State() {
        M_R_cholmod_start(&common);
        // Failures are read from common.status and thrown; Matrix's handler would
        // leave through R's error() past the caller's destructors.
        common.error_handler = nullptr;
        common.print = 0;
    }
    ~State() {
        if (L) M_cholmod_free_factor(&L, &common);
        M_cholmod_finish(&common);
    }
};

namespace {

[[noreturn]] void cholmodFailed(const cholmod_common& common, const char* step) {
    if (common.status == CHOLMOD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (common.status == CHOLMOD_TOO_LARGE)
        throw std::runtime_error(pelkrand::kTooLargeMessage);
    throw std::runtime_error(std::string("CHOLMOD failed in ") + step + " (status " +
                             std::to_string(common.status) + ")");
}

const char* orderingLabel(Ordering ordering) {
    return ordering == Ordering::kAmd ? "AMD-ordered" : "naturally ordered";
}

}  // namespace

namespace {

// OpenBLAS's own calls, found in the process where R's BLAS is OpenBLAS.
using GetThreads = int (*)();
using SetThreads = void (*)(int);

template <class F>
F openblasCall(const char* name) {
#if defined(__unix__) || defined(__APPLE__)
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
#else
    (void)name;
    return nullptr;
#endif
}

}  // namespace

int BlasThreads::current() {
    const auto get = openblasCall<GetThreads>("openblas_get_num_threads");
    return get ? get() : 0;
}

BlasThreads::BlasThreads(int threads) : caller_(current()) {
    if (const auto set = openblasCall<SetThreads>("openblas_set_num_threads"); set && caller_ > 0) set(threads);
}

BlasThreads::~BlasThreads() {
    if (const auto set = openblasCall<SetThreads>("openblas_set_num_threads"); set && caller_ > 0) set(caller_);
}

namespace {

// Matrix's Cholesky(A, perm, LDL = FALSE, super) settings: one ordering (AMD,
// postordered, or A's own), the supernodal or the simplicial LL' factorisation.
// Simplicial LL' computes L on the exact pattern of the fill: entries of that
// pattern that happen to be 0.0 stay.
void configure(cholmod_common& common, Ordering ordering, FactorForm form) {
    common.nmethods = 1;
    common.method[0].ordering = ordering == Ordering::kAmd ? CHOLMOD_AMD : CHOLMOD_NATURAL;
    common.postorder = ordering == Ordering::kAmd;
    common.supernodal = form == FactorForm::kSupernodal ? CHOLMOD_SUPERNODAL : CHOLMOD_SIMPLICIAL;
    common.final_ll = 1;
    common.final_pack = 1;
    common.final_monotonic = 1;
}

// A's upper triangle as CHOLMOD's symmetric matrix, borrowed.
cholmod_sparse upperTriangle(const UpperTriangle& A) {
    cholmod_sparse upper{};
    upper.nrow = upper.ncol = static_cast<size_t>(A.n);
    upper.nzmax = static_cast<size_t>(A.p[A.n]);
    upper.p = const_cast<int*>(A.p);
    upper.i = const_cast<int*>(A.i);
    upper.x = const_cast<double*>(A.x);
    upper.stype = 1;  // the upper triangle: the stype Matrix's factor is bit-identical with
    upper.itype = CHOLMOD_INT;
    upper.xtype = CHOLMOD_REAL;
    upper.dtype = CHOLMOD_DOUBLE;
    upper.sorted = 1;
    upper.packed = 1;
    return upper;
}

}  // namespace

MatrixCholesky::MatrixCholesky(const UpperTriangle& A, Ordering ordering, FactorForm form)
    : state_(std::make_unique<State>()) {
    configure(state_->common, ordering, form);
    cholmod_sparse upper = upperTriangle(A);
    state_->L = M_cholmod_analyze(&upper, &state_->common);
    if (!state_->L || state_->common.status < CHOLMOD_OK) cholmodFailed(state_->common, "analyze");
    factorize(A, ordering, form);
}

MatrixCholesky::MatrixCholesky(const UpperTriangle& A, const MatrixAnalysis& analysis)
    : state_(std::make_unique<State>()) {
    configure(state_->common, analysis.ordering_, FactorForm::kSupernodal);
    state_->L = M_cholmod_copy_factor(analysis.symbolic_->L, &state_->common);
    if (!state_->L) cholmodFailed(state_->common, "copy_factor");
    factorize(A, analysis.ordering_, FactorForm::kSupernodal);
}

void MatrixCholesky::factorize(const UpperTriangle& A, Ordering ordering, FactorForm form) {
    cholmod_common& common = state_->common;
    cholmod_sparse upper = upperTriangle(A);
    {
        const BlasThreads blas(kFactorBlasThreads);
        M_cholmod_factorize(&upper, state_->L, &common);
    }
    const cholmod_factor& L = *state_->L;
    if (common.status == CHOLMOD_NOT_POSDEF) {
        const int k = static_cast<int>(L.minor);
        const int column = k < A.n ? static_cast<const int*>(L.Perm)[k] + 1 : 0;
        throw NotPositiveDefinite(
            "A is not positive definite: the Cholesky factorisation failed at column " +
                std::to_string(k + 1) + " of the " + orderingLabel(ordering) + " matrix (column " +
                std::to_string(column) + " of A)",
            k + 1, column);
    }
    if (common.status < CHOLMOD_OK) cholmodFailed(common, "factorize");
    if (form == FactorForm::kSupernodal) {
        if (!L.is_super || !L.is_ll || L.xtype != CHOLMOD_REAL)
            throw std::runtime_error("CHOLMOD did not give a supernodal LL' factor");
        return;
    }
    if (L.is_super || !L.is_ll || !L.is_monotonic || L.xtype != CHOLMOD_REAL)
        throw std::runtime_error("CHOLMOD did not give a simplicial LL' factor");
    const int* colStart = static_cast<const int*>(L.p);
    const int* count = static_cast<const int*>(L.nz);
    for (int j = 0; j < A.n; ++j)
        if (colStart[j + 1] - colStart[j] != count[j])
            throw std::runtime_error("CHOLMOD did not give a packed factor");
}

MatrixAnalysis::MatrixAnalysis(const UpperTriangle& A, Ordering ordering)
    : ordering_(ordering), symbolic_(std::make_unique<MatrixCholesky::State>()) {
    configure(symbolic_->common, ordering, FactorForm::kSupernodal);
    cholmod_sparse upper = upperTriangle(A);
    symbolic_->L = M_cholmod_analyze(&upper, &symbolic_->common);
    if (!symbolic_->L || symbolic_->common.status < CHOLMOD_OK) cholmodFailed(symbolic_->common, "analyze");
}

MatrixAnalysis::~MatrixAnalysis() = default;

MatrixCholesky::~MatrixCholesky() = default;

pelkrand::PermutedFactor<int> MatrixCholesky::simplicial() const {
    const cholmod_factor& L = *state_->L;
    return {L.n, static_cast<const int*>(L.p), static_cast<const int*>(L.i), static_cast<const double*>(L.x),
            static_cast<const int*>(L.Perm)};
}

pelkrand::SupernodalFactor<int> MatrixCholesky::supernodal() const {
    const cholmod_factor& L = *state_->L;
    return {L.n,
            L.nsuper,
            static_cast<const int*>(L.super),
            static_cast<const int*>(L.pi),
            static_cast<const int*>(L.px),
            static_cast<const int*>(L.s),
            static_cast<const double*>(L.x),
            static_cast<const int*>(L.Perm),
            false,
            false};
}

}  // namespace rpelkrand
