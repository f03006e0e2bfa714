"""The BLAS thread count that CHOLMOD's factorisation runs with.

OpenBLAS built with pthreads starts a thread per core by default, which made the
supernodal factorisation several times slower than with a few threads
(bench/python_blas_threads.py: 1, 2, 4 and 8 threads against the default). The
factor's last bits depend on the count, so it is set exactly, whatever the
caller's setting, which is restored afterwards.
"""

import contextlib
import threading

from threadpoolctl import ThreadpoolController

FACTOR_BLAS_THREADS = 4

_lock = threading.Lock()
_callers = 0  # calls inside factor_blas_threads now
_limiter = None  # restores the caller's setting when the last of them leaves
_controller = None


@contextlib.contextmanager
def factor_blas_threads(threads=FACTOR_BLAS_THREADS):
    """Runs the block with `threads` BLAS threads, then restores the caller's count.

    The count is global to the process: calls from several Python threads share
    it, the first to enter sets it and the last to leave restores it.
    """
    global _callers, _limiter, _controller
    with _lock:
        if _callers == 0:
            if _controller is None:  # the libraries loaded with pelkrand._core
                _controller = ThreadpoolController()
            _limiter = _controller.limit(limits=threads, user_api="blas")
        _callers += 1
    try:
        yield
    finally:
        with _lock:
            _callers -= 1
            if _callers == 0:
                _limiter.restore_original_limits()
                _limiter = None
