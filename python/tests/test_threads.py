"""Calls from several threads at once give the bits of sequential calls, and other
threads run while a call does."""

import functools
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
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


# A call long enough that each of its stages without the GIL (CHOLMOD, the
# layer's two steps, the kernel) spans many of the interpreter's switch intervals.
LARGE = grid_laplacian(400)


@functools.lru_cache(maxsize=None)
def large_factor():
    return cholmod_factor(LARGE)[0]


LONG_CALLS = {
    "selected_inverse": lambda: pelkrand.selected_inverse(LARGE),
    "marginal_variances": lambda: pelkrand.marginal_variances(LARGE),
    "takahashi": lambda: pelkrand.takahashi(large_factor(), large_factor()),
}


def waited_for_a_core(thread_id, last=0.0):
    """Seconds the thread has been ready to run but waiting for a core, from the
    system's scheduler statistics; `last` once the thread has gone, or where the
    system gives none."""
    try:
        with open(f"/proc/self/task/{thread_id}/schedstat") as stats:
            return int(stats.read().split()[1]) * 1e-9
    except (OSError, IndexError, ValueError):
        return last


@pytest.mark.parametrize("name", LONG_CALLS)
def test_another_thread_keeps_running_during_a_long_call(name):
    call = LONG_CALLS[name]
    call()  # the factor made and every library loaded before the clock starts
    worker = threading.Thread(target=call)
    worker.start()
    waited = {threading.get_native_id(): 0.0, worker.native_id: 0.0}

    def waiting():
        for thread_id, last in waited.items():
            waited[thread_id] = waited_for_a_core(thread_id, last)
        return sum(waited.values())

    ticks, waits = [time.perf_counter()], [waiting()]
    while worker.is_alive():
        time.sleep(0.001)  # needs the GIL to return
        ticks.append(time.perf_counter())
        waits.append(waiting())
    worker.join()
    ticks.append(time.perf_counter())
    waits.append(waiting())
    # Held for a stage, the GIL would stop this thread for all of that stage. The
    # time that waiting for a core explains, this thread's or the caller's (which
    # holds the GIL between stages), is the machine's load: it is taken out.
    longest = max(np.diff(ticks) - np.diff(waits))
    assert longest < 0.2 * (ticks[-1] - ticks[0]), f"this thread stood still for {longest:.3f} s"
