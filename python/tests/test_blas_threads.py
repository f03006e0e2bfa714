"""CHOLMOD factors with the package's own BLAS thread count, whatever the
caller's, and the caller's count is restored afterwards."""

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
