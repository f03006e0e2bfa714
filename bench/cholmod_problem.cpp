// Ordering and factorisation by CHOLMOD (long-index interface).
#include "cholmod_problem.h"

#include <cholmod.h>

#include <dlfcn.h>

#include <algorithm>
#include <stdexcept>

namespace bench {
namespace {

// One CHOLMOD session; finished on every exit.
class Cholmod {
public:
    Cholmod() { cholmod_l_start(&common_); }
    ~Cholmod() { cholmod_l_finish(&common_); }
    // A copy would share the session's workspace, and cholmod_l_finish would then run on it twice.
    Cholmod(const Cholmod&) = delete;
    Cholmod& operator=(const Cholmod&) = delete;
    cholmod_common* operator->() { return &common_; }
    cholmod_common* get() { return &common_; }

    // Throws on errors alone. CHOLMOD's error codes are negative and its warnings positive, so
    // CHOLMOD_NOT_POSDEF passes here and needs a test of its own after the factorisation.
    void check(const char* what) {
        if (common_.status < CHOLMOD_OK) {
            throw std::runtime_error(std::string("CHOLMOD failed in ") + what + " (status " +
                                     std::to_string(common_.status) + ")");
        }
    }

private:
    cholmod_common common_;
};

// Copies A into a matrix the caller must release with cholmod_l_free_sparse. The arguments after
// nnz declare it sorted, packed and stored as its lower triangle (stype -1), so A must hold only
// that triangle, with rows ascending in each column.
cholmod_sparse* toCholmod(const SymmetricMatrix& A, Cholmod& cm) {
    const std::size_t nnz = A.row.size();
    cholmod_sparse* M = cholmod_l_allocate_sparse(static_cast<std::size_t>(A.n),
                                                  static_cast<std::size_t>(A.n), nnz, 1, 1, -1,
                                                  CHOLMOD_REAL, cm.get());
    cm.check("allocate_sparse");
    std::copy(A.colStart.begin(), A.colStart.end(), static_cast<SuiteSparse_long*>(M->p));
    std::copy(A.row.begin(), A.row.end(), static_cast<SuiteSparse_long*>(M->i));
    std::copy(A.value.begin(), A.value.end(), static_cast<double*>(M->x));
    return M;
}

// With nmethods at 1 the analysis tries method[0] alone and cannot settle on another ordering.
void forceOrdering(Cholmod& cm, int method) {
    cm->nmethods = 1;
    cm->method[0].ordering = method;
}

}  // namespace

const char* orderingName(Ordering ordering) { return ordering == Ordering::kAmd ? "AMD" : "METIS"; }

std::string cholmodVersion() {
    return std::to_string(CHOLMOD_MAIN_VERSION) + "." + std::to_string(CHOLMOD_SUB_VERSION) + "." +
           std::to_string(CHOLMOD_SUBSUB_VERSION);
}

// Finds out by trying: analyses the 2×2 matrix [2 -1; -1 2] with METIS forced. Its lower triangle
// has rows 0 and 1 in column 0 and row 1 in column 1, hence colStart {0, 2, 3}.
bool cholmodHasMetis() {
    Cholmod cm;
    // A failed analysis is an ordinary answer here, so CHOLMOD is kept from printing about it.
    cm->print = 0;
    SymmetricMatrix tiny;
    tiny.n = 2;
    tiny.colStart = {0, 2, 3};
    tiny.row = {0, 1, 1};
    tiny.value = {2.0, -1.0, 2.0};
    cholmod_sparse* M = toCholmod(tiny, cm);
    forceOrdering(cm, CHOLMOD_METIS);
    cm->error_handler = nullptr;
    cholmod_factor* L = cholmod_l_analyze(M, cm.get());
    const bool ok = L != nullptr && cm->status == CHOLMOD_OK && cm->selected == 0 &&
                    cm->method[0].ordering == CHOLMOD_METIS;
    cholmod_l_free_factor(&L, cm.get());
    cholmod_l_free_sparse(&M, cm.get());
    return ok;
}

bool setBlasThreads(int threads) {
    using Setter = void (*)(int);
    // Looked up at run time, so the program needs no OpenBLAS to link; with another BLAS the
    // symbol is absent and nothing changes.
    const auto set = reinterpret_cast<Setter>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (!set) return false;
    set(threads);
    return true;
}

FactoredProblem factorWithCholmod(const SymmetricMatrix& A, Ordering ordering,
                                  const TimingPolicy& policy, const std::vector<int>& blasThreads) {
    Cholmod cm;
    cholmod_sparse* M = toCholmod(A, cm);
    FactoredProblem out;
    out.n = A.n;

    // Supernodal: the factorisation a user of CHOLMOD pays for.
    forceOrdering(cm, ordering == Ordering::kAmd ? CHOLMOD_AMD : CHOLMOD_METIS);
    cm->supernodal = CHOLMOD_SUPERNODAL;
    // The postorder is folded into Lsuper->Perm, so the permutation read below already contains
    // it.
    cm->postorder = 1;
    cholmod_factor* Lsuper = cholmod_l_analyze(M, cm.get());
    cm.check("analyze");
    // Read now, because the second analysis sets cm->fl again.
    out.supernodalFlops = cm->fl;
    setBlasThreads(1);
    // Only numeric work is timed: every run refills the same Lsuper from the one analysis above.
    out.supernodalFactorSeconds = medianSeconds(policy, [&] {
        cholmod_l_factorize(M, Lsuper, cm.get());
    });
    cm.check("supernodal factorize");
    // One thread is the time to beat. With 2.0 s on one thread, 1.2 s on two and 1.5 s on four,
    // the result is 1.2 s and bestBlasThreads 2; if none is faster, it stays at 1.
    out.bestFactorSeconds = out.supernodalFactorSeconds;
    for (int threads : blasThreads) {
        // One thread is already timed, and without OpenBLAS the count cannot be set, so a repeat
        // would measure the same thing.
        if (threads == 1 || !setBlasThreads(threads)) continue;
        const double seconds = medianSeconds(policy, [&] { cholmod_l_factorize(M, Lsuper, cm.get()); });
        cm.check("supernodal factorize");
        if (seconds < out.bestFactorSeconds) {
            out.bestFactorSeconds = seconds;
            out.bestBlasThreads = threads;
        }
    }
    setBlasThreads(1);
    // A warning in CHOLMOD's terms, so check() let it through. All runs factorise the same matrix,
    // so the last status stands for them all.
    if (cm->status == CHOLMOD_NOT_POSDEF) throw std::runtime_error("matrix is not positive definite");
    const auto* perm = static_cast<const SuiteSparse_long*>(Lsuper->Perm);
    out.perm.assign(perm, perm + A.n);
    cholmod_l_free_factor(&Lsuper, cm.get());

    // Simplicial LL' with the same permutation: the exact pattern of L with its fill.
    std::vector<SuiteSparse_long> given(out.perm.begin(), out.perm.end());
    forceOrdering(cm, CHOLMOD_GIVEN);
    cm->supernodal = CHOLMOD_SIMPLICIAL;
    // A further postorder would change the given permutation and trip the comparison below.
    cm->postorder = 0;
    cm->final_ll = 1;
    cholmod_factor* L = cholmod_l_analyze_p(M, given.data(), nullptr, 0, cm.get());
    cm.check("analyze_p");
    cholmod_l_factorize(M, L, cm.get());
    cm.check("simplicial factorize");
    // Converts an LDL' result, since the kernel is handed L with its diagonal. The flags after the
    // type ask for LL', not supernodal, packed, with columns in order.
    if (!L->is_ll) cholmod_l_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, L, cm.get());
    const auto* lperm = static_cast<const SuiteSparse_long*>(L->Perm);
    // The timings and L must belong to one ordering, and callers map rows of L back to A through
    // out.perm.
    if (!std::equal(out.perm.begin(), out.perm.end(), lperm))
        throw std::runtime_error("CHOLMOD changed the given permutation");
    // Moves the numeric values out of L, which is left symbolic; from here on they are read from
    // Ls.
    cholmod_sparse* Ls = cholmod_l_factor_to_sparse(L, cm.get());
    cm.check("factor_to_sparse");
    // FactoredProblem promises ascending rows, and only in a packed matrix do the column starts
    // alone delimit the columns and p[A.n] give the entry count.
    if (!Ls->sorted || !Ls->packed) throw std::runtime_error("factor not sorted and packed");
    const auto* p = static_cast<const SuiteSparse_long*>(Ls->p);
    const auto* i = static_cast<const SuiteSparse_long*>(Ls->i);
    const auto* x = static_cast<const double*>(Ls->x);
    const std::size_t nnz = static_cast<std::size_t>(p[A.n]);
    out.jc.assign(p, p + A.n + 1);
    out.ir.assign(i, i + nnz);
    out.pr.assign(x, x + nnz);
    cholmod_l_free_sparse(&Ls, cm.get());
    cholmod_l_free_factor(&L, cm.get());
    cholmod_l_free_sparse(&M, cm.get());
    return out;
}

}  // namespace bench
