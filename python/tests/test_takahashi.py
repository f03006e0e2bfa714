"""takahashi(R, S, V): the module's own interface, its messages, forms and V."""

import numpy as np
import pytest
import scipy.sparse as sp

import pelkrand
from pelkrand import PelkrandError
from support import (assert_inverse_on_pattern, assert_same_bits, assert_well_formed, bits,
                     cholmod_factor, problem, stored_pattern)


def without(M, entries):
    """M (csc_matrix) with the stored entries at `entries` removed."""
    M = sp.lil_matrix(M)
    for i, j in entries:
        M[i, j] = 0.0  # lil drops the position
    return sp.csc_matrix(M)


# The gateway's message fixtures: A tridiagonal 5 x 5; its upper factor R (last
# column two entries) and lower factor L (last column only its diagonal).
N = 5
A5 = sp.diags([-1.0, 3.0, -1.0], [-1, 0, 1], shape=(N, N)).toarray()
L = sp.csc_matrix(np.linalg.cholesky(A5))
R = sp.csc_matrix(L.T)
Rdec = sp.csc_matrix(np.linalg.cholesky(sp.block_diag([A5[:4, :4], [[2.0]]]).toarray()).T)
Rlow = R.tolil()
Rlow[2, 0] = 0.5
Rlow = sp.csc_matrix(Rlow)
Lgap = without(L, [(1, 1)])
Sgap = without(L, [(N - 1, N - 1)])
Vnodiag = sp.csc_matrix((np.array([4.0, 1.0, 1.0]), (np.array([0, 1, 0]), np.array([0, 0, 1]))),
                        shape=(2, 2))
Vlast = sp.csc_matrix((np.array([1.0]), (np.array([1]), np.array([1]))), shape=(2, 2))
ONES_3X4 = sp.csc_matrix(np.ones((3, 4)))

FIRST = "First argument should be a sparse, double matrix."
SECOND = "Second argument should be a sparse, double matrix."
MESSAGES = [
    ("dense R", (L.toarray(), L), FIRST),
    ("dense R and dense S", (L.toarray(), L.toarray()), FIRST),
    ("bool R", (L != 0, L), FIRST),
    ("complex R", (1j * L, L), FIRST),
    ("float32 R", (L.astype(np.float32), L), FIRST),
    ("empty R, 0 by 0", (sp.csc_matrix((0, 0)), L), FIRST),
    ("empty R, 5 by 0", (sp.csc_matrix((5, 0)), L), FIRST),
    ("dense S", (L, L.toarray()), SECOND),
    ("bool S", (L, L != 0), SECOND),
    ("complex S", (L, 1j * L), SECOND),
    ("S checked before R's size", (ONES_3X4, L.toarray()), SECOND),
    ("R 3 by 4", (ONES_3X4, L), "R-matrix should be square"),
    ("R last column empty", (Sgap, sp.csc_matrix(np.ones((5, 4)))), "R-matrix has an empty last row."),
    ("R with no stored entry", (sp.csc_matrix((N, N)), L), "R-matrix has an empty last row."),
    ("S 5 by 4", (L, sp.csc_matrix(np.ones((5, 4)))), "S-matrix should be of same size as R-matrix"),
    ("S 4 by 5", (L, sp.csc_matrix(np.ones((4, 5)))), "S-matrix should be of same size as R-matrix"),
    ("S last column empty", (L, Sgap), "S-matrix has an empty last row."),
    ("dense V", (L, L, np.eye(2)), "Third argument should be a sparse, double matrix."),
    ("complex V", (L, L, sp.csc_matrix(np.eye(2) * 1j)), "Third argument should be a sparse, double matrix."),
    ("V 2 by 3", (L, L, sp.csc_matrix(np.ones((2, 3)))), "V-matrix should be square"),
    ("upper R read as lower", (Rdec, Rdec), "R-matrix is not lower triangular."),
    ("lower R lacks a diagonal", (Lgap, L), "R-matrix is not lower triangular."),
    ("lower R, upper S", (L, R), "S-matrix is not lower triangular."),
    ("lower R, S lacks a diagonal", (L, Lgap), "S-matrix is not lower triangular."),
    ("upper R, entry below", (Rlow, R), "R-matrix is not upper triangular."),
    ("upper R, lower S", (R, L), "S-matrix is not upper triangular."),
    ("V without its diagonal", (L, L, Vnodiag), "V-matrix has zeros on the diagonal"),
    ("V first column empty", (L, L, Vlast), "V-matrix has zeros on the diagonal"),
]


def _as_array(M):
    return sp.csc_array(M) if sp.issparse(M) else M


@pytest.mark.parametrize("kind", [lambda M: M, _as_array], ids=["matrix", "array"])
@pytest.mark.parametrize("case, args, message", MESSAGES, ids=[c[0] for c in MESSAGES])
def test_messages_are_the_gateways(kind, case, args, message):
    with pytest.raises(PelkrandError) as caught:
        pelkrand.takahashi(*[kind(a) for a in args])
    assert str(caught.value) == message
    assert isinstance(caught.value, ValueError)
    assert type(caught.value) is PelkrandError


def test_after_failures_both_forms_give_the_inverse():
    for _, args, _ in MESSAGES:
        with pytest.raises(PelkrandError):
            pelkrand.takahashi(*args)
    Zl, Zu = pelkrand.takahashi(L, L), pelkrand.takahashi(R, R)
    assert_same_bits(Zu, Zl)
    A = sp.csc_matrix(A5)
    assert_inverse_on_pattern(Zl, A)
    assert (stored_pattern(Zl) != stored_pattern(L + R)).nnz == 0


def full_lower(n, value=1.0):
    return sp.csc_matrix(np.tril(np.full((n, n), value)))


@pytest.mark.parametrize("pattern", ["factor", "full triangle"])
@pytest.mark.parametrize("name", ["random-40-dense", "random-150-sparse", "grid-12", "bcsstk01", "494_bus"])
def test_lower_and_upper_forms_give_identical_bits(name, pattern):
    Lf, perm = cholmod_factor(problem(name), "amd")
    S = Lf if pattern == "factor" else full_lower(Lf.shape[0])
    Zl = pelkrand.takahashi(Lf, S)
    Zu = pelkrand.takahashi(sp.csc_matrix(Lf.T), sp.csc_matrix(S.T))
    assert_same_bits(Zu, Zl)
    assert_well_formed(Zl, Lf.shape[0])
    # On a pattern holding the factor's fill every entry is exact.
    assert_inverse_on_pattern(Zl, problem(name)[perm][:, perm])


def _split_duplicates(M):
    """M with rows reversed in every column and each value stored as two halves."""
    C = sp.csc_matrix(M).tocoo()
    rows = np.concatenate([C.row, C.row])[::-1]
    cols = np.concatenate([C.col, C.col])[::-1]
    data = np.concatenate([C.data / 2, C.data / 2])[::-1]
    order = np.argsort(cols, kind="stable")
    indptr = np.concatenate([[0], np.cumsum(np.bincount(cols, minlength=M.shape[1]))])
    D = sp.csc_matrix((data[order], rows[order], indptr), shape=M.shape)
    assert not D.has_canonical_format
    return D


def _wide(M):
    M = sp.csc_matrix(M, copy=True)
    M.indptr, M.indices = M.indptr.astype(np.int64), M.indices.astype(np.int64)
    return M


FORMS = {
    "csc_matrix": sp.csc_matrix,
    "csc_array": sp.csc_array,
    "csc int64": _wide,
    "csc_array int64": lambda M: sp.csc_array(_wide(M)),
    "csr_matrix": sp.csr_matrix,
    "csr_array": sp.csr_array,
    "coo_matrix": sp.coo_matrix,
    "coo_array": sp.coo_array,
    "unsorted, duplicates": _split_duplicates,
}


@pytest.mark.parametrize("form", FORMS)
def test_every_input_form_gives_the_same_bits_and_keeps_the_input(form):
    Lf, _ = cholmod_factor(problem("494_bus"), "metis")
    Vf = sp.csc_matrix(np.array([[2.0, 0.5], [0.5, 3.0]]))
    expected = pelkrand.takahashi(Lf, Lf, Vf)
    operands = [FORMS[form](M) for M in (Lf, Lf, Vf)]
    copies = [M.copy() for M in operands]
    Z = pelkrand.takahashi(*operands)
    assert type(Z) is (sp.csc_array if "array" in form else sp.csc_matrix)
    assert_same_bits(sp.csc_matrix(Z), expected)
    for M, before in zip(operands, copies):
        assert M.format == before.format
        for attribute in ("indptr", "indices", "row", "col"):
            if hasattr(M, attribute):
                np.testing.assert_array_equal(getattr(M, attribute), getattr(before, attribute))
        np.testing.assert_array_equal(bits(M.data), bits(before.data))


def test_stored_zeros_of_s_are_its_pattern():
    Lf, _ = cholmod_factor(problem("grid-12"), "amd")
    n = Lf.shape[0]
    indices, indptr = _lower_indices(n)
    zeros = sp.csc_matrix((np.zeros(len(indices)), indices, indptr), shape=(n, n))
    assert zeros.nnz == len(indices)
    Z = pelkrand.takahashi(Lf, zeros)
    assert Z.nnz == n * n
    assert_same_bits(Z, pelkrand.takahashi(Lf, full_lower(n)))


def _lower_indices(n):
    """(indices, indptr) of the full lower triangle in CSC order."""
    indices = np.concatenate([np.arange(j, n) for j in range(n)])
    indptr = np.concatenate([[0], np.cumsum(np.arange(n, 0, -1))])
    return indices, indptr
