#' The Takahashi recursions on a given Cholesky factor
#'
#' The module's own interface, as \code{Pelkrand(R, S, V)} in MATLAB and
#' Octave: \eqn{\Sigma = A^{-1}} on the symmetric pattern of S, from the
#' Cholesky factor R of A, with the module's checks, messages and bits.
#'
#' @param R The factor, a sparse double matrix, in lower (\eqn{A = R R^T}) or
#'   upper (\eqn{A = R^T R}) form; the form is taken from the last column: one
#'   stored entry means lower.
#' @param S A sparse double matrix, triangular in R's form; its pattern P
#'   (stored positions, values unused) and P's mirror are where \eqn{\Sigma} is
#'   computed. \code{S = R} gives every entry exactly when R's pattern holds the
#'   factor's fill.
#' @param V \code{NULL}, or a sparse double matrix fixing the trailing block: the
#'   last \code{nrow(V)} rows and columns of \eqn{\Sigma} are taken from V's
#'   lower triangle on P and the leading ones computed from them. A V with more
#'   columns than R, or with no elements, has no effect.
#' @return A \code{dsCMatrix} (upper triangle stored) holding \eqn{\Sigma} at
#'   every position of P and its mirror, zeros included: the values of
#'   \code{Pelkrand(R, S, V)}, bit for bit. The lower and the upper form of the
#'   same factor give identical bits.
#' @section Errors: Every failure is a condition of class
#'   \code{pelkrand_error} carrying the module's message, e.g. "First argument
#'   should be a sparse, double matrix.", "R-matrix should be square",
#'   "R-matrix has an empty last row.", "S-matrix should be of same size as
#'   R-matrix", "V-matrix should be square", "R-matrix is not lower
#'   triangular.".
#' @seealso \code{\link{selected_inverse}}, which factors A itself.
#' @examples
#' library(Matrix)
#' A <- Matrix(c(4, 2, 0, 2, 5, 1, 0, 1, 3), 3, 3, sparse = TRUE)
#' L <- t(chol(A))                 # A = L %*% t(L)
#' Z <- takahashi(L, L)            # A's inverse on L's pattern and its mirror
#' all.equal(as.matrix(Z), solve(as.matrix(A)), check.attributes = FALSE)
#' identical(takahashi(t(L), t(L)), Z)   # the upper form: the same bits
#' @export
takahashi <- function(R, S, V = NULL) {
  call <- sys.call()
  fail <- function(message) stop(pelkrand_error(message, call))
  if (!is_sparse_double(R)) fail("First argument should be a sparse, double matrix.")
  if (!is_sparse_double(S)) fail("Second argument should be a sparse, double matrix.")
  R <- general_csc(R)
  n <- R@Dim[2]
  if (R@Dim[1] != n) fail("R-matrix should be square")
  if (last_column_empty(R)) fail("R-matrix has an empty last row.")
  S <- general_csc(S)
  if (!identical(S@Dim, c(n, n))) fail("S-matrix should be of same size as R-matrix")
  if (last_column_empty(S)) fail("S-matrix has an empty last row.")
  if (!is.null(V)) {
    if (!is(V, "sparseMatrix") || !is(V, "dMatrix")) {
      fail("Third argument should be a sparse, double matrix.")
    }
    V <- if (prod(V@Dim) > 0) general_csc(V)
    if (!is.null(V) && V@Dim[1] != V@Dim[2]) fail("V-matrix should be square")
  }
  result_or_signal(.Call(C_pelkrand_takahashi, R, S, V), call)
}

# A sparse double matrix with at least one element, as the module requires.
is_sparse_double <- function(M) {
  is(M, "sparseMatrix") && is(M, "dMatrix") && prod(M@Dim) > 0
}

# M as a valid dgCMatrix: every stored position kept, a unit diagonal made
# explicit, both triangles of a symmetric one.
general_csc <- function(M) {
  M <- as(as(M, "CsparseMatrix"), "generalMatrix")
  validObject(M)
  M
}

last_column_empty <- function(M) {
  n <- M@Dim[2]
  M@p[n + 1] == M@p[n]
}
