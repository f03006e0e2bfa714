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
  arguments <- list(direct_operand(R), direct_operand(S))
  if (!is.null(V)) arguments <- c(arguments, list(direct_operand(V)))
  result_or_signal(.Call(C_pelkrand_takahashi, arguments), sys.call())
}

# A sparse double matrix as a valid dgCMatrix, every stored position kept, a unit
# diagonal made explicit, both triangles of a symmetric one; NULL for anything
# else, which the module's call refuses with its message.
direct_operand <- function(M) {
  if (!is(M, "sparseMatrix") || !is(M, "dMatrix")) return(NULL)
  M <- as(as(M, "CsparseMatrix"), "generalMatrix")
  validObject(M)
  M
}
