"""Calls from several threads at once give the bits of sequential calls."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np
import scipy.sparse as sp

import pelkrand
from support import assert_same_bits, bits, cholmod_factor, grid_laplacian, problem

GRID = grid_laplacian(60)
INDEFINITE = sp.csc_matrix(GRID - 9.0 * sp.identity(GRID.shape[0]))
FACTOR, _ = cholmod_factor(problem("jagmesh7"), "metis")

TASKS = {
    "selected_inverse amd": lambda: pelkrand.selected_inverse(GRID),
    "selected_inverse metis": lambda: pelkrand.selected_inverse(GRID, "metis"),
    "marginal_variances": lambda: pelkrand.marginal_variances(GRID, "amd"),
    "takahashi upper": lambda: pelkrand.takahashi(sp.csc_matrix(FACTOR.T), sp.csc_matrix(FACTOR.T)),
    "not positive definite": lambda: pelkrand.selected_inverse(INDEFINITE),
}


def run(name):
    try:
        return TASKS[name]()
    except np.linalg.LinAlgError as failure:
        return str(failure)


def assert_same(result, expected):
    if isinstance(expected, str):
        assert result == expected
    elif isinstance(expected, np.ndarray):
        np.testing.assert_array_equal(bits(result), bits(expected))
    else:
        assert_same_bits(result, expected)


def test_eight_threads_give_the_sequential_bits():
    expected = {name: run(name) for name in TASKS}
    assert "not positive definite" in expected["not positive definite"]
    names = list(TASKS) * 8
    with ThreadPoolExecutor(max_workers=8) as pool:
        results = list(pool.map(run, names))
    for name, result in zip(names, results):
        assert_same(result, expected[name])
