"""The recursions' threads: SciPy's workers convention, and the bits of one thread
at every count."""

import os

import numpy as np
import pytest

import pelkrand
from pelkrand._api import _worker_count
from support import bits, grid_laplacian

GRID = grid_laplacian(60)
CORES = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


@pytest.mark.parametrize("workers, threads", [
    (None, CORES), (-1, CORES), (-CORES, 1), (1, 1), (3, 3), (16, 16),
])
def test_workers_in_scipys_convention(workers, threads):
    assert _worker_count(workers) == threads


@pytest.mark.parametrize("workers, error", [
    (0, ValueError), (-CORES - 1, ValueError), (1.5, TypeError), (True, TypeError), ("2", TypeError),
])
def test_workers_out_of_range_or_not_an_integer(workers, error):
    with pytest.raises(error):
        pelkrand.selected_inverse(GRID, workers=workers)
    with pytest.raises(error):
        pelkrand.marginal_variances(GRID, workers=workers)


@pytest.mark.parametrize("ordering", ["amd", "metis"])
def test_every_worker_count_gives_the_bits_of_one(ordering):
    one = pelkrand.selected_inverse(GRID, ordering, workers=1)
    variances = pelkrand.marginal_variances(GRID, ordering, workers=1)
    on_a = pelkrand.selected_inverse(GRID, ordering, workers=1, pattern="A")
    for workers in (2, 3, 7, 16, None):
        Z = pelkrand.selected_inverse(GRID, ordering, workers=workers)
        np.testing.assert_array_equal(Z.indptr, one.indptr)
        np.testing.assert_array_equal(Z.indices, one.indices)
        np.testing.assert_array_equal(bits(Z.data), bits(one.data))
        v = pelkrand.marginal_variances(GRID, ordering, workers=workers)
        np.testing.assert_array_equal(bits(v), bits(variances))
        W = pelkrand.selected_inverse(GRID, ordering, workers, pattern="A")
        np.testing.assert_array_equal(bits(W.data), bits(on_a.data))
