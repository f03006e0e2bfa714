#' Selected inverse of a sparse symmetric positive-definite matrix
#'
#' \eqn{\Sigma = A^{-1}} on the pattern of A's sparse Cholesky factor and its
#' mirror, in A's own order, without forming the dense inverse. CHOLMOD (as
#' the Matrix package bundles it) orders A to reduce fill and factors it,
#' \eqn{P A P^T = L L^T}; the backward Takahashi recursions then give
#' \eqn{\Sigma} at every position of L's pattern. That pattern holds A's own,
#' so the result has \eqn{\Sigma} wherever A has an entry.
#'
#' With \code{pattern = "A"} the result holds \eqn{\Sigma} at A's own stored
#' positions only, as \eqn{\mathrm{tr}(\Sigma\, \partial A)} in the gradient
#' of a log-determinant needs it: a sweep that keeps only what later columns
#' read computes it, with far less memory than the factor's whole pattern, and
#' gives the same bits at every entry.
#'
#' The factor is the one \code{Cholesky(A, perm = TRUE, LDL = FALSE, super =
#' TRUE)} gives (\code{perm = FALSE} for \code{"natural"}), with R's
#' OpenBLAS on 4 threads during the factorisation (its last bits depend on
#' the count; the caller's count is restored afterwards), taken onto the
#' pattern of the fill. Every entry on its pattern is exact to rounding, and
#' the results are bit for bit reproducible.
#'
#' A factor of one's own, \code{L <- Cholesky(A)}, may be given in place of
#' A: supernodal or simplicial, LL' or LDL'. This is the loop over new
#' values on one pattern, \code{L <- update(L, A_new)}, that reuses the
#' ordering and symbolic analysis. The result is \eqn{\Sigma} of the
#' factor's own \eqn{P A P^T} back in A's order, on the factor's stored
#' pattern: a supernodal factor stores the positions that its relaxed
#' supernodes add to the fill, so the result holds \eqn{\Sigma} there too.
#' An LDL' factor is taken as \eqn{L D^{1/2}}, each product rounded, so its
#' results agree with those of the LL' factor to rounding, not bit for bit.
#'
#' @param A A symmetric sparse matrix of the Matrix package: a
#'   \code{dsCMatrix}, or any \code{sparseMatrix} that Matrix can turn into a
#'   \code{CsparseMatrix} and that equals its transpose exactly. Logical
#'   matrices are taken as 0 and 1. Or a \code{CHMfactor} of such a matrix,
#'   from \code{Cholesky()} or \code{update()}; \code{ordering} and
#'   \code{pattern} are then not given.
#' @param ordering CHOLMOD's fill-reducing ordering: \code{"amd"}
#'   (approximate minimum degree, the default) or \code{"natural"} (A's own).
#'   The CHOLMOD that Matrix bundles has no METIS.
#' @param pattern Where the result holds \eqn{\Sigma}: \code{"factor"} (the
#'   default), the factor's pattern in A's order; or \code{"A"}, exactly the
#'   positions A stores, stored zeros included.
#' @param analysis \code{NULL}, or an object from \code{\link{analyze}} of A's
#'   pattern: A is factored on its ordering and symbolic analysis (and
#'   \code{ordering} is not given), with the same bits.
#' @param threads The recursions' threads: a whole number from 1 to 1024 (the
#'   default, 1, starts none), or \code{NULL} for every core that
#'   \code{parallel::detectCores()} finds. The result's bits do not depend on
#'   it. The threads start once the factorisation is done and have all stopped
#'   when the function returns. With \code{pattern = "A"} and for
#'   \code{marginal_variances}, each thread of the sweep that keeps little
#'   memory holds its own path of the factor's tree.
#' @return \code{selected_inverse}: a \code{dsCMatrix} (upper triangle
#'   stored) with A's dimensions and dimnames, holding \eqn{\Sigma} at every
#'   position of the pattern in A's order; positions of the pattern whose value
#'   is zero stay stored. With \code{pattern = "A"} its stored positions are
#'   those of \code{forceSymmetric(A, "U")}: A's upper triangle, in whichever
#'   triangle A stores it.
#'
#'   \code{marginal_variances}: the numeric vector \eqn{\mathrm{diag}(\Sigma)},
#'   with the same bits as \code{diag(selected_inverse(A))}, without building
#'   the sparse result.
#' @section Errors: A that is not positive definite signals a condition of
#'   classes \code{pelkrand_not_positive_definite} and \code{pelkrand_error}
#'   whose message names the column where the factorisation stopped (its field
#'   \code{column}, of A, counting from 1). Arguments of the wrong type, shape or
#'   symmetry, and values of \code{ordering}, \code{pattern} or \code{threads}
#'   outside those above, give R's usual errors.
#' @seealso \code{\link{takahashi}} for the recursions on a factor of one's own.
#' @examples
#' library(Matrix)
#' # A 2D grid Laplacian plus a small diagonal: a GMRF precision matrix.
#' T <- bandSparse(30, k = -1:1, diagonals = list(rep(-1, 29), rep(2, 30), rep(-1, 29)))
#' Q <- kronecker(T, Diagonal(30)) + kronecker(Diagonal(30), T) + Diagonal(900, 0.1)
#' Z <- selected_inverse(Q)
#' v <- marginal_variances(Q)
#' all.equal(v, diag(solve(Q)))
#' # Z holds Q's inverse wherever Q has an entry:
#' all.equal(Z[1, 2], solve(Q)[1, 2])
#' # Only there, by the sweep that keeps little memory; the same bits:
#' ZQ <- selected_inverse(Q, pattern = "A")
#' identical(ZQ@x, Z[cbind(ZQ@i + 1, rep(seq_len(900), diff(ZQ@p)))])
#' # On four threads: the same bits again.
#' identical(selected_inverse(Q, threads = 4), Z)
#' @export
selected_inverse <- function(A, ordering = c("amd", "natural"), pattern = c("factor", "A"),
                             threads = 1L, analysis = NULL) {
  threads <- thread_count(threads)
  if (is(A, "CHMfactor")) {
    factor_alone(missing(ordering), missing(pattern), is.null(analysis))
    return(result_or_signal(.Call(C_pelkrand_factor_inverse, A, FALSE, threads), sys.call()))
  }
  pattern <- match.arg(pattern)
  if (!is.null(analysis)) {
    analysis_alone(missing(ordering))
    return(on_analysis(upper_triangle_of_spd(A), analysis, pattern, threads, sys.call()))
  }
  ordering <- match.arg(ordering)
  U <- upper_triangle_of_spd(A)
  if (U@Dim[1] == 0L) return(U)
  result <- if (pattern == "A") {
    .Call(C_pelkrand_inverse_on_pattern, U, ordering, threads)
  } else {
    .Call(C_pelkrand_selected_inverse, U, ordering, FALSE, threads)
  }
  result_or_signal(result, sys.call())
}

#' @rdname selected_inverse
#' @export
marginal_variances <- function(A, ordering = c("amd", "natural"), threads = 1L, analysis = NULL) {
  threads <- thread_count(threads)
  if (is(A, "CHMfactor")) {
    factor_alone(missing(ordering), TRUE, is.null(analysis))
    return(result_or_signal(.Call(C_pelkrand_factor_inverse, A, TRUE, threads), sys.call()))
  }
  if (!is.null(analysis)) {
    analysis_alone(missing(ordering))
    return(on_analysis(upper_triangle_of_spd(A), analysis, "diagonal", threads, sys.call()))
  }
  ordering <- match.arg(ordering)
  U <- upper_triangle_of_spd(A)
  if (U@Dim[1] == 0L) return(numeric(0))
  result_or_signal(.Call(C_pelkrand_selected_inverse, U, ordering, TRUE, threads), sys.call())
}

# A factor comes with its own ordering, pattern and analysis: naming any of them
# is an error in the user's call.
factor_alone <- function(no_ordering, no_pattern, no_analysis) {
  named <- c("ordering", "pattern", "analysis")[!c(no_ordering, no_pattern, no_analysis)]
  if (length(named) > 0) {
    stop(simpleError(paste0("'", named[1], "' applies to a matrix; a Cholesky factor has its own"),
                     sys.call(-1)))
  }
}

# An analysis comes with its own ordering.
analysis_alone <- function(no_ordering) {
  if (!no_ordering) {
    stop(simpleError("'ordering' is the analysis's own; give it to analyze()", sys.call(-1)))
  }
}

# A as a dsCMatrix holding its upper triangle, after checking that it is a
# square, real, exactly symmetric sparse matrix. Errors name the user's call.
upper_triangle_of_spd <- function(A) {
  call <- sys.call(-1)
  if (!is(A, "sparseMatrix")) {
    stop(simpleError(paste0("'A' must be a sparse matrix of the Matrix package, not of class \"",
                            class(A)[1], "\"; convert a dense one with as(A, \"CsparseMatrix\")"),
                     call))
  }
  if (is(A, "nMatrix")) {
    stop(simpleError("'A' is a pattern matrix: it has no values to invert", call))
  }
  if (!is(A, "dMatrix") && !is(A, "lMatrix")) {
    stop(simpleError(paste0("'A' must be a real matrix, not of class \"", class(A)[1], "\""),
                     call))
  }
  if (A@Dim[1] != A@Dim[2]) {
    stop(simpleError(sprintf("'A' must be square, not %d x %d", A@Dim[1], A@Dim[2]), call))
  }
  M <- as(as(A, "CsparseMatrix"), "dMatrix")
  if (!is(M, "symmetricMatrix")) {
    M <- as(M, "generalMatrix")
    if (!isTRUE(all((M - t(M))@x == 0))) {
      stop(simpleError("'A' must be symmetric: A and t(A) differ", call))
    }
  }
  U <- forceSymmetric(M, uplo = "U")
  validObject(U)
  U
}
