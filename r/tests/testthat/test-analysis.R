problems <- c(matrix_problems(), generated_problems())

# A's values rescaled and shifted on A's own pattern.
with_values <- function(A, seed) {
  set.seed(seed)
  D <- Diagonal(x = runif(nrow(A), 0.5, 2))
  B <- forceSymmetric(D %*% forceSymmetric(A, "U") %*% D + Diagonal(nrow(A), runif(1)), "U")
  stopifnot(identical(B@p, forceSymmetric(A, "U")@p))
  B
}

test_that("calls on an analysis give the bits of the calls without it", {
  for (name in c("494_bus", "random_150", "grid_12", "single")) {
    A <- problems[[name]]
    for (ordering in c("amd", "natural")) {
      an <- analyze(A, ordering)
      # The same threads call after call: the kept plan takes each new factor; a
      # change of threads makes it anew.
      for (threads in c(1L, 3L)) {
        for (seed in 1:3) {
          label <- paste(name, ordering, threads, seed)
          B <- with_values(A, seed)
          expect_identical(selected_inverse(B, analysis = an, threads = threads),
                           selected_inverse(B, ordering, threads = threads), label = label)
          expect_identical(selected_inverse(B, pattern = "A", analysis = an, threads = threads),
                           selected_inverse(B, ordering, pattern = "A", threads = threads), label = label)
          expect_identical(marginal_variances(B, analysis = an, threads = threads),
                           marginal_variances(B, ordering, threads = threads), label = label)
        }
      }
    }
  }
})

test_that("the wrong pattern, a matrix that is not positive definite and NaN leave the analysis usable", {
  A <- problems[["grid_12"]]
  an <- analyze(A)
  call_on <- function(B) selected_inverse(B, analysis = an)
  expect_error(call_on(problems[["dense_20"]]), "A's pattern is not the analysed one: A is 20 x 20, not 144 x 144",
               fixed = TRUE)
  fewer <- A
  fewer[1, 2] <- fewer[2, 1] <- 0
  expect_error(call_on(drop0(fewer)),
               "A's pattern is not the analysed one: column 2 of its upper triangle stores 1 entries, not 2",
               fixed = TRUE)
  # Column 13 of the grid's upper triangle stores rows 1 and 13; row 2 in place of 1.
  shifted <- A
  shifted[1, 13] <- shifted[13, 1] <- 0
  shifted[2, 13] <- shifted[13, 2] <- -0.5
  expect_error(call_on(drop0(shifted)),
               "A's pattern is not the analysed one: column 13 of its upper triangle stores row 2 where the analysed pattern has row 1",
               fixed = TRUE)
  indefinite <- A - Diagonal(nrow(A), 10)
  for (f in list(call_on, function(B) marginal_variances(B, analysis = an))) {
    err <- tryCatch(f(indefinite), error = identity)
    expect_s3_class(err, "pelkrand_not_positive_definite")
    expect_identical(conditionMessage(err),
                     conditionMessage(tryCatch(selected_inverse(indefinite), error = identity)))
    nan <- A
    nan[1, 1] <- NaN
    expect_identical(class(tryCatch(f(nan), error = identity)),
                     class(tryCatch(selected_inverse(nan), error = identity)))
  }
  expect_identical(call_on(A), selected_inverse(A))
  expect_identical(marginal_variances(A, analysis = an), marginal_variances(A))
})

test_that("an analysis takes no ordering, and a copy loaded again holds nothing", {
  A <- problems[["grid_12"]]
  an <- analyze(A, "natural")
  expect_output(print(an), "<pelkrand analysis of a 144 x 144 pattern, ordering \"natural\">", fixed = TRUE)
  expect_error(selected_inverse(A, "amd", analysis = an), "'ordering' is the analysis's own", fixed = TRUE)
  expect_error(marginal_variances(Cholesky(forceSymmetric(A, "U")), analysis = an),
               "'analysis' applies to a matrix", fixed = TRUE)
  expect_error(selected_inverse(A, analysis = list()), "'analysis' must be an object made by analyze()",
               fixed = TRUE)
  loaded <- unserialize(serialize(an, NULL))
  expect_error(marginal_variances(A, analysis = loaded), "The analysis is no longer held",
               class = "pelkrand_error")
  rm(an, loaded)
  invisible(gc())
  empty <- analyze(new("dgCMatrix", Dim = c(0L, 0L)))
  expect_identical(marginal_variances(new("dgCMatrix", Dim = c(0L, 0L)), analysis = empty), numeric(0))
})
