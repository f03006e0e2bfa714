"""V, the trailing block: with A split into a leading block a and a trailing block
b, the result holds Sigma_bb = V, Sigma_ab = -inv(A_aa) A_ab V and
Sigma_aa = inv(A_aa) + inv(A_aa) A_ab V A_ba inv(A_aa)."""

import numpy as np
import pytest
import scipy.sparse as sp

import pelkrand
from support import assert_same_bits, bits, exact_dense, stored_pattern

N = 12
_rng = np.random.default_rng(11)
_M = _rng.uniform(size=(N, N))
A = _M @ _M.T + N * np.eye(N)  # dense SPD
A = np.tril(A) + np.tril(A, -1).T
_W = _rng.uniform(size=(N, N))
V = _W @ _W.T + np.eye(N)  # its leading parts are the trailing blocks
V = np.tril(V) + np.tril(V, -1).T


def block_formulas(A, Vm):
    """The whole Sigma that a trailing block Vm implies."""
    m = Vm.shape[0]
    a, b = slice(0, A.shape[0] - m), slice(A.shape[0] - m, None)
    Aaa = A[a, a]
    Sab = -np.linalg.solve(Aaa, A[a, b] @ Vm)
    Saa = np.linalg.inv(Aaa) + np.linalg.solve(Aaa, A[a, b] @ Vm @ A[b, a]) @ np.linalg.inv(Aaa)
    return np.block([[Saa, Sab], [Sab.T, Vm]])


UPPER = sp.csc_matrix(np.linalg.cholesky(A).T)
FULL_UPPER = sp.csc_matrix(np.triu(np.ones((N, N))))


@pytest.mark.parametrize("m", [1, 4, N])
def test_block_formulas_v_copied_and_both_forms_agree(m):
    Vm = sp.csc_matrix(V[:m, :m])
    Zu = pelkrand.takahashi(UPPER, FULL_UPPER, Vm)
    Zl = pelkrand.takahashi(sp.csc_matrix(UPPER.T), sp.csc_matrix(FULL_UPPER.T), Vm)
    assert Zu.nnz == N * N
    assert_same_bits(Zu, Zl)
    Z = exact_dense(Zu)
    b = slice(N - m, None)
    np.testing.assert_array_equal(bits(Z[b, b]), bits(V[:m, :m]))
    Sigma = block_formulas(A, V[:m, :m])
    tol = 8 * np.finfo(float).eps * np.linalg.cond(A) * np.abs(Sigma).max()
    np.testing.assert_allclose(Z, Sigma, rtol=0, atol=tol)


def test_only_the_lower_triangle_of_v_is_read():
    Lf = sp.csc_matrix(UPPER.T)
    S = sp.csc_matrix(np.tril(np.ones((N, N))))
    m = 5
    b = slice(N - m, None)
    Vm = V[:m, :m]
    full = pelkrand.takahashi(Lf, S, sp.csc_matrix(Vm))
    assert_same_bits(pelkrand.takahashi(Lf, S, sp.csc_matrix(np.tril(Vm))), full)
    # Its upper triangle alone leaves only the diagonal; off-diagonals come out as -0.0.
    Zbb = exact_dense(pelkrand.takahashi(Lf, S, sp.csc_matrix(np.triu(Vm))))[b, b]
    np.testing.assert_array_equal(bits(np.diag(Zbb)), bits(np.diag(Vm)))
    off = ~np.eye(m, dtype=bool)
    np.testing.assert_array_equal(bits(Zbb[off]), bits(np.full(off.sum(), -0.0)))


def test_on_the_factors_pattern_the_leading_part_follows_from_v():
    k, m = 10, 3
    At = np.diag(3 + np.cos(np.arange(1, k + 1))) - np.eye(k, k, 1) - np.eye(k, k, -1)
    Rt = sp.csc_matrix(np.linalg.cholesky(At).T)
    Vm = V[:m, :m]
    Z = pelkrand.takahashi(Rt, Rt, sp.csc_matrix(Vm))
    P = stored_pattern(Rt + Rt.T).toarray() > 0
    assert np.array_equal(stored_pattern(Z).toarray() > 0, P)
    Sigma = block_formulas(At, Vm)
    tol = 8 * np.finfo(float).eps * np.linalg.cond(At) * np.abs(Sigma).max()
    Zd = exact_dense(Z)
    np.testing.assert_allclose(Zd[P], Sigma[P], rtol=0, atol=tol)
    b = slice(k - m, None)
    Pb = P[b, b]
    np.testing.assert_array_equal(bits(Zd[b, b][Pb]), bits(Vm[Pb]))


@pytest.mark.parametrize("ignored", [
    sp.csc_matrix(np.pad(V, ((0, 1), (0, 1))) + sp.csc_matrix(([1.0], ([N], [N])), shape=(N + 1, N + 1))),
    sp.csc_matrix((0, 0)),
    sp.csc_matrix((3, 0)),
], ids=["larger than R", "0 by 0", "3 by 0"])
def test_v_larger_than_r_or_without_elements_has_no_effect(ignored):
    assert_same_bits(pelkrand.takahashi(UPPER, UPPER, ignored), pelkrand.takahashi(UPPER, UPPER))


@pytest.mark.parametrize("form", [sp.csr_matrix, sp.csr_array, sp.coo_matrix, sp.csc_array],
                         ids=["csr_matrix", "csr_array", "coo_matrix", "csc_array"])
def test_a_lower_triangular_v_in_any_format_gives_the_bits_of_csc(form):
    # Read as CSC, the CSR arrays of a lower V would be its transpose: an upper V,
    # of which only the diagonal counts.
    k = 10
    At = np.diag(3 + np.cos(np.arange(1, k + 1))) - np.eye(k, k, 1) - np.eye(k, k, -1)
    L = sp.csc_matrix(np.linalg.cholesky(At))
    Vlower = np.array([[2.0, 0.0, 0.0], [0.5, 3.0, 0.0], [0.0, 0.25, 4.0]])
    Z = pelkrand.takahashi(L, L, sp.csc_matrix(Vlower))
    assert exact_dense(Z)[8, 7] == 0.5 and exact_dense(Z)[9, 8] == 0.25
    assert_same_bits(sp.csc_matrix(pelkrand.takahashi(L, L, form(Vlower))), Z)
