#' Analyse a pattern once, for calls on new values
#'
#' CHOLMOD's ordering and supernodal symbolic analysis of A's pattern, kept
#' for a loop over new values on that pattern (a hyperparameter search, a
#' Laplace approximation, EM, a smoother with changing noise). Given to
#' \code{\link{selected_inverse}} or \code{\link{marginal_variances}} as
#' \code{analysis}, each call factors its A numerically on it and gives the
#' bits of the same call without it. \code{selected_inverse} on the factor's
#' pattern also keeps the plan of its first call for the next ones with the
#' same \code{threads}: the factor's pattern on the fill, the sweep's plan, the
#' result's pattern, where each value goes in it and room for the lower columns
#' of the inverse, about 32 bytes for each entry of the factor. R frees what the object holds once the object is
#' collected; a copy saved and loaded again no longer holds it.
#'
#' @param A A symmetric sparse matrix, as for \code{selected_inverse}; only its
#'   pattern is kept, and its values need not be positive definite.
#' @param ordering CHOLMOD's fill-reducing ordering, as for
#'   \code{selected_inverse}.
#' @return An object of class \code{"pelkrand_analysis"}.
#' @seealso \code{\link{selected_inverse}}; \code{update()} of the Matrix
#'   package, for a loop on a factor of one's own.
#' @examples
#' library(Matrix)
#' T <- bandSparse(30, k = -1:1, diagonals = list(rep(-1, 29), rep(2, 30), rep(-1, 29)))
#' G <- kronecker(T, Diagonal(30)) + kronecker(Diagonal(30), T)
#' an <- analyze(G + Diagonal(900))
#' for (s in c(0.1, 1, 10)) {
#'   Q <- G + Diagonal(900, s)
#'   stopifnot(identical(marginal_variances(Q, analysis = an), marginal_variances(Q)))
#' }
#' @export
analyze <- function(A, ordering = c("amd", "natural")) {
  ordering <- match.arg(ordering)
  U <- upper_triangle_of_spd(A)
  pointer <- if (U@Dim[1] > 0L) {
    result_or_signal(.Call(C_pelkrand_analyze, U, ordering), sys.call())
  }
  structure(list(pointer = pointer, Dim = U@Dim, ordering = ordering, p = U@p, i = U@i),
            class = "pelkrand_analysis")
}

#' @rdname analyze
#' @param x An object from \code{analyze}.
#' @param ... Not used.
#' @method print pelkrand_analysis
#' @export
print.pelkrand_analysis <- function(x, ...) {
  cat(sprintf("<pelkrand analysis of a %d x %d pattern, ordering \"%s\">\n",
              x$Dim[1], x$Dim[2], x$ordering))
  invisible(x)
}

# Stops in the user's call unless U (a dsCMatrix, uplo "U") stores exactly the
# analysed pattern, naming the first difference; columns and rows from 1.
require_analysed_pattern <- function(U, analysis, call) {
  if (!inherits(analysis, "pelkrand_analysis")) {
    stop(simpleError("'analysis' must be an object made by analyze()", call))
  }
  fail <- function(what) {
    stop(simpleError(paste0("A's pattern is not the analysed one: ", what), call))
  }
  if (!identical(U@Dim, analysis$Dim)) {
    fail(sprintf("A is %d x %d, not %d x %d", U@Dim[1], U@Dim[2], analysis$Dim[1], analysis$Dim[2]))
  }
  if (identical(U@p, analysis$p) && identical(U@i, analysis$i)) return(invisible())
  counts <- diff(U@p)
  kept <- diff(analysis$p)
  j <- which(counts != kept)[1]
  if (!is.na(j)) {
    fail(sprintf("column %d of its upper triangle stores %d entries, not %d", j, counts[j], kept[j]))
  }
  k <- which(U@i != analysis$i)[1]
  fail(sprintf("column %d of its upper triangle stores row %d where the analysed pattern has row %d",
               findInterval(k - 1, U@p), U@i[k] + 1L, analysis$i[k] + 1L))
}

# Σ of U (on the analysed pattern) on the analysis: what is "factor", "A" or
# "diagonal".
on_analysis <- function(U, analysis, what, threads, call) {
  require_analysed_pattern(U, analysis, call)
  if (U@Dim[1] == 0L) return(if (what == "diagonal") numeric(0) else U)
  result_or_signal(.Call(C_pelkrand_on_analysis, analysis$pointer, U, what, threads), call)
}
