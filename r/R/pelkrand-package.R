#' pelkrand: selected inversion of sparse symmetric positive-definite matrices
#'
#' The entries of \eqn{\Sigma = A^{-1}} on the pattern of A's sparse Cholesky
#' factor, by the backward Takahashi recursions, without forming the dense
#' inverse: the marginal variances of a Gaussian Markov random field with
#' precision A, and its covariances wherever A has an entry.
#'
#' \itemize{
#'   \item \code{\link{selected_inverse}}: \eqn{\Sigma} on the factor's
#'     pattern, or at A's own entries alone (\code{pattern = "A"}), in A's
#'     order, as a symmetric \code{dsCMatrix}.
#'   \item \code{\link{marginal_variances}}: \eqn{\mathrm{diag}(\Sigma)} alone.
#'   \item \code{\link{takahashi}}: the recursions on a factor of the caller's,
#'     as the MATLAB and Octave module \code{Pelkrand(R, S, V)}.
#' }
#'
#' Results are bit for bit reproducible: IEEE double arithmetic, products
#' rounded before they are added, fixed summation orders; the same bits on
#' every processor, for every thread count, and in every host (R, Python,
#' Octave) for the same factor.
#'
#' @keywords internal
#' @useDynLib pelkrand, .registration = TRUE, .fixes = "C_"
#' @importFrom methods as is new validObject
#' @importFrom Rcpp sourceCpp
#' @import Matrix
"_PACKAGE"
