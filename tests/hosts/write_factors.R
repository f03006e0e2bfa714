# The R side of the cross-host check: for each problem, Matrix's simplicial factor
# L of A and its permutation, a trailing block V, and the R package's results on
# them, written exactly for the Octave module and the Python package to recompute
# and compare bit for bit.
#
#     Rscript write_factors.R MATRICES_DIR OUT_DIR
#
# OUT_DIR/<problem>/ holds sparse matrices as little-endian binary files: int32
# rows, cols, nnz; int32 column starts (cols + 1) and rows (nnz), from 0; float64
# values (nnz). L and V (lower), perm (int32, from 0: row k of L is row perm[k]
# of A), and the results, both triangles: lower (takahashi(L, L)), upper
# (takahashi(t(L), t(L))), trailing (takahashi(L, L, V)) and selected
# (selected_inverse of Matrix's factor object, in A's order).

suppressPackageStartupMessages({
  library(Matrix)
  library(pelkrand)
})

args <- commandArgs(trailingOnly = TRUE)
matrices <- args[1]
out <- args[2]
# The R package's own test problems and factor: read_spd, grid_laplacian and
# matrix_factor.
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
source(file.path(here, "..", "..", "r", "tests", "testthat", "helper-problems.R"))

write_sparse <- function(M, file) {
  M <- as(as(as(M, "CsparseMatrix"), "generalMatrix"), "dMatrix")
  con <- file(file, "wb")
  on.exit(close(con))
  writeBin(c(M@Dim, length(M@x)), con, size = 4, endian = "little")
  writeBin(c(M@p, M@i), con, size = 4, endian = "little")
  writeBin(M@x, con, size = 8, endian = "little")
}

problems <- list(bcsstk01 = read_spd(file.path(matrices, "bcsstk01.mtx")),
                 `494_bus` = read_spd(file.path(matrices, "494_bus.mtx")),
                 jagmesh7 = read_spd(file.path(matrices, "jagmesh7.mtx")),
                 grid_30 = grid_laplacian(30))
for (name in names(problems)) {
  A <- problems[[name]]
  dir <- file.path(out, name)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  factor <- matrix_factor(A)
  L <- factor$L
  stopifnot(identical(L, as(expand(factor$chm)$L, "CsparseMatrix")))
  n <- nrow(L)
  trailing <- (n - 19):n
  V <- tril(as(takahashi(L, L), "generalMatrix")[trailing, trailing]) * 0.5
  write_sparse(L, file.path(dir, "L.bin"))
  writeBin(factor$p - 1L, file.path(dir, "perm.bin"), size = 4, endian = "little")
  write_sparse(V, file.path(dir, "V.bin"))
  write_sparse(takahashi(L, L), file.path(dir, "lower.bin"))
  write_sparse(takahashi(t(L), t(L)), file.path(dir, "upper.bin"))
  write_sparse(takahashi(L, L, V), file.path(dir, "trailing.bin"))
  write_sparse(selected_inverse(factor$chm), file.path(dir, "selected.bin"))
  cat(name, "\n", sep = "")
}
