// The package's entry points: Matrix's objects handed to the factorisation, the
// front-end layer and the kernel, and their results handed back as Matrix's
// objects. A failure of the module's own comes back as a value of class
// "pelkrand_failure", which the R code signals as a pelkrand_error condition.
#include "converted_arguments.h"
#include "direct_call.h"
#include "factor_inverse.h"
#include "inverse_plan.h"
#include "matrix_cholesky.h"
#include "pattern_inverse.h"
#include "selected_inverse.h"

#include <Rcpp.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using pelkrand::FactorInverse;
using pelkrand::InversionError;
using pelkrand::PatternInverse;
using pelkrand::Selection;
using rpelkrand::MatrixCholesky;
using rpelkrand::NotPositiveDefinite;
using rpelkrand::UpperTriangle;

namespace {

const char* const kTooLargeForR =
    "The selected inverse has more entries than a dsCMatrix can hold (2^31 - 1).";

// A failure to report once every C++ object of the call is gone.
struct Failure {
    std::string message;
    int column = 0;           // of A, from 1; 0 unless A is not positive definite
    int permutedColumn = 0;  // of the ordered matrix
};

// R objects are made by R's own calls inside Rcpp::unwindProtect: should R fail
// to allocate, its long jump becomes a C++ exception that unwinds the caller's
// objects before R resumes it.
template <class F>
SEXP protectedR(F&& make) {
    return Rcpp::unwindProtect(std::function<SEXP()>(std::forward<F>(make)));
}

SEXP allocate(SEXPTYPE type, std::uint64_t length) {
    return protectedR([&] { return Rf_allocVector(type, static_cast<R_xlen_t>(length)); });
}

SEXP slot(SEXP object, const char* name) { return R_do_slot(object, Rf_install(name)); }

void setSlot(SEXP object, const char* name, SEXP value) {
    PROTECT(value);
    R_do_slot_assign(object, Rf_install(name), value);
    UNPROTECT(1);
}

SEXP failureValue(const Failure& failure) {
    return protectedR([&] {
        const char* names[] = {"message", "column", "permuted_column", ""};
        SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
        SET_VECTOR_ELT(out, 0, Rf_mkString(failure.message.c_str()));
        SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(failure.column));
        SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(failure.permutedColumn));
        Rf_setAttrib(out, R_ClassSymbol, Rf_mkString("pelkrand_failure"));
        UNPROTECT(1);
        return out;
    });
}

// A CsparseMatrix's column starts, rows and values, borrowed.
struct CscSlots {
    int rows = 0, cols = 0;
    const int* p = nullptr;
    const int* i = nullptr;
    const double* x = nullptr;
};

CscSlots cscSlots(SEXP M) {
    const int* dim = INTEGER(slot(M, "Dim"));
    return {dim[0], dim[1], INTEGER(slot(M, "p")), INTEGER(slot(M, "i")), REAL(slot(M, "x"))};
}

// An n × n dsCMatrix, upper triangle stored, with room for `entries` entries.
SEXP newUpperSymmetric(int n, std::uint64_t entries) {
    return protectedR([&] {
        SEXP out = PROTECT(R_do_new_object(R_do_MAKE_CLASS("dsCMatrix")));
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        INTEGER(dim)[0] = INTEGER(dim)[1] = n;
        setSlot(out, "Dim", dim);
        setSlot(out, "uplo", Rf_mkString("U"));
        setSlot(out, "p", Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n) + 1));
        setSlot(out, "i", Rf_allocVector(INTSXP, static_cast<R_xlen_t>(entries)));
        setSlot(out, "x", Rf_allocVector(REALSXP, static_cast<R_xlen_t>(entries)));
        UNPROTECT(2);
        return out;
    });
}

rpelkrand::Ordering parseOrdering(SEXP ordering) {
    const std::string name = Rcpp::as<std::string>(ordering);
    return name == "natural" ? rpelkrand::Ordering::kNatural : rpelkrand::Ordering::kAmd;
}

// The layer's result as R holds it: the variances, or an n × n dsCMatrix with
// the given dimnames (NULL: none). Of a FactorInverse or an InversePlan.
template <class Inverse>
SEXP resultOf(Inverse& inverse, Selection selection, int n, SEXP dimnames) {
    const std::uint64_t count = inverse.entryCount();
    if (selection == Selection::kDiagonal) {
        Rcpp::Shield<SEXP> v(allocate(REALSXP, count));
        inverse.template write<int>(nullptr, nullptr, REAL(v));
        return v;
    }
    if (!pelkrand::resultIndexFits<int>(count)) throw InversionError(kTooLargeForR);
    Rcpp::Shield<SEXP> out(newUpperSymmetric(n, count));
    if (!Rf_isNull(dimnames)) setSlot(out, "Dimnames", dimnames);
    inverse.template write<int>(INTEGER(slot(out, "p")), INTEGER(slot(out, "i")), REAL(slot(out, "x")));
    return out;
}

// A's upper triangle, the part of A that Matrix's CHOLMOD reads.
pelkrand::FactoredPattern<int> factoredPattern(const pelkrand::HostPattern<int>& pattern) {
    return {pattern, pelkrand::Triangle::kUpper};
}

// Σ from the supernodal factor L of A: taken onto the fill's pattern by the
// layer, or for the variances read in place (again on the fill's pattern when a
// variance is not finite, for the bits of the fill's own factor).
std::unique_ptr<FactorInverse> inverseOf(const MatrixCholesky& L, const pelkrand::HostPattern<int>& pattern,
                                         Selection selection, unsigned threads) {
    const pelkrand::InverseOptions options{selection, threads};
    if (selection == Selection::kDiagonal) {
        auto inverse = std::make_unique<FactorInverse>(L.supernodal(), options);
        if (inverse->sameBitsAsOnFill()) return inverse;
    }
    return std::make_unique<FactorInverse>(L.supernodal(), factoredPattern(pattern), options);
}

// Σ at A's own stored positions from the supernodal factor L of A, read in place
// and then freed; again on the simplicial factor of the fill, in the same
// ordering, when a variance is not finite.
std::unique_ptr<PatternInverse> inverseOnPattern(std::unique_ptr<MatrixCholesky> L, const UpperTriangle& A,
                                                 rpelkrand::Ordering ordering,
                                                 const pelkrand::HostPattern<int>& pattern, unsigned threads) {
    auto inverse = std::make_unique<PatternInverse>(L->supernodal(), pattern, threads);
    L.reset();
    if (!inverse->sameBitsAsOnFill()) {
        const MatrixCholesky simplicial(A, ordering, rpelkrand::FactorForm::kSimplicial);
        inverse = std::make_unique<PatternInverse>(simplicial.simplicial(), pattern, threads);
    }
    return inverse;
}

// Σ in A's order, with A's dimnames, on `threads` threads, from the supernodal
// factor, which is freed once the layer has taken it, before the result is
// allocated.
SEXP invertInOriginalOrder(SEXP upper, SEXP ordering, Selection selection, unsigned threads) {
    const CscSlots a = cscSlots(upper);
    const UpperTriangle A{a.cols, a.p, a.i, a.x};
    std::unique_ptr<FactorInverse> inverse;
    {
        const MatrixCholesky L(A, parseOrdering(ordering));
        inverse = inverseOf(L, {a.p, a.i}, selection, threads);
    }
    return resultOf(*inverse, selection, a.cols, slot(upper, "Dimnames"));
}

// The values at A's own stored positions in a dsCMatrix of upper's pattern and
// dimnames.
SEXP patternResult(const PatternInverse& inverse, SEXP upper, const CscSlots& a) {
    const std::uint64_t count = inverse.entryCount();
    Rcpp::Shield<SEXP> out(newUpperSymmetric(a.cols, count));
    setSlot(out, "Dimnames", slot(upper, "Dimnames"));
    std::copy(a.p, a.p + a.cols + 1, INTEGER(slot(out, "p")));
    std::copy(a.i, a.i + count, INTEGER(slot(out, "i")));
    inverse.write(REAL(slot(out, "x")));
    return out;
}

// Σ at A's own stored positions: the layer's lean sweep on the factor of A's
// upper triangle, whose pattern holds that triangle's. The result takes the
// pattern and the dimnames of `upper`, stored zeros included; on `threads`
// threads.
SEXP invertOnOwnPattern(SEXP upper, SEXP ordering, unsigned threads) {
    const CscSlots a = cscSlots(upper);
    const UpperTriangle A{a.cols, a.p, a.i, a.x};
    const rpelkrand::Ordering order = parseOrdering(ordering);
    const auto inverse = inverseOnPattern(std::make_unique<MatrixCholesky>(A, order), A, order, {a.p, a.i}, threads);
    return patternResult(*inverse, upper, a);
}

// A CHMfactor's L, as the layer reads it: a supernodal one's supernodes in place,
// or (the whole pattern) copied into compressed columns on the supernodes'
// pattern; a simplicial one's columns copied packed, and for an LDL' factor as
// L·√D, column j scaled by √D(j), each product rounded.
struct FactorSlots {
    int n = 0;
    std::vector<int> perm;
    bool supernodal = false;
    pelkrand::SupernodalFactor<int> supernodes;
    std::vector<int> colStarts, rows;
    std::vector<double> values;

    FactorSlots(SEXP factor, bool columns) {
        n = INTEGER(slot(factor, "Dim"))[0];
        SEXP typeSlot = slot(factor, "type");
        requireWellFormed(Rf_length(typeSlot) >= 3);
        const int* type = INTEGER(typeSlot);
        SEXP permSlot = slot(factor, "perm");
        if (Rf_xlength(permSlot) == n) {
            perm.assign(INTEGER(permSlot), INTEGER(permSlot) + n);
        } else {
            perm.resize(static_cast<std::size_t>(n));
            std::iota(perm.begin(), perm.end(), 0);
        }
        supernodal = type[2] != 0;
        const R_xlen_t xLength = Rf_xlength(slot(factor, "x"));
        if (supernodal) {
            SEXP super = slot(factor, "super"), pi = slot(factor, "pi"), px = slot(factor, "px");
            const int count = Rf_length(super) - 1;
            const auto ascending = [&](SEXP starts, R_xlen_t limit) {
                const int* v = INTEGER(starts);
                if (Rf_length(starts) != count + 1 || v[0] != 0 || v[count] > limit) return false;
                for (int k = 0; k < count; ++k)
                    if (v[k + 1] <= v[k]) return false;
                return true;
            };
            requireWellFormed(count >= 1 && ascending(super, n) && INTEGER(super)[count] == n &&
                              ascending(pi, Rf_xlength(slot(factor, "s"))) && ascending(px, xLength));
            for (int k = 0; k < count; ++k) {
                const R_xlen_t width = INTEGER(super)[k + 1] - INTEGER(super)[k];
                const R_xlen_t height = INTEGER(pi)[k + 1] - INTEGER(pi)[k];
                requireWellFormed(height >= width && INTEGER(px)[k] + width * height <= xLength);
            }
            supernodes = {static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(count), INTEGER(super),
                          INTEGER(pi), INTEGER(px), INTEGER(slot(factor, "s")), REAL(slot(factor, "x")),
                          perm.data(), false, false};
            if (columns) copySupernodes();
            return;
        }
        const bool ll = type[1] != 0;
        SEXP pSlot = slot(factor, "p"), nzSlot = slot(factor, "nz");
        const int* p = INTEGER(pSlot);
        const int* i = INTEGER(slot(factor, "i"));
        const int* nz = INTEGER(nzSlot);
        const double* x = REAL(slot(factor, "x"));
        const R_xlen_t limit = std::min(xLength, Rf_xlength(slot(factor, "i")));
        requireWellFormed(Rf_xlength(pSlot) > n && Rf_xlength(nzSlot) >= n);
        for (int j = 0; j < n; ++j)
            requireWellFormed(p[j] >= 0 && nz[j] >= 1 && static_cast<R_xlen_t>(p[j]) + nz[j] <= limit);
        colStarts.assign(1, 0);
        for (int j = 0; j < n; ++j) {
            const double scale = ll ? 1.0 : std::sqrt(x[p[j]]);
            if (!ll && !(x[p[j]] > 0.0))
                throw std::runtime_error("The LDL' factor's D is not positive at column " + std::to_string(j + 1) + ".");
            for (int q = p[j]; q < p[j] + nz[j]; ++q) {
                rows.push_back(i[q]);
                values.push_back(ll ? x[q] : q == p[j] ? scale : x[q] * scale);
            }
            colStarts.push_back(static_cast<int>(rows.size()));
        }
    }

    static void requireWellFormed(bool holds) {
        if (!holds) throw InversionError("The factor's slots do not describe a factor of its dimension.");
    }

    // Column k0 + t of supernode s: its rows from the t-th on, and their values.
    void copySupernodes() {
        const pelkrand::SupernodalFactor<int>& f = supernodes;
        colStarts.assign(1, 0);
        for (std::uint64_t s = 0; s < f.supernodes; ++s) {
            const int height = f.pi[s + 1] - f.pi[s];
            for (int t = 0; t < f.super[s + 1] - f.super[s]; ++t) {
                rows.insert(rows.end(), f.s + f.pi[s] + t, f.s + f.pi[s + 1]);
                const double* column = f.x + f.px[s] + static_cast<std::ptrdiff_t>(t) * height + t;
                values.insert(values.end(), column, column + (height - t));
                colStarts.push_back(static_cast<int>(rows.size()));
            }
        }
    }

    pelkrand::PermutedFactor<int> permuted() const {
        return {static_cast<std::uint64_t>(n), colStarts.data(), rows.data(), values.data(), perm.data()};
    }
};

// Σ of the factor's own P·A·Pᵀ in A's order: its diagonal, or its upper triangle on
// the factor's pattern, on `threads` threads.
SEXP invertFactor(SEXP factor, Selection selection, unsigned threads) {
    std::unique_ptr<FactorInverse> inverse;
    int n = 0;
    {
        const FactorSlots L(factor, selection != Selection::kDiagonal);
        n = L.n;
        const pelkrand::InverseOptions options{selection, threads};
        inverse = L.supernodal && selection == Selection::kDiagonal
                      ? std::make_unique<FactorInverse>(L.supernodes, options)
                      : std::make_unique<FactorInverse>(L.permuted(), options);
    }
    return resultOf(*inverse, selection, n, R_NilValue);
}

// An analysis kept by R: CHOLMOD's, and the layer's plan for the upper triangle,
// made by the first selected_inverse on it and kept for the next with the same
// threads. R frees it with its object.
struct KeptAnalysis {
    rpelkrand::MatrixAnalysis symbolic;
    std::unique_ptr<pelkrand::InversePlan> plan;
};

void freeAnalysis(SEXP pointer) {
    delete static_cast<KeptAnalysis*>(R_ExternalPtrAddr(pointer));
    R_ClearExternalPtr(pointer);
}

KeptAnalysis& keptAnalysis(SEXP pointer) {
    auto* kept = TYPEOF(pointer) == EXTPTRSXP ? static_cast<KeptAnalysis*>(R_ExternalPtrAddr(pointer)) : nullptr;
    if (!kept) throw std::runtime_error("The analysis is no longer held (an object saved and loaded again)");
    return *kept;
}

SEXP analyze(SEXP upper, SEXP ordering) {
    const CscSlots a = cscSlots(upper);
    std::unique_ptr<KeptAnalysis> kept(new KeptAnalysis{
        rpelkrand::MatrixAnalysis(UpperTriangle{a.cols, a.p, a.i, a.x}, parseOrdering(ordering)), nullptr});
    Rcpp::Shield<SEXP> pointer(protectedR([&] { return R_MakeExternalPtr(kept.get(), R_NilValue, R_NilValue); }));
    R_RegisterCFinalizerEx(pointer, freeAnalysis, TRUE);
    kept.release();
    return pointer;
}

// Σ of A (a dsCMatrix, uplo "U", on the analysed pattern) on the kept analysis:
// the upper triangle on the kept plan, the variances or Σ at A's own positions as
// the one-shot calls take them.
SEXP onAnalysis(SEXP pointer, SEXP upper, const std::string& what, unsigned threads) {
    KeptAnalysis& kept = keptAnalysis(pointer);
    const CscSlots a = cscSlots(upper);
    const UpperTriangle A{a.cols, a.p, a.i, a.x};
    const pelkrand::HostPattern<int> pattern{a.p, a.i};
    if (what == "A") {
        const auto inverse = inverseOnPattern(std::make_unique<MatrixCholesky>(A, kept.symbolic), A,
                                              kept.symbolic.ordering(), pattern, threads);
        return patternResult(*inverse, upper, a);
    }
    if (what == "diagonal") {
        std::unique_ptr<FactorInverse> inverse;
        {
            const MatrixCholesky L(A, kept.symbolic);
            inverse = inverseOf(L, pattern, Selection::kDiagonal, threads);
        }
        return resultOf(*inverse, Selection::kDiagonal, a.cols, R_NilValue);
    }
    {
        const MatrixCholesky L(A, kept.symbolic);
        if (kept.plan && kept.plan->options().threads == threads) {
            kept.plan->load(L.supernodal());
        } else {
            kept.plan.reset();
            kept.plan = std::make_unique<pelkrand::InversePlan>(
                L.supernodal(), factoredPattern(pattern), pelkrand::InverseOptions{Selection::kUpperTriangle, threads});
        }
    }
    return resultOf(*kept.plan, Selection::kUpperTriangle, a.cols, slot(upper, "Dimnames"));
}

// The call's result, or its failure as a value once the call's objects are gone.
template <class F>
SEXP reportingFailures(F&& call) {
    std::optional<Failure> failure;
    try {
        return call();
    } catch (const InversionError& e) {
        failure = Failure{e.what()};
    } catch (const NotPositiveDefinite& e) {
        failure = Failure{e.what(), e.column, e.permutedColumn};
    } catch (const std::runtime_error& e) {
        failure = Failure{e.what()};
    }
    return failureValue(*failure);
}

// The module's direct call's arguments as R passed them: each a dgCMatrix, its
// indices widened once, or NULL for an argument that is not a sparse double
// matrix. The result, written whole into arrays of the call's own, is kept as its
// upper triangle.
class RArgs : public pelkrand::gateway::ConvertedArguments {
public:
    explicit RArgs(SEXP arguments) {
        for (R_xlen_t k = 0; k < Rf_xlength(arguments); ++k) {
            SEXP M = VECTOR_ELT(arguments, k);
            if (Rf_isNull(M)) {
                addOther();
                continue;
            }
            const CscSlots m = cscSlots(M);
            addSparse(static_cast<std::uint64_t>(m.rows), static_cast<std::uint64_t>(m.cols), m.p, m.i, m.x);
        }
    }

    pelkrand::gateway::SparseStorage<std::uint64_t> createSparse(std::uint64_t n, std::uint64_t entries) {
        sigma_.start.resize(n + 1);
        sigma_.rows.reset(new std::uint64_t[entries]);
        sigma_.values.reset(new double[entries]);
        return {sigma_.start.data(), sigma_.rows.get(), sigma_.values.get()};
    }

    [[noreturn]] void fail(const char* message) const { throw InversionError(message); }

    // Σ's upper triangle as a dsCMatrix: in each column the rows ≤ j come first.
    SEXP upperResult() const {
        const pelkrand::SplitColumns& sigma = sigma_;
        const std::uint64_t n = sigma.columnCount();
        std::vector<std::uint64_t> start(n + 1, 0);
        for (std::uint64_t j = 0; j < n; ++j) {
            std::uint64_t k = sigma.start[j];
            while (k < sigma.start[j + 1] && sigma.rows[k] <= j) ++k;
            start[j + 1] = start[j] + (k - sigma.start[j]);
        }
        if (!pelkrand::resultIndexFits<int>(start[n])) throw InversionError(kTooLargeForR);
        Rcpp::Shield<SEXP> out(newUpperSymmetric(static_cast<int>(n), start[n]));
        int* p = INTEGER(slot(out, "p"));
        int* i = INTEGER(slot(out, "i"));
        double* x = REAL(slot(out, "x"));
        for (std::uint64_t j = 0; j <= n; ++j) p[j] = static_cast<int>(start[j]);
        for (std::uint64_t j = 0; j < n; ++j) {
            const std::uint64_t from = sigma.start[j];
            for (std::uint64_t k = 0; k < start[j + 1] - start[j]; ++k) {
                i[start[j] + k] = static_cast<int>(sigma.rows[from + k]);
                x[start[j] + k] = sigma.values[from + k];
            }
        }
        return out;
    }

private:
    pelkrand::SplitColumns sigma_;
};

}  // namespace

// upper: a dsCMatrix, uplo "U"; ordering "amd" or "natural"; diagonal: TRUE for
// the variances alone; threads: an integer from 1, checked by the R code.
extern "C" SEXP pelkrand_selected_inverse(SEXP upper, SEXP ordering, SEXP diagonal,
                                          SEXP threads) {
    BEGIN_RCPP
    const Selection selection =
        Rcpp::as<bool>(diagonal) ? Selection::kDiagonal : Selection::kUpperTriangle;
    const unsigned count = Rcpp::as<unsigned>(threads);
    return reportingFailures(
        [&] { return invertInOriginalOrder(upper, ordering, selection, count); });
    END_RCPP
}

// upper, ordering: as above; an external pointer to the kept analysis.
extern "C" SEXP pelkrand_analyze(SEXP upper, SEXP ordering) {
    BEGIN_RCPP
    return reportingFailures([&] { return analyze(upper, ordering); });
    END_RCPP
}

// analysis: the pointer; upper: A on its pattern, checked by the R code; what:
// "factor", "A" or "diagonal"; threads as above.
extern "C" SEXP pelkrand_on_analysis(SEXP analysis, SEXP upper, SEXP what, SEXP threads) {
    BEGIN_RCPP
    const std::string selection = Rcpp::as<std::string>(what);
    const unsigned count = Rcpp::as<unsigned>(threads);
    return reportingFailures([&] { return onAnalysis(analysis, upper, selection, count); });
    END_RCPP
}

// factor: a CHMfactor; diagonal and threads as above.
extern "C" SEXP pelkrand_factor_inverse(SEXP factor, SEXP diagonal, SEXP threads) {
    BEGIN_RCPP
    const Selection selection =
        Rcpp::as<bool>(diagonal) ? Selection::kDiagonal : Selection::kUpperTriangle;
    const unsigned count = Rcpp::as<unsigned>(threads);
    return reportingFailures([&] { return invertFactor(factor, selection, count); });
    END_RCPP
}

// upper, ordering, threads: as above; Σ on upper's own pattern.
extern "C" SEXP pelkrand_inverse_on_pattern(SEXP upper, SEXP ordering, SEXP threads) {
    BEGIN_RCPP
    const unsigned count = Rcpp::as<unsigned>(threads);
    return reportingFailures([&] { return invertOnOwnPattern(upper, ordering, count); });
    END_RCPP
}

// R, S: dgCMatrix, checked for the module's messages; V: a dgCMatrix or NULL.
// arguments: a list of R and S, or of R, S and V, each a dgCMatrix or NULL for an
// argument that is not a sparse double matrix.
extern "C" SEXP pelkrand_takahashi(SEXP arguments) {
    BEGIN_RCPP
    return reportingFailures([&] {
        RArgs args(arguments);
        pelkrand::gateway::directCall(args);
        return args.upperResult();
    });
    END_RCPP
}
