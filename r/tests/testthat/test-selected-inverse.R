problems <- c(matrix_problems(), generated_problems())

test_that("selected_inverse holds solve(A) on a pattern covering A's, for both orderings", {
  for (name in names(problems)) {
    A <- problems[[name]]
    for (ordering in c("amd", "natural")) {
      Z <- selected_inverse(A, ordering)
      expect_s4_class(Z, "dsCMatrix")
      expect_identical(Z@uplo, "U")
      expect_true(validObject(Z))
      expect_inverse_on_pattern(Z, A)
      uncovered <- stored_entries(triu(A))$at
      expect_true(all(as(Z, "generalMatrix")[uncovered] != 0 | as.matrix(A)[uncovered] == 0),
                  label = paste(name, ordering))
    }
  }
})

# Z's values at its own stored positions, read from M.
values_at <- function(M, Z) {
  as(M, "generalMatrix")[cbind(Z@i + 1L, rep(seq_len(ncol(Z)), diff(Z@p)))]
}

test_that("a CHMfactor gives the module's result on that factor, back in A's order", {
  for (name in c("bcsstk01", "494_bus", "jagmesh7", "random_150")) {
    A <- problems[[name]]
    for (perm in c(TRUE, FALSE)) {
      label <- paste(name, perm)
      f <- matrix_factor(A, perm)
      back <- invPerm(f$p)
      W <- as(takahashi(f$L, f$L)[back, back], "CsparseMatrix")
      simplicial <- Cholesky(forceSymmetric(A, "U"), perm = perm, LDL = FALSE, super = FALSE)
      expect_identical(selected_inverse(simplicial), W, label = label)
      expect_identical(marginal_variances(simplicial), diag(W), label = label)
      # A's own call factors supernodally: Matrix's supernodal factor gives its
      # bits on the fill, and Σ as well at the positions its supernodes add. The
      # factor's bits follow the BLAS threads, 4 in the call's factorisation and
      # 1 here, which the large supernodes of the natural order show.
      Z <- selected_inverse(A, if (perm) "amd" else "natural")
      supernodal <- Cholesky(forceSymmetric(A, "U"), perm = perm, LDL = FALSE, super = TRUE)
      Zs <- selected_inverse(supernodal)
      expect_gte(length(Zs@x), length(Z@x))
      expect_inverse_on_pattern(Zs, A)
      if (perm) {
        expect_identical(values_at(Zs, Z), Z@x, label = label)
        expect_identical(marginal_variances(supernodal), diag(Z), label = label)
      } else {
        expect_equal(values_at(Zs, Z), Z@x, tolerance = 1e-12, label = label)
      }
      # LDL' is taken as L·√D: the LL' factor's results to rounding.
      ldl <- Cholesky(forceSymmetric(A, "U"), perm = perm, LDL = TRUE, super = FALSE)
      expect_equal(selected_inverse(ldl), W, tolerance = 1e-12, label = label)
      expect_equal(marginal_variances(ldl), diag(W), tolerance = 1e-12, label = label)
    }
  }
})

test_that("update(L, A_new) is the loop, each factor read as a fresh one is", {
  A <- forceSymmetric(problems[["grid_12"]], "U")
  for (super in c(TRUE, FALSE)) {
    L <- Cholesky(A, LDL = FALSE, super = super)
    for (shift in c(0.5, 2, 10)) {
      label <- paste(super, shift)
      B <- forceSymmetric(A + Diagonal(nrow(A), shift), "U")
      L <- update(L, B)
      Z <- selected_inverse(L)
      expect_inverse_on_pattern(Z, B)
      expect_identical(marginal_variances(L, threads = 3), diag(Z), label = label)
      fresh <- Cholesky(B, LDL = FALSE, super = super)
      if (super) {
        # Matrix refactors on the kept analysis with a fresh factor's bits.
        expect_identical(Z, selected_inverse(fresh), label = label)
        expect_identical(marginal_variances(L), marginal_variances(B), label = label)
      } else {
        # update() refactors an LL' factor as LL'; a fresh one is made LDL' and
        # turned into LL', which rounds otherwise.
        expect_equal(Z, selected_inverse(fresh), tolerance = 1e-12, label = label)
      }
    }
  }
})

test_that("a CHMfactor takes no ordering or pattern, and a damaged one is refused", {
  L <- Cholesky(forceSymmetric(problems[["grid_12"]], "U"))
  expect_error(selected_inverse(L, "amd"), "'ordering' applies to a matrix; a Cholesky factor has its own",
               fixed = TRUE)
  expect_error(selected_inverse(L, pattern = "A"), "'pattern' applies to a matrix", fixed = TRUE)
  expect_error(marginal_variances(L, ordering = "natural"), "'ordering' applies", fixed = TRUE)
  damaged <- list(
    super = function(f) { f@px[2] <- length(f@x) + 1L; f },
    simplicial = function(f) { f@nz[3] <- length(f@x); f })
  for (kind in names(damaged)) {
    f <- damaged[[kind]](Cholesky(forceSymmetric(problems[["grid_12"]], "U"), LDL = FALSE,
                                  super = kind == "super"))
    expect_error(marginal_variances(f), "The factor's slots do not describe a factor of its dimension.",
                 fixed = TRUE, class = "pelkrand_error", label = kind)
  }
})

test_that("marginal_variances has the bits of diag(selected_inverse(A))", {
  for (name in names(problems)) {
    A <- problems[[name]]
    expect_same_bits(marginal_variances(A), diag(selected_inverse(A)))
    expect_same_bits(marginal_variances(A, "natural"), diag(selected_inverse(A, "natural")))
  }
})

test_that("every form of a symmetric A gives the same bits", {
  A <- problems[["494_bus"]]
  G <- as(A, "generalMatrix")
  Z <- selected_inverse(A)
  forms <- list(general = G, upper = forceSymmetric(G, "U"), lower = forceSymmetric(G, "L"),
                triplet = as(G, "TsparseMatrix"), row = as(G, "RsparseMatrix"))
  for (name in names(forms)) {
    expect_identical(selected_inverse(forms[[name]]), Z, label = name)
    expect_identical(marginal_variances(forms[[name]]), diag(Z), label = name)
  }
  I <- as(Diagonal(5), "CsparseMatrix")
  expect_identical(selected_inverse(I == 1), selected_inverse(I))
})

test_that("dimnames are kept, and the empty matrix gives an empty result", {
  A <- problems[["grid_12"]]
  names <- paste0("site", seq_len(nrow(A)))
  dimnames(A) <- list(names, names)
  expect_identical(dimnames(selected_inverse(A)), list(names, names))
  E <- selected_inverse(new("dgCMatrix", Dim = c(0L, 0L)))
  expect_s4_class(E, "dsCMatrix")
  expect_identical(dim(E), c(0L, 0L))
  expect_identical(marginal_variances(new("dsCMatrix", Dim = c(0L, 0L))), numeric(0))
})

test_that("a matrix that is not positive definite names the column where the factorisation stopped", {
  A <- Diagonal(x = c(2, 1, -1, 4))
  A <- as(A, "CsparseMatrix")
  A[1, 2] <- A[2, 1] <- 0.5
  for (ordering in c("amd", "natural")) {
    failure <- expect_error(selected_inverse(A, ordering), class = "pelkrand_not_positive_definite")
    expect_s3_class(failure, "pelkrand_error")
    expect_identical(failure$column, 3L)
    expect_match(conditionMessage(failure), "column 3 of A", fixed = TRUE)
    expect_match(conditionMessage(failure), "^A is not positive definite")
  }
  expect_error(marginal_variances(A, "natural"),
               paste("A is not positive definite: the Cholesky factorisation failed at",
                     "column 3 of the naturally ordered matrix (column 3 of A)"),
               fixed = TRUE, class = "pelkrand_not_positive_definite")
  # AMD moves A's column 50 elsewhere: the failure names both places.
  G <- problems[["grid_12"]]
  G[50, 50] <- -1
  failure <- expect_error(selected_inverse(G), class = "pelkrand_not_positive_definite")
  expect_identical(failure$column, 50L)
  expect_false(failure$permuted_column == failure$column)
  expect_match(conditionMessage(failure),
               paste0("column ", failure$permuted_column, " of the AMD-ordered matrix (column 50 of A)"),
               fixed = TRUE)
})

test_that("arguments of the wrong kind get R's usual errors, naming the call", {
  A <- problems[["grid_12"]]
  asymmetric <- A
  asymmetric[1, 2] <- 7
  cases <- list(
    list(A = as.matrix(A), message = "'A' must be a sparse matrix of the Matrix package"),
    list(A = A[, -1], message = "'A' must be square, not 144 x 143"),
    list(A = asymmetric, message = "'A' must be symmetric: A and t(A) differ"),
    list(A = as(A, "nMatrix"), message = "'A' is a pattern matrix: it has no values to invert"))
  for (case in cases) {
    for (f in list(selected_inverse, marginal_variances)) {
      failure <- expect_error(f(case$A), case$message, fixed = TRUE)
      expect_false(inherits(failure, "pelkrand_error"))
      expect_identical(deparse(conditionCall(failure)), "f(case$A)")
    }
  }
  expect_error(selected_inverse(A, "metis"), "'arg' should be one of")
})
