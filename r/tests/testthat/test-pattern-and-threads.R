problems <- c(matrix_problems(), generated_problems())

# random_150 with stored zeros at (1, 150) and its mirror: part of A's pattern,
# and so of the factor's and of the result with pattern = "A".
with_stored_zeros <- function(A) {
  T <- as(as(A, "generalMatrix"), "TsparseMatrix")
  n <- nrow(A)
  as(new("dgTMatrix", i = c(T@i, 0L, n - 1L), j = c(T@j, n - 1L, 0L), x = c(T@x, 0, 0),
         Dim = T@Dim), "CsparseMatrix")
}

on_a <- list(bcsstk01 = problems[["bcsstk01"]], `494_bus` = problems[["494_bus"]],
             jagmesh7 = problems[["jagmesh7"]], grid_12 = problems[["grid_12"]],
             stored_zeros = with_stored_zeros(problems[["random_150"]]),
             lower_stored = forceSymmetric(problems[["dense_20"]], "L"),
             single = problems[["single"]])

test_that("pattern = \"A\" gives the whole result's bits at exactly A's stored positions", {
  for (name in names(on_a)) {
    A <- on_a[[name]]
    U <- forceSymmetric(as(A, "CsparseMatrix"), "U")
    for (ordering in c("amd", "natural")) {
      label <- paste(name, ordering)
      ZA <- selected_inverse(A, ordering, pattern = "A")
      expect_s4_class(ZA, "dsCMatrix")
      expect_identical(ZA@uplo, "U")
      expect_true(validObject(ZA))
      expect_identical(ZA@p, U@p, label = label)
      expect_identical(ZA@i, U@i, label = label)
      whole <- selected_inverse(A, ordering)
      e <- stored_entries(ZA)
      expect_same_bits(ZA@x, whole[e$at[e$at[, 1] <= e$at[, 2], , drop = FALSE]])
    }
  }
  zeros <- forceSymmetric(on_a[["stored_zeros"]], "U")
  expect_identical(zeros[1, nrow(zeros)], 0)
  expect_identical(sum(zeros@x == 0), 1L)
})

test_that("pattern = \"A\" keeps dimnames, and takes an empty A", {
  A <- problems[["grid_12"]]
  names <- paste0("site", seq_len(nrow(A)))
  dimnames(A) <- list(names, names)
  expect_identical(dimnames(selected_inverse(A, pattern = "A")), list(names, names))
  E <- selected_inverse(new("dgCMatrix", Dim = c(0L, 0L)), pattern = "A")
  expect_s4_class(E, "dsCMatrix")
  expect_identical(dim(E), c(0L, 0L))
})

test_that("every thread count gives the same bits", {
  for (name in c("494_bus", "dwt_992", "random_150", "grid_12")) {
    A <- problems[[name]]
    for (ordering in c("amd", "natural")) {
      Z <- selected_inverse(A, ordering)
      ZA <- selected_inverse(A, ordering, pattern = "A")
      v <- marginal_variances(A, ordering)
      for (threads in list(2L, 3, 7L, 1024, NULL)) {
        label <- paste(name, ordering, format(threads))
        expect_identical(selected_inverse(A, ordering, threads = threads), Z, label = label)
        expect_identical(selected_inverse(A, ordering, "A", threads), ZA, label = label)
        expect_same_bits(marginal_variances(A, ordering, threads), v)
      }
    }
  }
  G <- grid_laplacian(40)
  expect_identical(selected_inverse(G, threads = 7), selected_inverse(G))
  expect_identical(selected_inverse(G, pattern = "A", threads = 7), selected_inverse(G, pattern = "A"))
  expect_same_bits(marginal_variances(G, threads = 7), marginal_variances(G))
})

test_that("the thread counts are those documented: 1 by default, every core for NULL", {
  for (f in list(selected_inverse, marginal_variances)) expect_identical(formals(f)$threads, 1L)
  cores <- parallel::detectCores()
  expect_identical(pelkrand:::thread_count(NULL), if (is.na(cores)) 1L else as.integer(min(cores, 1024L)))
  expect_identical(pelkrand:::thread_count(1024), 1024L)
})

test_that("a bad thread count or pattern gets R's usual errors, naming the call", {
  A <- problems[["grid_12"]]
  message <- "'threads' must be a whole number from 1 to 1024, or NULL for every core; not "
  cases <- list(list(threads = 0, shown = "0"), list(threads = -2L, shown = "-2"),
                list(threads = 2.5, shown = "2.5"), list(threads = 1025, shown = "1025"),
                list(threads = Inf, shown = "Inf"), list(threads = NA_real_, shown = "NA"),
                list(threads = NA, shown = "of class \"logical\" and length 1"),
                list(threads = TRUE, shown = "of class \"logical\" and length 1"),
                list(threads = "4", shown = "of class \"character\" and length 1"),
                list(threads = 1:2, shown = "of class \"integer\" and length 2"),
                list(threads = numeric(0), shown = "of class \"numeric\" and length 0"))
  for (case in cases) {
    failure <- expect_error(selected_inverse(A, threads = case$threads),
                            paste0(message, case$shown), fixed = TRUE)
    expect_false(inherits(failure, "pelkrand_error"))
    expect_identical(deparse(conditionCall(failure)), "selected_inverse(A, threads = case$threads)")
    failure <- expect_error(marginal_variances(A, threads = case$threads),
                            paste0(message, case$shown), fixed = TRUE)
    expect_identical(deparse(conditionCall(failure)),
                     "marginal_variances(A, threads = case$threads)")
  }
  patterns <- list(list(pattern = "B", message = "'arg' should be one of"),
                   list(pattern = "a", message = "'arg' should be one of"),
                   list(pattern = 1, message = "'arg' must be NULL or a character vector"),
                   list(pattern = c("A", "factor"), message = "'arg' must be of length 1"))
  for (case in patterns) {
    expect_error(selected_inverse(A, pattern = case$pattern), case$message, fixed = TRUE)
  }
})
