# Posterior marginal variances of a Gaussian Markov random field on a 300 x 300
# grid (n = 90,000), observed with noise at a few hundred scattered points.
#
# Prior: x ~ N(0, inv(Qprior)), Qprior = K'K with K = kappa^2 I + G and G the
# graph Laplacian of the grid: the discretised SPDE form of a Matern field with
# smoothness 1 and range about sqrt(8)/kappa grid points (Lindgren, Rue and
# Lindstrom, JRSS-B 73(4), 2011). Observing x at the sites obs with noise
# variance s2 gives the posterior precision Q = Qprior + diag(1/s2 at obs). The
# posterior marginal variances are diag(inv(Q)): inv(Q) is dense (90,000^2
# doubles would be 65 GB), but pelkrand gets its diagonal, together with every
# entry on the Cholesky factor's pattern, without ever forming it.
#
# The result is checked against direct solves Q x = e_i, and on a smaller grid
# against solve(Q); the variance field is drawn to a PNG with R's graphics. Last,
# the noise variance is fitted over ten values on one pattern, each factor made
# by Matrix's update() from the first. The model, its parameters and the
# observed sites are those of gmrf_variances.m and gmrf_variances.py.
#
#     Rscript examples/gmrf_variances.R [OUTPUT.png]
#
# The picture goes to OUTPUT.png, by default gmrf_variances.png in the current
# folder, and the variances, as little-endian doubles, to OUTPUT.f64 beside it.

suppressPackageStartupMessages({
  library(Matrix)
  library(pelkrand)
})

k <- 300        # grid points per side
kappa2 <- 0.01  # range about 28 grid points
s2 <- 0.01      # observation noise variance
png_file <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(png_file)) png_file <- "gmrf_variances.png"

# Graph Laplacian of a path of k points (free ends, where the variance grows).
path_laplacian <- function(k) {
  bandSparse(k, k = -1:1, diagonals = list(rep(-1, k - 1), c(1, rep(2, k - 2), 1), rep(-1, k - 1)))
}

# Qprior = K'K, K = kappa^2 I + kron(I, T) + kron(T, I).
grid_prior <- function(k) {
  T <- path_laplacian(k)
  I <- Diagonal(k)
  K <- kappa2 * Diagonal(k * k) + kronecker(I, T) + kronecker(T, I)
  as(crossprod(K), "CsparseMatrix")
}

observe <- function(Q_prior, obs) {
  Q_prior + sparseMatrix(obs, obs, x = 1 / s2, dims = dim(Q_prior))
}

# The observed sites, 1-based, the same in every host: `count` draws of the
# Park-Miller generator (x <- 16807 x mod 2^31 - 1, exact in doubles) taken
# modulo n, without repeats.
sites <- function(count, n, seed) {
  x <- seed
  draws <- numeric(count)
  for (j in seq_len(count)) {
    x <- (16807 * x) %% 2147483647
    draws[j] <- x %% n
  }
  sort(unique(draws)) + 1
}

n <- k * k
obs <- sites(400, n, 2024)
Q <- observe(grid_prior(k), obs)
cat(sprintf("GMRF on a %d x %d grid: n = %d, nnz(Q) = %d, %d observed sites\n",
            k, k, n, length(Q@x), length(obs)))

t_selected <- system.time(Z <- selected_inverse(Q))[["elapsed"]]
variances <- diag(Z)
cat(sprintf("selected_inverse(Q):    %6.2f s, %d entries of inv(Q)\n",
            t_selected, 2 * length(Z@x) - n))
t_variances <- system.time(v <- marginal_variances(Q))[["elapsed"]]
same <- identical(writeBin(v, raw()), writeBin(variances, raw()))
cat(sprintf("marginal_variances(Q):  %6.2f s, %s diag(selected_inverse(Q))\n",
            t_variances, if (same) "the same bits as" else "DIFFERENT from"))
cat(sprintf("posterior variances:    %.4f (at a site) .. %.4f (far from the sites)\n",
            min(variances), max(variances)))

# Columns of inv(Q) by direct solves: a corner, an edge point, the centre, an
# observed site and the point farthest from any site.
far <- which.max(variances)
idx <- c(1, k / 2, (k / 2 - 1) * k + k / 2, obs[1], far)
G <- as(Z, "generalMatrix")
t_solve <- system.time({
  X <- solve(Cholesky(Q), sparseMatrix(idx, seq_along(idx), x = 1, dims = c(n, length(idx))))
  X <- as.matrix(X)
})[["elapsed"]]
worst <- 0
for (c in seq_along(idx)) {
  i <- idx[c]
  held <- G@p[i]:(G@p[i + 1] - 1)
  rows <- G@i[held + 1] + 1  # every entry of column i that Z holds
  rel <- max(abs(G@x[held + 1] - X[rows, c])) / abs(X[i, c])
  worst <- max(worst, rel)
  cat(sprintf("  point %5d: variance %.12f, direct solve %.12f (%2d entries of the column, rel. diff %.1e)\n",
              i, variances[i], X[i, c], length(rows), rel))
}
cat(sprintf("direct solves:          %6.2f s for %d columns, largest relative difference %.1e\n",
            t_solve, length(idx), worst))

# On a grid small enough for the dense inverse, every entry that Z holds.
ks <- 40
Qs <- observe(grid_prior(ks), sites(20, ks * ks, 2025))
t_small <- system.time(Zs <- selected_inverse(Qs))[["elapsed"]]
t_dense <- system.time(Sigma <- solve(as.matrix(Qs)))[["elapsed"]]
Gs <- as(Zs, "generalMatrix")
at <- cbind(Gs@i + 1, rep(seq_len(ks * ks), diff(Gs@p)))
err <- max(abs(Gs@x - Sigma[at])) / max(abs(Sigma))
cat(sprintf("%d x %d grid (n = %d): selected_inverse %.4f s, solve(as.matrix(Q)) %.4f s, %d entries, max rel. error %.1e\n",
            ks, ks, ks * ks, t_small, t_dense, length(Gs@x), err))

# The noise variance s2 = 1/tau at which the data's log-likelihood is largest,
# bracketed among ten values, for data y drawn from the model with s2 at 3600
# sites of the k x k grid (as gmrf_variances.py does, with R's own draws). With
# Q(tau) = Qprior + tau D (D: 1 at the sites) and mu = inv(Q) tau D y, the score
# of tau is m/(2 tau) - tr(inv(Q) D)/2 - |y - mu|^2/2 over the m sites: the trace
# is the posterior variances' sum at the sites. Each value needs the variances of
# a new Q on one pattern: Matrix's update(L, Q) factors it on the first call's
# ordering and symbolic analysis, and marginal_variances reads that factor.
fit_noise_variance <- function(k) {
  T <- path_laplacian(k)
  I <- Diagonal(k)
  K <- kappa2 * Diagonal(k * k) + kronecker(I, T) + kronecker(T, I)
  Q_prior <- as(crossprod(K), "CsparseMatrix")
  at <- sites(3600, k * k, 2026)
  m <- length(at)
  set.seed(2024)
  x <- as.vector(solve(K, rnorm(k * k)))  # x ~ N(0, inv(K'K))
  y <- x[at] + sqrt(s2) * rnorm(m)
  D <- sparseMatrix(at, at, x = 1, dims = dim(Q_prior))
  candidates <- exp(seq(log(0.001), log(0.1), length.out = 10))
  scores <- times <- numeric(length(candidates))
  L <- NULL
  for (c in seq_along(candidates)) {
    Q <- forceSymmetric(Q_prior + D / candidates[c])
    times[c] <- system.time({
      L <- if (is.null(L)) Cholesky(Q, LDL = FALSE, super = TRUE) else update(L, Q)
      v <- marginal_variances(L)
    })[["elapsed"]]
    b <- numeric(k * k)
    b[at] <- y / candidates[c]
    mu <- as.vector(solve(L, b, system = "A"))[at]
    scores[c] <- m * candidates[c] / 2 - sum(v[at]) / 2 - sum((y - mu)^2) / 2
  }
  best <- which(head(scores, -1) <= 0 & tail(scores, -1) > 0)
  found <- if (length(best)) sprintf("between %.4f and %.4f", candidates[best[1]], candidates[best[1] + 1])
           else "outside the values tried"
  cat(sprintf("noise variance fitted over %d values on one pattern, %d sites (data drawn with %g): the best lies %s\n",
              length(candidates), m, s2, found))
  cat(sprintf("  Cholesky(Q) and marginal_variances: first call %.2f s, the other %d with update(L, Q) %.2f s each\n",
              times[1], length(times) - 1, mean(times[-1])))
}
fit_noise_variance(k)

# The variance field as a heat map on a logarithmic colour scale (it spans three
# decades, from the observed sites to the free corners), with its colour bar and
# the observed sites marked. Grid point i (from 1) is row (i - 1) %% k + 1 and
# column (i - 1) %/% k + 1, as x is stored column by column; image() draws z[a, b]
# at (a, b), so the field goes in as z[column, row].
draw <- function(variances, obs, k, file) {
  field <- t(matrix(log10(variances), k, k))
  # Viridis, from dark blue (small variance, near the sites) to yellow (large),
  # on the anchors of the Octave example's gnuplot palette.
  colours <- colorRampPalette(c("#440154", "#482878", "#3e4989", "#31688e", "#26828e",
                                "#1f9e89", "#35b779", "#6ece58", "#b5de2b", "#fde725"))(256)
  limits <- range(field)
  png(file, width = 1000, height = 880, res = 110)
  on.exit(dev.off())
  layout(matrix(1:2, 1), widths = c(6, 1))
  par(mar = c(4.5, 4.5, 4.5, 1), pty = "s", las = 1)
  image(seq_len(k), seq_len(k), field, col = colours, zlim = limits, useRaster = TRUE,
        xlab = "grid column", ylab = "grid row",
        main = sprintf("Posterior marginal variances of a GMRF on a %d \u00d7 %d grid,\n%d observed sites (circles)",
                       k, k, length(obs)))
  points((obs - 1) %/% k + 1, (obs - 1) %% k + 1, pch = 1, cex = 0.7, col = "white")
  par(mar = c(4.5, 1, 4.5, 4.5), pty = "m")
  levels <- seq(limits[1], limits[2], length.out = length(colours) + 1)
  image(1, levels[-1] - diff(levels) / 2, matrix(levels[-1], 1), col = colours, axes = FALSE,
        xlab = "", ylab = "", useRaster = TRUE)
  ticks <- outer(c(1, 2, 5), 10^(-4:4))
  ticks <- ticks[log10(ticks) >= limits[1] & log10(ticks) <= limits[2]]
  axis(4, at = log10(ticks), labels = format(ticks, drop0trailing = TRUE), las = 1)
  mtext("posterior variance", side = 4, line = 3.2, las = 0)
  box()
}
draw(variances, obs, k, png_file)
cat(sprintf("variance field (%d x %d, %d observed sites) drawn to %s\n", k, k, length(obs), png_file))
# The field's values beside the picture, for comparison with the other hosts'.
writeBin(variances, sub("\\.png$", ".f64", png_file), endian = "little")
