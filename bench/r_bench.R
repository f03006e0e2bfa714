# The R package's call against its parts, against solve(A), and its peak memory.
#
# For the generated problems of bench/problems.cpp (the same definitions), times
# selected_inverse(A) next to what it does and to what an R user would write
# without it, as medians of several runs:
#   chol       Cholesky(A, perm = TRUE, LDL = FALSE, super = FALSE): simplicial
#              LL', the factor of "in R" (AMD; Matrix's CHOLMOD has no METIS);
#   super      Cholesky(A, perm = TRUE, LDL = FALSE, super = TRUE): CHOLMOD's
#              supernodal factorisation, the one selected_inverse computes (with
#              4 BLAS threads of its own; Matrix's default, super = FALSE, is
#              simplicial LDL');
#   kernel     takahashi(L, L) on the simplicial factor, expanded: the kernel
#              through the binding on the fill's pattern, in the factor's order;
#   in R       chol + expand + takahashi + Z[q, q] with q = invPerm(p): Σ put
#              back in A's order by Matrix's indexing, equal to selected_inverse's
#              to rounding (the factors differ in their last bits);
#   ratio      selected_inverse / (super + kernel);
#   solve      solve(A), Matrix's inverse of the sparse A (every entry), where
#              n^2 doubles fit (n <= 10,000).
#
# Peak memory: each call runs in a fresh R process that builds A, resets the
# kernel's peak-RSS counter and reports the peak RSS gained during the call
# (VmHWM), in MB and over the bytes of selected_inverse's result as Matrix holds
# it (12 bytes an entry of the stored triangle).
#
# Runs single-threaded (OMP_NUM_THREADS and OPENBLAS_NUM_THREADS set to 1 unless
# the caller set either); the package must be installed (tools/install-r-package).
# --json FILE writes the rows, with the versions and thread settings of the header:
#
#     R_LIBS=build/r/library Rscript bench/r_bench.R [--runs N] [--quick] [--json FILE]

suppressPackageStartupMessages({
  library(Matrix)
  library(pelkrand)
})

path_adjacency <- function(s) {
  bandSparse(s, k = c(-1, 1), diagonals = list(rep(-1, s - 1), rep(-1, s - 1)))
}

# Grid Laplacian on a box of the given sides: `diagonal` on the diagonal (the node
# degree when NULL), -1 between grid neighbours.
grid_laplacian <- function(sides, diagonal) {
  adjacency <- Reduce(`+`, lapply(seq_along(sides), function(axis) {
    Reduce(kronecker, lapply(seq_along(sides), function(a) {
      if (a == axis) path_adjacency(sides[a]) else Diagonal(sides[a])
    }))
  }))
  d <- if (is.null(diagonal)) -rowSums(adjacency) else rep(diagonal, nrow(adjacency))
  as(forceSymmetric(as(adjacency + Diagonal(x = d), "CsparseMatrix")), "CsparseMatrix")
}

# A = K K, K = kappa^2 I + G, G the graph Laplacian of the side x side grid.
spde_precision <- function(side, kappa_squared) {
  K <- grid_laplacian(c(side, side), NULL) + Diagonal(side * side, kappa_squared)
  as(forceSymmetric(as(K %*% K, "CsparseMatrix")), "CsparseMatrix")
}

problems <- list(
  "lap2d-100^2" = function() grid_laplacian(c(100, 100), 4),
  "lap2d-300^2" = function() grid_laplacian(c(300, 300), 4),
  "lap3d-20^3" = function() grid_laplacian(c(20, 20, 20), 6),
  "lap3d-40^3" = function() grid_laplacian(c(40, 40, 40), 6),
  "spde2d-300^2" = function() spde_precision(300, 0.1)
)
quick <- c("lap2d-100^2", "lap3d-20^3")
dense_limit <- 10000

elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]

# A without the factorisations Matrix caches in it (Cholesky stores its factor in
# A's own "factors" slot and returns that one when asked again).
uncached <- function(A) {
  A@factors <- list()
  A
}

in_r <- function(A) {
  ch <- Cholesky(uncached(A), perm = TRUE, LDL = FALSE, super = FALSE)
  L <- as(expand(ch)$L, "CsparseMatrix")
  q <- invPerm(ch@perm + 1L)
  takahashi(L, L)[q, q]
}

time_problem <- function(name, runs) {
  A <- problems[[name]]()
  n <- nrow(A)
  ch <- Cholesky(uncached(A), perm = TRUE, LDL = FALSE, super = FALSE)
  L <- as(expand(ch)$L, "CsparseMatrix")
  Z <- selected_inverse(A)
  same <- isTRUE(all.equal(as(in_r(A), "CsparseMatrix"), Z, tolerance = 1e-10))
  med <- function(f) stats::median(vapply(seq_len(runs), function(i) elapsed(f()), 0))
  factor_time <- function(...) {
    B <- uncached(A)
    elapsed(Cholesky(B, ...))
  }
  row <- list(
    problem = name, n = n, nnz_L = length(L@x), nnz_Sigma = 2L * length(Z@x) - n,
    chol = stats::median(replicate(runs, factor_time(perm = TRUE, LDL = FALSE, super = FALSE))),
    super = stats::median(replicate(runs, factor_time(perm = TRUE, LDL = FALSE, super = TRUE))),
    kernel = med(function() takahashi(L, L)),
    selected_inverse = med(function() selected_inverse(A)),
    marginal_variances = med(function() marginal_variances(A)),
    in_r = med(function() in_r(A)),
    solve = if (n <= dense_limit) elapsed(solve(A)) else NA_real_,
    same_as_in_r = same)
  row$ratio <- row$selected_inverse / (row$super + row$kernel)
  row
}

# Peak RSS gained during one call of `call` on problem `name`, in a fresh R.
memory_child <- '
suppressPackageStartupMessages({ library(Matrix); library(pelkrand) })
source(Sys.getenv("PELKRAND_BENCH_SCRIPT"), local = (e <- new.env()))
A <- e$problems[[Sys.getenv("PELKRAND_BENCH_PROBLEM")]]()
call <- Sys.getenv("PELKRAND_BENCH_CALL")
f <- switch(call, selected_inverse = selected_inverse, marginal_variances = marginal_variances,
            solve = solve)
invisible(f(e$problems[["lap2d-100^2"]]()[1:100, 1:100]))  # first-call costs paid
status <- function(key) {
  line <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(strsplit(trimws(sub(".*:", "", line)), " +")[[1]][1]) * 1024
}
gc()
before <- status("VmRSS")
writeLines("5", "/proc/self/clear_refs")
result <- f(A)
cat(status("VmHWM") - before, "\n")
'

peak_memory <- function(script, name, call) {
  child <- tempfile(fileext = ".R")
  on.exit(unlink(child))
  writeLines(memory_child, child)
  out <- system2(file.path(R.home("bin"), "Rscript"), child, stdout = TRUE,
                 env = c(paste0("PELKRAND_BENCH_SCRIPT=", script),
                         paste0("PELKRAND_BENCH_PROBLEM=", shQuote(name)),
                         paste0("PELKRAND_BENCH_CALL=", call)))
  as.numeric(out[length(out)])
}

# A list of scalars (numbers, strings, logicals; NA as null), or a list of such
# lists, as JSON.
to_json <- function(x, indent = "") {
  scalar <- function(v) {
    if (length(v) != 1L || is.na(v)) "null"
    else if (is.logical(v)) tolower(as.character(v))
    else if (is.numeric(v)) sprintf("%.10g", as.double(v))
    else paste0('"', gsub('(["\\\\])', "\\\\\\1", as.character(v)), '"')
  }
  inner <- paste0(indent, "  ")
  if (is.null(names(x))) {
    items <- vapply(x, to_json, "", indent = inner)
    return(paste0("[\n", inner, paste(items, collapse = paste0(",\n", inner)), "\n", indent, "]"))
  }
  items <- vapply(names(x), function(k) {
    v <- x[[k]]
    paste0('"', k, '": ', if (is.list(v)) to_json(v, inner) else scalar(v))
  }, "")
  paste0("{", paste(items, collapse = ", "), "}")
}

main <- function() {
  args <- commandArgs(trailingOnly = TRUE)
  runs <- if ("--runs" %in% args) as.integer(args[which(args == "--runs") + 1]) else 3L
  names <- if ("--quick" %in% args) quick else names(problems)
  json <- if ("--json" %in% args) args[which(args == "--json") + 1] else NA_character_
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)))
  cat(sprintf("pelkrand %s, Matrix %s, %s; threads: OMP %s, OpenBLAS %s; medians of %d runs\n\n",
              packageVersion("pelkrand"), packageVersion("Matrix"), R.version.string,
              Sys.getenv("OMP_NUM_THREADS"), Sys.getenv("OPENBLAS_NUM_THREADS"), runs))
  cat(sprintf("%-13s %6s %9s %10s %9s %9s %10s %9s %7s %9s %9s %6s %9s\n", "problem", "n",
              "nnz(L)", "nnz(Sigma)", "chol [s]", "super [s]", "kernel [s]", "sel. [s]",
              "ratio", "var. [s]", "in R [s]", "same", "solve [s]"))
  rows <- list()
  for (name in names) {
    r <- time_problem(name, runs)
    rows[[name]] <- r
    cat(sprintf("%-13s %6d %9d %10d %9.4f %9.4f %10.4f %9.4f %7.3f %9.4f %9.4f %6s %9s\n",
                r$problem, r$n, r$nnz_L, r$nnz_Sigma, r$chol, r$super, r$kernel,
                r$selected_inverse, r$ratio, r$marginal_variances, r$in_r,
                if (r$same_as_in_r) "equal" else "DIFF",
                if (is.na(r$solve)) "-" else sprintf("%.4f", r$solve)))
  }
  cat("\npeak memory gained during one call (fresh process), MB, and over the bytes of",
      "selected_inverse's result\n")
  cat(sprintf("%-13s %16s %8s %18s %10s %8s\n", "problem", "selected_inverse", "/ result",
              "marginal_variances", "solve", "/ result"))
  for (name in names(rows)) {
    r <- rows[[name]]
    upper_bytes <- 12 * (r$nnz_Sigma + r$n) / 2
    s <- peak_memory(script, r$problem, "selected_inverse")
    v <- peak_memory(script, r$problem, "marginal_variances")
    d <- if (r$n <= dense_limit) peak_memory(script, r$problem, "solve") else NA
    rows[[name]][c("peak_selected_inverse_bytes", "peak_marginal_variances_bytes",
                   "peak_solve_bytes", "result_bytes")] <- list(s, v, d, upper_bytes)
    cat(sprintf("%-13s %16.1f %8.2f %18.1f %10s %8s\n", r$problem, s / 2^20,
                s / upper_bytes, v / 2^20,
                if (is.na(d)) "-" else sprintf("%.1f", d / 2^20),
                if (is.na(d)) "-" else sprintf("%.2f", d / upper_bytes)))
  }
  if (!is.na(json)) {
    run <- list(pelkrand = as.character(packageVersion("pelkrand")),
                matrix = as.character(packageVersion("Matrix")), r = R.version.string,
                omp_threads = Sys.getenv("OMP_NUM_THREADS"),
                openblas_threads = Sys.getenv("OPENBLAS_NUM_THREADS"), runs = runs,
                rows = unname(rows))
    dir.create(dirname(json), showWarnings = FALSE, recursive = TRUE)
    writeLines(to_json(run), json)
    cat("\nJSON in", json, "\n")
  }
}

if (sys.nframe() == 0L) {
  if (Sys.getenv("OMP_NUM_THREADS") == "" && Sys.getenv("OPENBLAS_NUM_THREADS") == "") {
    # BLAS reads these when it loads: start again with them set.
    script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
    status <- system2(file.path(R.home("bin"), "Rscript"),
                      c(shQuote(script), commandArgs(trailingOnly = TRUE)),
                      env = c("OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"))
    quit(status = status)
  }
  main()
}
