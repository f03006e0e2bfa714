// The native routines, registered so that R finds them by symbol only.
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

// R runs R_init_pelkrand on loading the library, which hands it the table of .Call entry points
// declared here.
extern "C" SEXP pelkrand_selected_inverse(SEXP upper, SEXP ordering, SEXP diagonal,
                                          SEXP threads);
extern "C" SEXP pelkrand_inverse_on_pattern(SEXP upper, SEXP ordering, SEXP threads);
extern "C" SEXP pelkrand_factor_inverse(SEXP factor, SEXP diagonal, SEXP threads);
extern "C" SEXP pelkrand_analyze(SEXP upper, SEXP ordering);
extern "C" SEXP pelkrand_on_analysis(SEXP analysis, SEXP upper, SEXP what, SEXP threads);
extern "C" SEXP pelkrand_takahashi(SEXP arguments);

// Each number is the argument count R checks a .Call against, so it must change with the
// declaration: analysis, upper, what and threads make 4 for pelkrand_on_analysis. The null row
// ends the table.
static const R_CallMethodDef callMethods[] = {
    {"pelkrand_selected_inverse", reinterpret_cast<DL_FUNC>(&pelkrand_selected_inverse), 4},
    {"pelkrand_inverse_on_pattern", reinterpret_cast<DL_FUNC>(&pelkrand_inverse_on_pattern), 3},
    {"pelkrand_factor_inverse", reinterpret_cast<DL_FUNC>(&pelkrand_factor_inverse), 3},
    {"pelkrand_analyze", reinterpret_cast<DL_FUNC>(&pelkrand_analyze), 2},
    {"pelkrand_on_analysis", reinterpret_cast<DL_FUNC>(&pelkrand_on_analysis), 4},
    {"pelkrand_takahashi", reinterpret_cast<DL_FUNC>(&pelkrand_takahashi), 1},
    {nullptr, nullptr, 0}};

extern "C" void R_init_pelkrand(DllInfo* dll) {
    R_registerRoutines(dll, nullptr, callMethods, nullptr, nullptr);
    // Stops R from searching the library's exported symbols for a name that the table lacks.
    R_useDynamicSymbols(dll, FALSE);
    // From here a .Call naming its routine by a character string fails; R code must pass the
    // registered symbol object.
    R_forceSymbols(dll, TRUE);
}
