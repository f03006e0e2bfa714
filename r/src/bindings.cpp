// The package's entry points: Matrix's objects handed to the factorisation, the
// front-end layer and the kernel, and their results handed back as Matrix's
// objects. A failure of the module's own comes back as a value of class
// "pelkrand_failure", which the R code signals as a pelkrand_error condition.
#include "factor_inverse.h"
#include "matrix_cholesky.h"
#include "pattern_inverse.h"
#include "selected_inverse.h"

#include <Rcpp.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using pelkrand::CscView;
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

// The factor as the layer reads it, borrowed from L.
pelkrand::PermutedFactor<int> permutedFactor(const MatrixCholesky& L) {
    return {static_cast<std::uint64_t>(L.n()), L.p(), L.i(), L.x(), L.perm()};
}

// Σ in A's order, with A's dimnames, on `threads` threads: the factor is freed
// once the layer has taken it, before the result is allocated.
SEXP invertInOriginalOrder(SEXP upper, SEXP ordering, Selection selection, unsigned threads) {
    const CscSlots a = cscSlots(upper);
    const UpperTriangle A{a.cols, a.p, a.i, a.x};
    std::unique_ptr<FactorInverse> inverse;
    {
        const MatrixCholesky L(A, parseOrdering(ordering));
        inverse = std::make_unique<FactorInverse>(permutedFactor(L),
                                                  pelkrand::InverseOptions{selection, threads});
    }
    const std::uint64_t count = inverse->entryCount();
    if (selection == Selection::kDiagonal) {
        Rcpp::Shield<SEXP> v(allocate(REALSXP, count));
        inverse->write<int>(nullptr, nullptr, REAL(v));
        return v;
    }
    if (!pelkrand::resultIndexFits<int>(count)) throw InversionError(kTooLargeForR);
    Rcpp::Shield<SEXP> out(newUpperSymmetric(a.cols, count));
    setSlot(out, "Dimnames", slot(upper, "Dimnames"));
    inverse->write<int>(INTEGER(slot(out, "p")), INTEGER(slot(out, "i")), REAL(slot(out, "x")));
    return out;
}

// Σ at A's own stored positions: the layer's lean sweep on the factor of A's
// upper triangle, whose pattern holds that triangle's. The result takes the
// pattern and the dimnames of `upper`, stored zeros included; on `threads` threads.
SEXP invertOnOwnPattern(SEXP upper, SEXP ordering, unsigned threads) {
    const CscSlots a = cscSlots(upper);
    const UpperTriangle A{a.cols, a.p, a.i, a.x};
    std::unique_ptr<PatternInverse> inverse;
    {
        const MatrixCholesky L(A, parseOrdering(ordering));
        inverse = std::make_unique<PatternInverse>(permutedFactor(L),
                                                   pelkrand::HostPattern<int>{a.p, a.i}, threads);
    }
    const std::uint64_t count = inverse->entryCount();
    Rcpp::Shield<SEXP> out(newUpperSymmetric(a.cols, count));
    setSlot(out, "Dimnames", slot(upper, "Dimnames"));
    std::copy(a.p, a.p + a.cols + 1, INTEGER(slot(out, "p")));
    std::copy(a.i, a.i + count, INTEGER(slot(out, "i")));
    inverse->write(REAL(slot(out, "x")));
    return out;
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

// A dgCMatrix's arrays as the kernel's 64-bit view (widened once).
struct KernelOperand {
    CscView view;
    std::vector<std::uint64_t> jc, ir;
};

KernelOperand kernelOperand(SEXP M) {
    const CscSlots m = cscSlots(M);
    KernelOperand out;
    out.jc.assign(m.p, m.p + m.cols + 1);
    out.ir.assign(m.i, m.i + m.p[m.cols]);
    out.view = CscView{static_cast<std::uint64_t>(m.rows), static_cast<std::uint64_t>(m.cols),
                       out.jc.data(), out.ir.data(), m.x};
    return out;
}

// The kernel's result on P and its mirror, kept as its upper triangle: in each
// column the rows ≤ j come first.
SEXP takahashiUpper(SEXP R, SEXP S, SEXP V) {
    const KernelOperand r = kernelOperand(R), s = kernelOperand(S);
    std::optional<KernelOperand> v;
    if (!Rf_isNull(V)) v = kernelOperand(V);
    pelkrand::SplitColumns sigma = pelkrand::withModuleFailures([&] {
        return pelkrand::computeSelectedInverseArrays(r.view, s.view, v ? &v->view : nullptr);
    });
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

// upper, ordering, threads: as above; Σ on upper's own pattern.
extern "C" SEXP pelkrand_inverse_on_pattern(SEXP upper, SEXP ordering, SEXP threads) {
    BEGIN_RCPP
    const unsigned count = Rcpp::as<unsigned>(threads);
    return reportingFailures([&] { return invertOnOwnPattern(upper, ordering, count); });
    END_RCPP
}

// R, S: dgCMatrix, checked for the module's messages; V: a dgCMatrix or NULL.
extern "C" SEXP pelkrand_takahashi(SEXP R, SEXP S, SEXP V) {
    BEGIN_RCPP
    return reportingFailures([&] { return takahashiUpper(R, S, V); });
    END_RCPP
}
