# Test problems: the SPD matrices in matrices/ (a pattern-only one becomes its
# graph Laplacian plus the identity) and generated ones.

library(Matrix)

read_spd <- function(file) {
  M <- readMM(file)
  if (is(M, "nMatrix")) {
    G <- as(as(as(M, "dMatrix"), "generalMatrix"), "CsparseMatrix")
    diag(G) <- 0
    G <- drop0(G)
    M <- Diagonal(x = rowSums(G) + 1) - G
  }
  as(M, "CsparseMatrix")
}

# The package's matrices, and those of the folder named by PELKRAND_TEST_MATRICES
# when it is set (a larger collection, for a run by hand).
matrix_problems <- function() {
  extra <- Sys.getenv("PELKRAND_TEST_MATRICES")
  files <- list.files(c(test_path("matrices"), if (nzchar(extra)) extra),
                      pattern = "\\.mtx$", full.names = TRUE)
  files <- files[!duplicated(basename(files))]
  files <- files[order(basename(files))]
  stats::setNames(lapply(files, read_spd), sub("\\.mtx$", "", basename(files)))
}

grid_laplacian <- function(m, shift = 0.1) {
  T <- bandSparse(m, k = -1:1, diagonals = list(rep(-1, m - 1), rep(2, m), rep(-1, m - 1)))
  I <- Diagonal(m)
  as(kronecker(T, I) + kronecker(I, T) + Diagonal(m * m, shift), "CsparseMatrix")
}

# Diagonally dominant, so SPD; a random pattern around a path, which keeps the
# graph connected (a last column of Lᵀ with one entry would read as lower form).
random_spd <- function(n, density, seed) {
  set.seed(seed)
  B <- rsparsematrix(n, n, density, symmetric = TRUE) +
    bandSparse(n, k = c(-1, 1), diagonals = list(rep(-0.5, n - 1), rep(-0.5, n - 1)))
  as(B + Diagonal(x = rowSums(abs(B)) + 1), "CsparseMatrix")
}

generated_problems <- function() {
  list(grid_12 = grid_laplacian(12), random_150 = random_spd(150, 0.03, 1),
       dense_20 = random_spd(20, 1, 2), single = Matrix(3, 1, 1, sparse = TRUE))
}

# The stored positions (row, column) of a CsparseMatrix, from 1, and its values.
stored_entries <- function(M) {
  M <- as(M, "generalMatrix")
  list(at = cbind(M@i + 1L, rep(seq_len(ncol(M)), diff(M@p))), x = M@x)
}

# Z holds A's inverse at every stored position, to rounding.
expect_inverse_on_pattern <- function(Z, A) {
  S <- solve(as.matrix(A))
  e <- stored_entries(Z)
  expect_equal(e$x, S[e$at], tolerance = 1e-8)
}

# Identical bits in two numeric vectors (-0 and +0 told apart).
expect_same_bits <- function(x, y) {
  expect_identical(writeBin(as.numeric(x), raw()), writeBin(as.numeric(y), raw()))
}

# Matrix's own simplicial LL' factor of A and its permutation, L %*% t(L) ==
# A[p, p], from A's upper triangle; and the factor object (chm) itself.
matrix_factor <- function(A, perm = TRUE) {
  ch <- Cholesky(forceSymmetric(A, "U"), perm = perm, LDL = FALSE, super = FALSE)
  list(L = as(expand(ch)$L, "CsparseMatrix"), p = ch@perm + 1L, chm = ch)
}
