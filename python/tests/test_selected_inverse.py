"""selected_inverse and marginal_variances: values, structure, order, inputs, errors."""

import re

import numpy as np
import pytest
import scipy.sparse as sp

import pelkrand
from pelkrand import _core
from pelkrand._api import _index_arrays
from support import (GENERATED, ORDERINGS, REAL_MATRICES, assert_inverse_on_pattern,
                     assert_same_bits, assert_well_formed, bits, cholmod_factor, grid_laplacian,
                     permuted_back, problem, problem_reference, stored_pattern)


@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("name", GENERATED + tuple(REAL_MATRICES))
def test_entries_are_the_inverse_on_a_symmetric_pattern_holding_a(name, ordering):
    A = problem(name)
    n = A.shape[0]
    Z = pelkrand.selected_inverse(A, ordering)
    assert isinstance(Z, sp.csc_matrix)
    assert_well_formed(Z, n)
    assert_inverse_on_pattern(Z, A, problem_reference(name))
    # A's own pattern lies inside: every entry of A has its inverse entry.
    assert (stored_pattern(A) > stored_pattern(Z)).nnz == 0
    v = pelkrand.marginal_variances(A, ordering)
    assert v.dtype == np.float64 and v.shape == (n,)
    np.testing.assert_array_equal(bits(v), bits(Z.diagonal()))
    assert_same_bits(pelkrand.selected_inverse(A, ordering, pattern="A"), on_pattern_of(Z, A))


def on_pattern_of(Z, A):
    """Z's entries at A's stored positions, in A's canonical CSC arrays."""
    C = sp.csc_matrix(A, copy=True).astype(np.float64)
    C.sum_duplicates()
    C.sort_indices()
    D = sp.coo_matrix(Z)
    lookup = dict(zip(zip(D.row.tolist(), D.col.tolist()), D.data.tolist()))
    columns = np.repeat(np.arange(C.shape[1]), np.diff(C.indptr))
    C.data = np.array([lookup[(r, c)] for r, c in zip(C.indices.tolist(), columns.tolist())])
    return C


@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("name", ["random-150-sparse", "494_bus", "jagmesh7", "grid-130"])
def test_result_is_the_kernel_on_cholmods_factor_permuted_back(name, ordering):
    # The result in A's order against SciPy's permutation of the kernel's, bit
    # for bit, on the very factor selected_inverse inverts (which factors P A P^T).
    A = problem(name)
    L, perm = cholmod_factor(A, ordering)
    assert sorted(perm) == list(range(A.shape[0]))
    if ordering == "natural":
        np.testing.assert_array_equal(perm, np.arange(A.shape[0]))
    assert sp.triu(L, 1).nnz == 0
    PAP = A[perm][:, perm]
    residual = abs(L @ L.T - PAP).max() / abs(A).max()
    assert residual < 1e-12
    expected = permuted_back(pelkrand.takahashi(L, L), perm)
    assert_same_bits(pelkrand.selected_inverse(A, ordering), expected)


def symbolic_factor_pattern(B):
    """Rows of each column of the Cholesky factor of B (lower pattern), by the
    elimination tree: column j holds B's rows >= j and its children's rows > j."""
    B = sp.csc_matrix(sp.tril(B))
    n = B.shape[0]
    children = [[] for _ in range(n)]
    columns = []
    for j in range(n):
        rows = set(B.indices[B.indptr[j]:B.indptr[j + 1]].tolist()) | {j}
        for c in children[j]:
            rows |= columns[c] - {c}
        columns.append(rows)
        below = sorted(rows - {j})
        if below:
            children[below[0]].append(j)
    return columns


@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("name", ["random-150-sparse", "bcsstk01", "494_bus", "jagmesh7"])
def test_factor_pattern_is_the_fill_of_the_ordered_matrix(name, ordering):
    # No zero of the supernodes' relaxed amalgamation is left in the factor that
    # the kernel inverts, and no position of the fill is missing.
    A = problem(name)
    L, perm = cholmod_factor(A, ordering)
    expected = symbolic_factor_pattern(A[perm][:, perm])
    for j in range(A.shape[0]):
        assert set(L.indices[L.indptr[j]:L.indptr[j + 1]].tolist()) == expected[j], f"column {j}"


def stored_entries(M):
    """{(row, column): value} of every position M stores."""
    C = sp.coo_matrix(M)
    return dict(zip(zip(C.row.tolist(), C.col.tolist()), C.data.tolist()))


@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("name", GENERATED + tuple(REAL_MATRICES))
def test_supernodal_factor_is_the_simplicial_one_with_zeros_added(name, ordering):
    # marginal_variances and pattern="A" read the supernodal factor itself: on the
    # fill's positions it has the simplicial factor's bits, and the positions that
    # its relaxed amalgamation adds (all but a full triangle have them) hold zeros, which
    # change no sum of the recursions while their values stay finite.
    A = problem(name)
    L, perm = cholmod_factor(A, ordering)
    S, supernodal_perm = cholmod_factor(A, ordering, supernodal=True)
    np.testing.assert_array_equal(supernodal_perm, perm)
    on_fill, on_supernodes = stored_entries(L), stored_entries(S)
    assert on_fill.keys() <= on_supernodes.keys(), "a position of the fill is missing"
    fill = list(on_fill)
    np.testing.assert_array_equal(bits([on_supernodes[p] for p in fill]), bits([on_fill[p] for p in fill]))
    added = [on_supernodes[p] for p in on_supernodes.keys() - on_fill.keys()]
    assert all(value == 0.0 for value in added)
    n = A.shape[0]
    assert len(added) > 0 or len(on_fill) == n * (n + 1) // 2  # a full triangle adds none


@pytest.mark.parametrize("name", ["random-40-dense", "494_bus"])
def test_overflowing_inverse_keeps_the_bits_of_the_fills_pattern(name):
    # Scaled by 2**-1023, inv(A) overflows in places. An added zero of the
    # supernodal factor times an infinite entry is NaN where the fill's pattern has
    # no term at all: the diagonal is then not finite, and marginal_variances and
    # pattern="A" sweep again on the simplicial factor.
    A = sp.csc_matrix(problem(name) * 2.0**-1023)
    Z = pelkrand.selected_inverse(A, "amd")
    assert not np.all(np.isfinite(Z.diagonal()))
    np.testing.assert_array_equal(bits(pelkrand.marginal_variances(A, "amd")), bits(Z.diagonal()))
    assert_same_bits(pelkrand.selected_inverse(A, "amd", pattern="A"), on_pattern_of(Z, A))


def test_equal_calls_give_equal_bits():
    A = problem("jagmesh7")
    first = pelkrand.selected_inverse(A)
    for _ in range(3):
        assert_same_bits(pelkrand.selected_inverse(A), first)


# Every form of the same matrix (integer-valued, exact in every dtype below).
INTEGER_GRID = sp.csc_matrix(grid_laplacian(9, diagonal=5.0))


def _wide_indices(M):
    M = M.copy()
    M.indices = M.indices.astype(np.int64)
    M.indptr = M.indptr.astype(np.int64)
    return M


def _unsorted_with_duplicates(M):
    """The same matrix with every column's rows reversed and one entry split in two."""
    M = M.tocsc()
    data, indices = [], []
    indptr = [0]
    for j in range(M.shape[1]):
        rows = M.indices[M.indptr[j]:M.indptr[j + 1]][::-1]
        vals = M.data[M.indptr[j]:M.indptr[j + 1]][::-1]
        if j == 3:  # the diagonal as 3 + 2
            k = list(rows).index(3)
            rows = np.append(rows, 3)
            vals = np.append(vals, vals[k] - 3.0)
            vals[k] = 3.0
        indices.extend(rows)
        data.extend(vals)
        indptr.append(len(indices))
    U = sp.csc_matrix((np.array(data), np.array(indices), np.array(indptr)), shape=M.shape)
    assert not U.has_canonical_format
    return U


INPUT_FORMS = {
    "csc_matrix": lambda M: M,
    "csr_matrix": sp.csr_matrix,
    "coo_matrix": sp.coo_matrix,
    "lil_matrix": sp.lil_matrix,
    "dok_matrix": sp.dok_matrix,
    "csc_matrix int64": _wide_indices,
    "csr_matrix int64": lambda M: _wide_indices(sp.csr_matrix(M)),
    "csc unsorted, duplicates": _unsorted_with_duplicates,
    "csc_array": sp.csc_array,
    "csr_array": sp.csr_array,
    "coo_array": sp.coo_array,
    "csc_array int64": lambda M: sp.csc_array(_wide_indices(M)),
    "float32": lambda M: M.astype(np.float32),
    "int64 values": lambda M: M.astype(np.int64),
    "int8 values": lambda M: M.astype(np.int8),
}


@pytest.mark.parametrize("form", INPUT_FORMS)
def test_every_input_form_gives_the_same_bits_and_keeps_the_input(form):
    A = INPUT_FORMS[form](INTEGER_GRID.copy())
    before = A.copy()
    expected = pelkrand.selected_inverse(INTEGER_GRID)
    for ordering in ("amd", "metis"):
        Z = pelkrand.selected_inverse(A, ordering)
        assert type(Z) is (sp.csc_array if "_array" in form else sp.csc_matrix)
        if ordering == "amd":
            assert_same_bits(sp.csc_matrix(Z), expected)
        v = pelkrand.marginal_variances(A, ordering)
        np.testing.assert_array_equal(bits(v), bits(Z.diagonal()))
    # The input is untouched: same format, arrays and values.
    assert A.format == before.format and A.dtype == before.dtype
    if A.format in ("csc", "csr"):
        np.testing.assert_array_equal(A.indptr, before.indptr)
        np.testing.assert_array_equal(A.indices, before.indices)
        np.testing.assert_array_equal(A.data, before.data)
    assert (A != before).nnz == 0


def test_stored_zero_mirrored_by_nothing_counts_as_symmetric():
    A = INTEGER_GRID.copy()
    rows = np.insert(A.indices, A.indptr[40], 0)
    data = np.insert(A.data, A.indptr[40], 0.0)
    indptr = A.indptr.copy()
    indptr[41:] += 1
    Az = sp.csc_matrix((data, rows, indptr), shape=A.shape)
    assert Az.nnz == A.nnz + 1 and Az.has_canonical_format
    # Above the diagonal CHOLMOD never reads it: the same bits as without it.
    assert_same_bits(pelkrand.selected_inverse(Az), pelkrand.selected_inverse(A))


def test_one_by_one_and_empty():
    Z = pelkrand.selected_inverse(sp.csc_array(np.array([[4.0]])))
    assert isinstance(Z, sp.csc_array) and Z.toarray().tolist() == [[0.25]]
    E = pelkrand.selected_inverse(sp.csc_matrix((0, 0)))
    assert isinstance(E, sp.csc_matrix) and E.shape == (0, 0) and E.nnz == 0
    assert pelkrand.marginal_variances(sp.csc_array((0, 0))).shape == (0,)


def _asymmetric_value():
    A = INTEGER_GRID.copy()
    A[1, 0] = -1.0 + 2.0 ** -50
    return A


def _one_sided_entry():
    A = INTEGER_GRID.tolil()
    A[30, 2] = 0.5
    return A.tocsc()


def _upper_triangle_only():
    return sp.triu(INTEGER_GRID).tocsc()


BAD_ARGUMENTS = [
    ("dense ndarray", lambda: INTEGER_GRID.toarray(), "amd", TypeError,
     "A must be a scipy.sparse matrix or array; convert a dense array with scipy.sparse.csc_array(A)"),
    ("numpy matrix", lambda: INTEGER_GRID.todense(), "amd", TypeError, "scipy.sparse.csc_array(A)"),
    ("list", lambda: [[1.0]], "amd", TypeError, "scipy.sparse.csc_array(A)"),
    ("complex", lambda: INTEGER_GRID * (1 + 0j), "amd", TypeError, "complex"),
    ("not square", lambda: INTEGER_GRID[:, :-1], "amd", ValueError, "square"),
    ("asymmetric value", _asymmetric_value, "amd", ValueError, "symmetric"),
    ("entry without mirror", _one_sided_entry, "amd", ValueError, "symmetric"),
    ("upper triangle only", _upper_triangle_only, "amd", ValueError, "symmetric"),
    ("unknown ordering", lambda: INTEGER_GRID, "colamd", ValueError, "ordering"),
    ("ordering not a string", lambda: INTEGER_GRID, 1, ValueError, "ordering"),
]


@pytest.mark.parametrize("function", [pelkrand.selected_inverse, pelkrand.marginal_variances])
@pytest.mark.parametrize("case, make, ordering, kind, text", BAD_ARGUMENTS,
                         ids=[c[0] for c in BAD_ARGUMENTS])
def test_bad_arguments_raise_their_kind(function, case, make, ordering, kind, text):
    with pytest.raises(kind) as caught:
        function(make(), ordering)
    assert text in str(caught.value)


def test_each_ordering_gives_its_own_factor():
    # On a 40 x 40 grid AMD's factor holds 20,771 entries, METIS's 22,412: the
    # results (39,942 and 43,224 entries) are on the pattern of the very factor
    # that the ordering named gives.
    A = grid_laplacian(40)
    n = A.shape[0]
    factor_entries = {}
    for ordering in ORDERINGS:
        L, _ = cholmod_factor(A, ordering)
        Z = pelkrand.selected_inverse(A, ordering)
        assert Z.nnz == 2 * L.nnz - n, ordering
        factor_entries[ordering] = L.nnz
    assert len(set(factor_entries.values())) == len(ORDERINGS), factor_entries


def test_int64_indptr_with_int32_indices_is_widened_not_narrowed():
    A = problem("jagmesh7")
    M = sp.csc_matrix(A, copy=True)
    M.indptr = M.indptr.astype(np.int64)
    indptr, indices = _index_arrays(M)
    assert indptr.dtype == indices.dtype == np.int64
    assert_same_bits(pelkrand.selected_inverse(M), pelkrand.selected_inverse(A))


def test_raw_result_indices_are_int32_while_they_fit():
    # SciPy narrows int64 indices that fit, so the arrays are checked before it.
    A = INTEGER_GRID
    L, _ = cholmod_factor(A)
    operand = (L.shape[0], L.shape[1], L.indptr, L.indices, L.data)
    for data, indices, indptr in (_core.selected_inverse(A.shape[0], A.indptr, A.indices, A.data, "amd"),
                                  _core.takahashi([operand, operand])):
        assert indices.dtype == indptr.dtype == np.int32
    assert _core._result_index_dtype(2**31 - 1) == "int32"
    assert _core._result_index_dtype(2**31) == "int64"


def _with_stored_zero(row, col):
    """INTEGER_GRID with a zero stored at (row, col) and nothing at its mirror."""
    A = INTEGER_GRID.copy()
    at = A.indptr[col] + np.searchsorted(A.indices[A.indptr[col]:A.indptr[col + 1]], row)
    indptr = A.indptr.copy()
    indptr[col + 1:] += 1
    return sp.csc_matrix((np.insert(A.data, at, 0.0), np.insert(A.indices, at, row), indptr),
                         shape=A.shape)


def test_on_as_pattern_every_input_form_keeps_as_stored_positions():
    # A zero stored below the diagonal with no mirror is part of what CHOLMOD
    # factors, and keeps its place; CSR and COO input give A's own CSC arrays.
    A = _with_stored_zero(40, 0)
    expected = on_pattern_of(pelkrand.selected_inverse(A), A)
    assert expected.nnz == INTEGER_GRID.nnz + 1
    for M in (A, sp.csr_matrix(A), sp.coo_matrix(A)):
        assert_same_bits(pelkrand.selected_inverse(M, pattern="A"), expected)
    assert isinstance(pelkrand.selected_inverse(sp.csc_array(A), pattern="A"), sp.csc_array)
    # Above the diagonal CHOLMOD never reads it: a position outside the factor's pattern.
    with pytest.raises(pelkrand.PelkrandError, match="outside the lower triangle of the factor"):
        pelkrand.selected_inverse(_with_stored_zero(0, 40), pattern="A")
    with pytest.raises(ValueError, match="pattern must be 'factor' or 'A'"):
        pelkrand.selected_inverse(A, pattern="L")


def test_ordering_names_ignore_case():
    assert_same_bits(pelkrand.selected_inverse(INTEGER_GRID, "METIS"),
                     pelkrand.selected_inverse(INTEGER_GRID, "metis"))


def _indefinite_at(n, k):
    """SPD tridiagonal blocks around a lone -1 at (k, k), uncoupled from the rest:
    every ordering's factorisation fails at the column of A's index k."""
    A = grid_laplacian(4).tolil()[:n, :n]
    A[k, :] = 0.0
    A[:, k] = 0.0
    A[k, k] = -1.0
    return sp.csc_matrix(A)


@pytest.mark.parametrize("ordering", ORDERINGS)
@pytest.mark.parametrize("function", [pelkrand.selected_inverse, pelkrand.marginal_variances])
def test_not_positive_definite_names_the_failing_column(function, ordering):
    A = _indefinite_at(16, 9)
    with pytest.raises(np.linalg.LinAlgError) as caught:
        function(A, ordering)
    message = str(caught.value)
    found = re.search(r"failed at column (\d+) of the .* matrix \(column (\d+) of A", message)
    assert found, message
    assert int(found.group(2)) == 9
    if ordering == "natural":
        assert int(found.group(1)) == 9
    # Nothing is left behind: the next call works.
    assert_inverse_on_pattern(pelkrand.selected_inverse(INTEGER_GRID, ordering), INTEGER_GRID)


def test_semidefinite_and_indefinite_small_matrices_fail():
    for M in ([[1.0, 2.0], [2.0, 1.0]], [[0.0, 0.0], [0.0, 1.0]]):
        with pytest.raises(np.linalg.LinAlgError, match="not positive definite"):
            pelkrand.selected_inverse(sp.csc_matrix(np.array(M)), "natural")


def test_malformed_arrays_are_refused_not_read():
    A = INTEGER_GRID.copy()
    A.indices = A.indices.copy()
    A.indices[-1] = A.shape[0] + 5  # still ascending: SciPy calls it canonical
    assert A.has_canonical_format
    with pytest.raises(ValueError, match="malformed"):
        pelkrand.selected_inverse(A)
    with pytest.raises(ValueError, match="malformed"):
        _core.takahashi([(81, 81, A.indptr, A.indices, A.data)] * 2)
