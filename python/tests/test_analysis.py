"""pelkrand.analyze: the ordering and symbolic analysis kept for new values on one
pattern give the bits of one-shot calls; a wrong pattern or bad values get their
errors and leave the object usable; one object serves several threads at once."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import scipy.sparse as sp

import pelkrand
from support import assert_same_bits, bits, problem

PROBLEMS = ("bcsstk01", "494_bus", "jagmesh7", "random-150-sparse", "grid-130")


def with_values(A, seed):
    """A's pattern, every position stored, with other SPD values: A scaled
    symmetrically and shifted by a multiple of the identity."""
    rng = np.random.default_rng(seed)
    D = sp.diags(rng.uniform(0.5, 2.0, A.shape[0]))
    B = sp.csc_matrix(D @ A @ D + rng.uniform(0.0, 1.0) * sp.identity(A.shape[0]))
    B = sp.csc_matrix(sp.tril(B) + sp.tril(B, -1).T)
    B.sort_indices()
    assert np.array_equal(B.indptr, A.indptr) and np.array_equal(B.indices, A.indices)
    return B


@pytest.mark.parametrize("name", PROBLEMS)
@pytest.mark.parametrize("ordering", ["amd", "metis", "natural"])
def test_new_values_give_the_bits_of_one_shot_calls(name, ordering):
    A = problem(name)
    on_factor = pelkrand.analyze(A, ordering)
    on_a = pelkrand.analyze(A, ordering, pattern="A")
    # The same workers call after call: the kept plan takes each new factor; a
    # change of workers makes it anew.
    for workers in (1, 3):
        for seed in range(3):
            B = with_values(A, seed)
            assert_same_bits(on_factor.selected_inverse(B, workers),
                             pelkrand.selected_inverse(B, ordering, workers))
            assert_same_bits(on_a.selected_inverse(B, workers),
                             pelkrand.selected_inverse(B, ordering, workers, pattern="A"))
            np.testing.assert_array_equal(bits(on_factor.marginal_variances(B, workers)),
                                          bits(pelkrand.marginal_variances(B, ordering, workers)))


def test_other_forms_of_the_same_pattern_are_taken():
    A = problem("jagmesh7")
    inv = pelkrand.analyze(A)
    expected = pelkrand.selected_inverse(A)
    wide = sp.csc_matrix(A, copy=True)
    wide.indptr, wide.indices = wide.indptr.astype(np.int64), wide.indices.astype(np.int64)
    for B in (sp.csr_matrix(A), sp.csc_array(A), wide, A.astype(np.float32).astype(np.float64)):
        Z = inv.selected_inverse(B)
        assert Z.shape == expected.shape
        np.testing.assert_array_equal(bits(inv.marginal_variances(B)), bits(expected.diagonal()))
    assert isinstance(inv.selected_inverse(sp.csc_array(A)), sp.csc_array)


def grid():
    return problem("grid-12")


def extra_entry(A):
    B = sp.lil_matrix(A)
    B[0, 20] = B[20, 0] = -0.01
    return sp.csc_matrix(B)


def dropped_entry(A):
    B = sp.lil_matrix(A)
    B[0, 1] = B[1, 0] = 0.0
    B = sp.csc_matrix(B)
    B.eliminate_zeros()
    return B


def moved_entry(A):
    B = sp.lil_matrix(dropped_entry(A))
    B[0, 20] = B[20, 0] = -1.0
    return sp.csc_matrix(B)


def not_positive_definite(A):
    return sp.csc_matrix(A - 9.0 * sp.identity(A.shape[0]))


def with_nan(A):
    B = sp.csc_matrix(A, copy=True)
    B.data[B.indptr[5]] = np.nan
    return B


PATTERN_FAILURES = [
    ("another size", lambda A: A[:100, :100],
     "A's pattern is not the analysed one: A is 100 x 100, not 144 x 144"),
    ("an entry more", extra_entry,
     "A's pattern is not the analysed one: column 0 stores 4 entries, not 3"),
    ("an entry fewer", dropped_entry,
     "A's pattern is not the analysed one: column 0 stores 2 entries, not 3"),
    ("an entry moved", moved_entry,
     "A's pattern is not the analysed one: column 0 stores row 12 where the analysed pattern has row 1"),
]
VALUE_FAILURES = [("not positive definite", not_positive_definite), ("a NaN", with_nan)]
CALLS = ("selected_inverse", "marginal_variances")


def outcome(call):
    """The call's result, or the exception it raised."""
    try:
        return call()
    except Exception as failure:  # noqa: BLE001 - compared by the caller
        return failure


def assert_same_outcome(got, expected):
    if isinstance(expected, Exception):
        assert type(got) is type(expected) and str(got) == str(expected)
    elif isinstance(expected, np.ndarray):
        np.testing.assert_array_equal(bits(got), bits(expected))
    else:
        assert_same_bits(got, expected)


@pytest.mark.parametrize("pattern", ["factor", "A"])
def test_failures_leave_the_object_usable(pattern):
    A = grid()
    inv = pelkrand.analyze(A, "amd", pattern=pattern)
    one_shot = {"selected_inverse": lambda B: pelkrand.selected_inverse(B, pattern=pattern),
                "marginal_variances": pelkrand.marginal_variances}
    for case, make, message in PATTERN_FAILURES:
        for call in CALLS:
            with pytest.raises(ValueError) as raised:
                getattr(inv, call)(make(A))
            assert str(raised.value) == message, case
    for case, make in VALUE_FAILURES:
        B = make(A)
        for call in CALLS:
            expected = outcome(lambda: one_shot[call](B))
            if case == "not positive definite":
                assert isinstance(expected, np.linalg.LinAlgError)
            assert_same_outcome(outcome(lambda: getattr(inv, call)(B)), expected)
    for call in CALLS:
        assert_same_outcome(getattr(inv, call)(A), one_shot[call](A))


def test_bad_arguments_are_refused_as_the_calls_refuse_them():
    A = grid()
    with pytest.raises(ValueError, match="pattern must be 'factor' or 'A', not 'a'"):
        pelkrand.analyze(A, pattern="a")
    with pytest.raises(ValueError, match="ordering must be"):
        pelkrand.analyze(A, "colamd")
    with pytest.raises(TypeError):
        pelkrand.analyze(A.toarray())
    with pytest.raises(ValueError, match="A must be symmetric"):
        pelkrand.analyze(sp.csc_matrix(sp.triu(A)))
    with pytest.raises(ValueError, match="workers"):
        pelkrand.analyze(A).marginal_variances(A, workers=0)


def test_an_empty_pattern():
    inv = pelkrand.analyze(sp.csc_matrix((0, 0)))
    assert inv.selected_inverse(sp.csc_matrix((0, 0))).shape == (0, 0)
    assert inv.marginal_variances(sp.csc_matrix((0, 0))).shape == (0,)
    with pytest.raises(ValueError, match="A is 1 x 1, not 0 x 0"):
        inv.marginal_variances(sp.identity(1, format="csc"))


def test_one_object_from_eight_threads_gives_the_sequential_bits():
    A = problem("grid-130")
    inv = pelkrand.analyze(A, "metis")
    values = [with_values(A, seed) for seed in range(6)]
    expected = [inv.marginal_variances(B, 1) for B in values]
    expected_inverse = [pelkrand.selected_inverse(B, "metis") for B in values]
    tasks = list(range(len(values))) * 4
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(lambda k: inv.marginal_variances(values[k], 2), tasks))
        # One call at a time holds the kept plan; the others run without it.
        inverses = list(pool.map(lambda k: inv.selected_inverse(values[k], 2), tasks))
    for k, v, Z in zip(tasks, results, inverses):
        np.testing.assert_array_equal(bits(v), bits(expected[k]))
        assert_same_bits(Z, expected_inverse[k])
