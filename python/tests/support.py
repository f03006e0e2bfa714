"""Problems and comparisons shared by the package's tests."""

import functools
import pathlib

import numpy as np
import scipy.io
import scipy.sparse as sp

from pelkrand import _core
from pelkrand._blas_threads import factor_blas_threads

DATA = pathlib.Path(__file__).resolve().parents[2] / "tests" / "data"
REAL_MATRICES = sorted(p.stem for p in DATA.glob("*.mtx"))
ORDERINGS = ("amd", "metis", "natural")


def bits(values):
    return np.ascontiguousarray(values, dtype=np.float64).view(np.uint64)


def assert_same_bits(Z, expected):
    """Same shape, same stored positions in the same order, same value bits."""
    assert Z.shape == expected.shape
    assert Z.format == expected.format == "csc"
    np.testing.assert_array_equal(Z.indptr, expected.indptr)
    np.testing.assert_array_equal(Z.indices, expected.indices)
    np.testing.assert_array_equal(bits(Z.data), bits(expected.data))


def exact_dense(Z):
    """Z as a dense array, stored values assigned (toarray adds them to +0.0,
    which turns a stored -0.0 into +0.0)."""
    D = np.zeros(Z.shape)
    C = sp.coo_matrix(Z)
    D[C.row, C.col] = C.data
    return D


def assert_well_formed(Z, n):
    """n x n CSC, rows strictly ascending in every column, symmetric to the bit."""
    assert Z.format == "csc" and Z.shape == (n, n)
    assert Z.indptr[0] == 0 and Z.indptr[-1] == len(Z.indices) == len(Z.data)
    columns = np.repeat(np.arange(n), np.diff(Z.indptr))
    same_column = columns[1:] == columns[:-1]
    assert np.all(np.diff(Z.indices)[same_column] > 0), "rows not strictly ascending"
    T = Z.T.tocsc()
    T.sort_indices()
    np.testing.assert_array_equal(T.indptr, Z.indptr)
    np.testing.assert_array_equal(T.indices, Z.indices)
    np.testing.assert_array_equal(bits(T.data), bits(Z.data))


def dense_reference(A):
    """inv(A) and the tolerance unit eps * cond(A) * max|inv(A)|."""
    dense = A.toarray()
    inverse = np.linalg.inv(dense)
    return inverse, np.finfo(float).eps * np.linalg.cond(dense) * np.abs(inverse).max()


def assert_inverse_on_pattern(Z, A, reference=None, factor=8.0):
    """Every stored entry of Z is inv(A) there, to cond(A) times rounding."""
    inverse, unit = reference if reference is not None else dense_reference(A)
    C = Z.tocoo()
    error = np.abs(C.data - inverse[C.row, C.col]).max()
    assert error <= factor * unit, f"largest error {error:.3g} above {factor * unit:.3g}"


@functools.lru_cache(maxsize=None)
def problem_reference(name):
    return dense_reference(problem(name))


def stored_pattern(M):
    """1.0 at every position that M stores, stored zeros included."""
    P = sp.csc_matrix(M, copy=True).astype(np.float64)
    P.data[:] = 1.0
    return P


def random_spd(n, density, seed):
    """Symmetric, strictly diagonally dominant with a positive diagonal, then scaled
    as D A D with D in [0.25, 4] so that magnitudes vary: SPD."""
    rng = np.random.default_rng(seed)
    M = sp.random(n, n, density=density, random_state=rng, data_rvs=lambda k: rng.uniform(-1, 1, k))
    M = sp.tril(M, -1)
    M = M + M.T
    dominance = np.asarray(abs(M).sum(axis=1)).ravel() + rng.uniform(0.05, 1.0, n)
    A = M + sp.diags(dominance)
    D = sp.diags(rng.uniform(0.25, 4.0, n))
    B = D @ A @ D  # rounding leaves it slightly asymmetric: mirror its lower triangle
    return sp.csc_matrix(sp.tril(B) + sp.tril(B, -1).T)


def grid_laplacian(k, diagonal=4.1):
    """5-point stencil on a k x k grid: `diagonal` at the centre, -1 at neighbours."""
    T = sp.diags([-1.0, 0.0, -1.0], [-1, 0, 1], shape=(k, k))
    I = sp.identity(k)
    return sp.csc_matrix(sp.kron(I, T) + sp.kron(T, I) + diagonal * sp.identity(k * k))


def read_mtx(name):
    """tests/data/<name>.mtx; a pattern-only file gives its graph Laplacian plus I."""
    M = sp.csc_matrix(scipy.io.mmread(DATA / f"{name}.mtx"))
    if not _pattern_only(name):
        return M
    G = M.copy()
    G.setdiag(0)
    G.eliminate_zeros()
    G.data[:] = 1.0
    degree = np.asarray(G.sum(axis=1)).ravel()
    return sp.csc_matrix(sp.diags(degree + 1.0) - G)


def _pattern_only(name):
    with open(DATA / f"{name}.mtx") as f:
        return "pattern" in f.readline()


@functools.lru_cache(maxsize=None)
def problem(name):
    """A named SPD test matrix as a canonical float64 csc_matrix."""
    makers = {
        "random-40-dense": lambda: random_spd(40, 0.3, 7),
        "random-150-sparse": lambda: random_spd(150, 0.02, 11),
        "grid-12": lambda: grid_laplacian(12),
        # Large enough that the result's columns split into a stretch for each thread.
        "grid-130": lambda: grid_laplacian(130),
    }
    A = makers[name]() if name in makers else read_mtx(name)
    A.sum_duplicates()
    A.sort_indices()
    return A


GENERATED = ("random-40-dense", "random-150-sparse", "grid-12")


def cholmod_factor(A, ordering="amd", supernodal=False):
    """The factor L (csc_matrix) of P A P^T that selected_inverse inverts, and perm;
    or (supernodal) the one that marginal_variances reads, on its supernodes' pattern."""
    with factor_blas_threads():  # the factor's bits depend on the BLAS thread count
        (data, indices, indptr), perm = _core._factor(A.shape[0], A.indptr, A.indices, A.data, ordering,
                                                      supernodal)
    return sp.csc_matrix((data, indices, indptr), shape=A.shape), perm


def permuted_back(Zp, perm):
    """Zp's entry (r, c) at (perm[r], perm[c]), by SciPy, stored zeros kept."""
    C = Zp.tocoo()
    Z = sp.csc_matrix((C.data, (perm[C.row], perm[C.col])), shape=Zp.shape)
    Z.sort_indices()
    return Z

