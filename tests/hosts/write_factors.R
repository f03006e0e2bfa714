# The R side of the cross-host check: for each problem, Matrix's factor L of A
# (the one selected_inverse computes, bit for bit) and its permutation, a trailing
# block V, and the R package's results on them, written exactly for the Octave
# module and the Python package to recompute and compare bit for bit.
#
#     Rscript write_factors.R MATRICES_DIR OUT_DIR
#
# OUT_DIR/<problem>/ holds sparse matrices as little-endian binary files: int32
# rows, cols, nnz; int32 column starts (cols + 1) and rows (nnz), from 0; float64
# values (nnz). L and V (lower), perm (int32, from 0: row k of L is row perm[k]
# of A), and the results, both triangles: lower (takahashi(L, L)), upper
# (takahashi(t(L), t(L))), trailing (takahashi(L, L, V)) and selected
# (selected_inverse(A), in A's order).

suppressPackageStartupMessages({
  library(Matrix)
  library(pelkrand)
})

args <- commandArgs(trailingOnly = TRUE)
matrices <- args[1]
out <- args[2]

write_sparse <- function(M, file) {
  M <- as(as(as(M, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  con <- file(file, "wb")
  on.exit(close(con))
  writeBin(c(M@Dim, length(M@x)), con, size = 4, endian = "little")
  writeBin(c(M@p, M@i), con, size = 4, endian = "little")
  writeBin(M@x, con, size = 8, endian = "little")
}

spd <- function(file) {
  M <- readMM(file)
  if (is(M, "nMatrix")) {
    G <- as(as(as(M, "dMatrix"), "generalMatrix"), "CsparseMatrix")
    diag(G) <- 0
    G <- drop0(G)
    M <- Diagonal(x = rowSums(G) + 1) - G
  }
  as(M, "CsparseMatrix")
}

grid <- function(m) {
  T <- bandSparse(m, k = -1:1, diagonals = list(rep(-1, m - 1), rep(2.5, m), rep(-1, m - 1)))
  kronecker(T, Diagonal(m)) + kronecker(Diagonal(m), T)
}

problems <- list(bcsstk01 = spd(file.path(matrices, "bcsstk01.mtx")),
                 `494_bus` = spd(file.path(matrices, "494_bus.mtx")),
                 jagmesh7 = spd(file.path(matrices, "jagmesh7.mtx")),
                 grid_30 = grid(30))
for (name in names(problems)) {
  A <- problems[[name]]
  dir <- file.path(out, name)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  ch <- Cholesky(forceSymmetric(A, "U"), perm = TRUE, LDL = FALSE, super = FALSE)
  L <- as(expand(ch)$L, "CsparseMatrix")
  n <- nrow(L)
  trailing <- (n - 19):n
  V <- tril(as(takahashi(L, L), "generalMatrix")[trailing, trailing]) * 0.5
  write_sparse(L, file.path(dir, "L.bin"))
  writeBin(ch@perm, file.path(dir, "perm.bin"), size = 4, endian = "little")
  write_sparse(V, file.path(dir, "V.bin"))
  write_sparse(takahashi(L, L), file.path(dir, "lower.bin"))
  write_sparse(takahashi(t(L), t(L)), file.path(dir, "upper.bin"))
  write_sparse(takahashi(L, L, V), file.path(dir, "trailing.bin"))
  write_sparse(selected_inverse(A), file.path(dir, "selected.bin"))
  cat(name, "\n", sep = "")
}
