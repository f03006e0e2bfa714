"""Posterior marginal variances of a Gaussian Markov random field on a 300 x 300
grid (n = 90,000), observed with noise at a few hundred scattered points.

Prior: x ~ N(0, inv(Qprior)), Qprior = K^T K with K = kappa^2 I + G and G the
graph Laplacian of the grid: the discretised SPDE form of a Matern field with
smoothness 1 and range about sqrt(8)/kappa grid points (Lindgren, Rue and
Lindstrom, JRSS-B 73(4), 2011). Observing x at the sites obs with noise variance
s2 gives the posterior precision Q = Qprior + diag(1/s2 at obs). The posterior
marginal variances are diag(inv(Q)): inv(Q) is dense (90,000^2 doubles would be
65 GB), but pelkrand gets its diagonal, together with every entry on the
Cholesky factor's pattern, without ever forming it.

The result is checked against direct solves Q x = e_i, and on a smaller grid
against numpy.linalg.inv; the variance field is drawn to a PNG. Last, the noise
variance is fitted to data drawn from the model at more sites, over ten values
on the same pattern: pelkrand.analyze orders and analyses Q's pattern once, and each value
costs a numeric factorisation and the sweep. The model, its
parameters and the observed sites are those of gmrf_variances.m and
gmrf_variances.R.

    python3 examples/gmrf_variances.py [OUTPUT.png]

The picture goes to OUTPUT.png, by default build/release/python/gmrf_variances.png
below the source tree's root, and the variances, as little-endian doubles, to
OUTPUT.f64 beside it.
"""

import argparse
import pathlib
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import scipy.sparse as sp  # noqa: E402
import scipy.sparse.linalg  # noqa: E402

import pelkrand  # noqa: E402

KAPPA2 = 0.01  # range about 28 grid points
S2 = 0.01  # observation noise variance


def path_laplacian(k):
    """Graph Laplacian of a path of k points (free ends, where the variance grows)."""
    diagonal = np.full(k, 2.0)
    diagonal[[0, -1]] = 1.0
    return sp.diags([-np.ones(k - 1), diagonal, -np.ones(k - 1)], [-1, 0, 1], format="csc")


def spde_operator(k):
    """K = kappa^2 I + kron(I, T) + kron(T, I)."""
    T, I = path_laplacian(k), sp.identity(k, format="csc")
    return (KAPPA2 * sp.identity(k * k) + sp.kron(I, T) + sp.kron(T, I)).tocsc()


def grid_prior(k):
    """Qprior = K^T K."""
    K = spde_operator(k)
    return (K.T @ K).tocsc()


def observed_sites(count, n, seed):
    """The observed sites, the same in every host: count draws of the Park-Miller
    generator (x = 16807 x mod 2^31 - 1) taken modulo n, without repeats, from 0."""
    x, draws = seed, []
    for _ in range(count):
        x = 16807 * x % 2147483647
        draws.append(x % n)
    return np.unique(draws)


def observe(Q_prior, sites, tau=1 / S2):
    """The posterior precision for observations of noise precision tau at the sites."""
    n = Q_prior.shape[0]
    return (Q_prior + sp.csc_matrix((np.full(len(sites), tau), (sites, sites)), shape=(n, n))).tocsc()


def draw(field, sites, k, png):
    """The variance field as a heat map (logarithmic colour scale: it spans three
    decades, from the observed sites to the free corners), the sites marked.
    Grid point i is row i % k and column i // k, as in the Octave and R examples;
    field[i // k, i % k] holds it, so imshow is given the transpose."""
    fig, ax = plt.subplots(figsize=(8.5, 7.6), dpi=110)
    image = ax.imshow(field.T, origin="lower", cmap="viridis", interpolation="nearest",
                      norm=matplotlib.colors.LogNorm(vmin=field.min(), vmax=field.max()),
                      extent=(-0.5, k - 0.5, -0.5, k - 0.5))
    ax.scatter(sites // k, sites % k, s=14, facecolors="none", edgecolors="white", linewidths=0.8)
    bar = fig.colorbar(image, ax=ax, fraction=0.046, pad=0.04)
    bar.set_label("posterior variance")
    ax.set_title(f"Posterior marginal variances of a GMRF on a {k} \u00d7 {k} grid,\n"
                 f"{len(sites)} observed sites (circles)", fontsize=12, fontweight="bold")
    ax.set_xlabel("grid column")
    ax.set_ylabel("grid row")
    fig.tight_layout()
    png.parent.mkdir(parents=True, exist_ok=True)
    fig.savefig(png)
    plt.close(fig)


def fit_noise_variance(k):
    """The noise variance s2 = 1/tau at which the data's log-likelihood is largest,
    bracketed among ten values, for data y drawn from the model with S2 at 3600
    sites of the k x k grid (with 400, the noise is not told from the field).

    With Q(tau) = Qprior + tau D (D: 1 at the sites) and mu = inv(Q) tau D y, the
    score of tau is m/(2 tau) - tr(inv(Q) D)/2 - |y - mu|^2/2 over the m sites:
    the trace is the posterior variances' sum at the sites. It changes sign at
    the best tau; each value needs the variances of a new Q on one pattern.
    """
    K = spde_operator(k)
    Q_prior = (K.T @ K).tocsc()
    sites = observed_sites(3600, k * k, 2026)
    n, m = Q_prior.shape[0], len(sites)
    rng = np.random.default_rng(2024)
    x = scipy.sparse.linalg.spsolve(K, rng.standard_normal(n))  # x ~ N(0, inv(K^T K))
    y = x[sites] + np.sqrt(S2) * rng.standard_normal(m)
    start = time.perf_counter()
    inverse = pelkrand.analyze(observe(Q_prior, sites))
    t_analyze = time.perf_counter() - start
    candidates = np.geomspace(0.001, 0.1, 10)
    scores, times = [], []
    for s2 in candidates:
        Q = observe(Q_prior, sites, 1 / s2)
        start = time.perf_counter()
        v = inverse.marginal_variances(Q)
        times.append(time.perf_counter() - start)
        b = np.zeros(n)
        b[sites] = y / s2
        mu = scipy.sparse.linalg.spsolve(Q, b)[sites]
        scores.append(m * s2 / 2 - v[sites].sum() / 2 - np.sum((y - mu) ** 2) / 2)
    brackets = [(a, b) for a, b, left, right in zip(candidates, candidates[1:], scores, scores[1:])
                if left <= 0 < right]
    found = (f"between {brackets[0][0]:.4f} and {brackets[0][1]:.4f}" if brackets
             else "outside the values tried")
    print(f"noise variance fitted over {len(candidates)} values on one pattern, {m} sites "
          f"(data drawn with {S2}): the best lies {found}")
    print(f"  analyze(Q) {t_analyze:.2f} s; marginal_variances: first call {times[0]:.2f} s, "
          f"the other {len(times) - 1} {np.mean(times[1:]):.2f} s each")


def main():
    root = pathlib.Path(__file__).resolve().parents[1]
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("png", nargs="?", type=pathlib.Path,
                        default=root / "build" / "release" / "python" / "gmrf_variances.png",
                        help="where to write the picture")
    parser.add_argument("--side", type=int, default=300, help="grid points per side")
    args = parser.parse_args()

    k = args.side
    n = k * k
    obs = observed_sites(400, n, 2024)
    Q = observe(grid_prior(k), obs)
    print(f"GMRF on a {k} x {k} grid: n = {n}, nnz(Q) = {Q.nnz}, {len(obs)} observed sites")

    start = time.perf_counter()
    Z = pelkrand.selected_inverse(Q)
    t_selected = time.perf_counter() - start
    variances = Z.diagonal()
    print(f"selected_inverse(Q):    {t_selected:6.2f} s, {Z.nnz} entries of inv(Q)")
    start = time.perf_counter()
    v = pelkrand.marginal_variances(Q)
    t_variances = time.perf_counter() - start
    same = np.array_equal(v.view(np.uint64), variances.view(np.uint64))
    print(f"marginal_variances(Q):  {t_variances:6.2f} s, "
          f"{'the same bits as' if same else 'DIFFERENT from'} diag(selected_inverse(Q))")
    print(f"posterior variances:    {variances.min():.4f} (at a site) .. "
          f"{variances.max():.4f} (far from the sites)")

    # Columns of inv(Q) by direct solves: a corner, an edge point, the centre, an
    # observed site and the point farthest from any site.
    far = int(np.argmax(variances))
    idx = [0, k // 2 - 1, (k // 2 - 1) * k + k // 2 - 1, int(obs[0]), far]
    start = time.perf_counter()
    solve = scipy.sparse.linalg.factorized(Q)
    worst = 0.0
    for i in idx:
        e = np.zeros(n)
        e[i] = 1.0
        x = solve(e)
        rows = Z.indices[Z.indptr[i]:Z.indptr[i + 1]]  # every entry of column i that Z holds
        values = Z.data[Z.indptr[i]:Z.indptr[i + 1]]
        rel = np.abs(values - x[rows]).max() / abs(x[i])
        worst = max(worst, rel)
        print(f"  point {i:5d}: variance {variances[i]:.12f}, direct solve {x[i]:.12f} "
              f"({len(rows):2d} entries of the column, rel. diff {rel:.1e})")
    t_solve = time.perf_counter() - start
    print(f"direct solves:          {t_solve:6.2f} s for {len(idx)} columns, "
          f"largest relative difference {worst:.1e}")

    # On a grid small enough for the dense inverse, every entry that Z holds.
    ks = 40
    Qs = observe(grid_prior(ks), observed_sites(20, ks * ks, 2025))
    start = time.perf_counter()
    Zs = pelkrand.selected_inverse(Qs)
    t_small = time.perf_counter() - start
    start = time.perf_counter()
    Sigma = np.linalg.inv(Qs.toarray())
    t_dense = time.perf_counter() - start
    C = Zs.tocoo()
    err = np.abs(C.data - Sigma[C.row, C.col]).max() / np.abs(Sigma).max()
    print(f"{ks} x {ks} grid (n = {ks * ks}): selected_inverse {t_small:.4f} s, "
          f"numpy.linalg.inv {t_dense:.4f} s, {Zs.nnz} entries, max rel. error {err:.1e}")

    fit_noise_variance(k)

    draw(variances.reshape(k, k), obs, k, args.png)
    print(f"variance field ({k} x {k}) written to {args.png}")
    # The field's values beside the picture, for comparison with the other hosts'.
    variances.astype("<f8").tofile(args.png.with_suffix(".f64"))


if __name__ == "__main__":
    main()
