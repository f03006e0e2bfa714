"""CHOLMOD factors with the package's own BLAS thread count, whatever the
caller's, and its OpenMP regions on the calling thread alone; the caller's
settings are restored afterwards."""

import ctypes
import ctypes.util

import numpy as np
import pytest
import scipy.sparse as sp
from threadpoolctl import threadpool_info, threadpool_limits

import pelkrand
from pelkrand import _core
from pelkrand._blas_threads import FACTOR_BLAS_THREADS
from support import assert_same_bits, bits

# A 3-D grid whose factor's last bits differ between 1, 2, 4 and 15 BLAS threads
# (OpenBLAS 0.3.21 on 15 cores).
_PATH = sp.diags([-1.0, -1.0], [-1, 1], shape=(12, 12))
_I = sp.identity(12)
GRID3 = sp.csc_matrix(sp.kron(sp.kron(_PATH, _I), _I) + sp.kron(sp.kron(_I, _PATH), _I)
                      + sp.kron(sp.kron(_I, _I), _PATH) + 6.0 * sp.identity(12**3))
GRID3.sort_indices()


def blas_threads():
    return [lib["num_threads"] for lib in threadpool_info() if lib["user_api"] == "blas"]


pytestmark = pytest.mark.skipif(not blas_threads(), reason="no BLAS whose threads can be set")


def core_result(threads):
    A = GRID3
    with threadpool_limits(limits=threads, user_api="blas"):
        data, indices, indptr = _core.selected_inverse(A.shape[0], A.indptr, A.indices, A.data, "amd")
    return sp.csc_matrix((data, indices, indptr), shape=A.shape)


def test_the_callers_setting_changes_neither_the_bits_nor_is_changed():
    default = blas_threads()
    callers = (1, 2, max(default))
    expected = core_result(FACTOR_BLAS_THREADS)
    if all(np.array_equal(bits(core_result(t).data), bits(expected.data)) for t in callers):
        pytest.skip("this BLAS gives the same bits for every thread count")
    for caller in callers:
        with threadpool_limits(limits=caller, user_api="blas"):
            assert_same_bits(pelkrand.selected_inverse(GRID3), expected)
            v = pelkrand.marginal_variances(GRID3)
            assert blas_threads() == [caller] * len(default)
        np.testing.assert_array_equal(bits(v), bits(expected.diagonal()))
    assert blas_threads() == default


def openmp_levels():
    """This thread's OpenMP max-active-levels, as CHOLMOD's runtime holds it."""
    gomp = ctypes.CDLL(ctypes.util.find_library("gomp"))
    return gomp.omp_get_max_active_levels()


def test_the_factorisation_runs_with_the_package_blas_threads_and_no_openmp_team(monkeypatch):
    seen = []
    for name in ("selected_inverse", "selected_inverse_on_pattern", "marginal_variances"):
        def recording(*args, _call=getattr(_core, name), _name=name):
            seen.append((_name, blas_threads()))
            return _call(*args)
        monkeypatch.setattr(_core, name, recording)
    callers = openmp_levels()
    pelkrand.selected_inverse(GRID3)
    pelkrand.selected_inverse(GRID3, pattern="A")
    pelkrand.marginal_variances(GRID3)
    assert [name for name, _ in seen] == ["selected_inverse", "selected_inverse_on_pattern",
                                             "marginal_variances"]
    for name, blas in seen:
        assert blas == [FACTOR_BLAS_THREADS] * len(blas), name
    # CHOLMOD's OpenMP regions on the calling thread alone while it factors, and
    # the caller's setting back afterwards.
    stages = _core._timings(GRID3.shape[0], GRID3.indptr, GRID3.indices, GRID3.data, "amd")
    assert stages["openmp_levels"] == 0
    assert openmp_levels() == callers
