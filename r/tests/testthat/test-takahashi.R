factors <- lapply(c(matrix_problems(), generated_problems()), matrix_factor)

test_that("takahashi gives solve(A) on the factor's pattern, the lower and upper forms bit for bit", {
  for (name in names(factors)) {
    L <- factors[[name]]$L
    Z <- takahashi(L, L)
    expect_s4_class(Z, "dsCMatrix")
    expect_inverse_on_pattern(Z, tcrossprod(L))
    expect_identical(takahashi(t(L), t(L)), Z, label = name)
    expect_identical(takahashi(L, L, NULL), Z, label = name)
  }
})

test_that("takahashi takes the pattern of S, and its stored zeros", {
  L <- factors[["grid_12"]]$L
  Z <- takahashi(L, L)
  D <- Diagonal(x = diag(L))
  S <- as(D, "CsparseMatrix") * 0
  L0 <- L
  L0@x[] <- 0
  expect_identical(takahashi(L, L0), Z)
  expect_identical(as(takahashi(L, Diagonal(x = diag(L)))[cbind(1:144, 1:144)], "numeric")[144],
                   Z[144, 144])
  expect_identical(nnzero(takahashi(L, as(S + D, "CsparseMatrix")), na.counted = TRUE), 144L)
})

test_that("V fixes the trailing block of the result and the leading columns are computed from it", {
  L <- factors[["494_bus"]]$L
  n <- nrow(L)
  Z <- takahashi(L, L)
  trailing <- (n - 39):n
  V <- as(as(Z[trailing, trailing], "generalMatrix"), "CsparseMatrix")
  expect_identical(takahashi(L, L, V), Z)
  expect_identical(takahashi(t(L), t(L), V), Z)
  W <- takahashi(L, L, 2 * V)
  expect_identical(W[trailing, trailing], 2 * Z[trailing, trailing])
  exact <- solve(as.matrix(tcrossprod(L)))[trailing, trailing]
  expect_inverse_on_pattern(takahashi(L, L, as(exact, "CsparseMatrix")), tcrossprod(L))
  expect_identical(takahashi(L, L, new("dgCMatrix", Dim = c(0L, 0L))), Z)
  expect_identical(takahashi(L, L, as(Diagonal(n + 1), "CsparseMatrix")), Z)
})

test_that("takahashi's failures are pelkrand_error conditions with the module's messages", {
  L <- factors[["bcsstk01"]]$L
  n <- nrow(L)
  N <- L
  N[n, n - 1] <- 0
  N <- drop0(N)
  emptyLast <- L
  emptyLast[, n] <- 0
  emptyLast <- drop0(emptyLast)
  cases <- list(
    list(R = as.matrix(L), S = L, V = NULL, message = "First argument should be a sparse, double matrix."),
    list(R = L, S = as.matrix(L), V = NULL, message = "Second argument should be a sparse, double matrix."),
    list(R = L != 0, S = L, V = NULL, message = "First argument should be a sparse, double matrix."),
    list(R = L[, -1], S = L, V = NULL, message = "R-matrix should be square"),
    list(R = emptyLast, S = L, V = NULL, message = "R-matrix has an empty last row."),
    list(R = Matrix(0, n, n, sparse = TRUE), S = L, V = NULL, message = "R-matrix has an empty last row."),
    list(R = L, S = L[-1, -1], V = NULL, message = "S-matrix should be of same size as R-matrix"),
    list(R = L, S = emptyLast, V = NULL, message = "S-matrix has an empty last row."),
    list(R = L, S = L, V = diag(3), message = "Third argument should be a sparse, double matrix."),
    list(R = L, S = L, V = L[, -1], message = "V-matrix should be square"),
    list(R = L + t(L), S = L, V = NULL, message = "R-matrix is not upper triangular."),
    list(R = L, S = t(L), V = NULL, message = "S-matrix is not lower triangular."))
  for (case in cases) {
    failure <- expect_error(takahashi(case$R, case$S, case$V), case$message, fixed = TRUE,
                            class = "pelkrand_error")
    expect_identical(conditionMessage(failure), case$message)
    expect_false(inherits(failure, "pelkrand_not_positive_definite"))
    expect_identical(deparse(conditionCall(failure)), "takahashi(case$R, case$S, case$V)")
  }
})
