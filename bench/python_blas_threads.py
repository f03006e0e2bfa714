"""CHOLMOD's factorisation against the BLAS thread count, and the Python call
with the caller's BLAS setting left as it is.

OpenBLAS built with pthreads starts a thread per core unless told otherwise. For
lap3d-40^3 and lap2d-700^2 ordered by METIS, times analyze + factorize inside the
extension (pelkrand._core._timings) with the BLAS limited to 1, 2, 4 and 8
threads through threadpoolctl, and with OpenBLAS's default; then the whole call
pelkrand.selected_inverse(A) with the default left in place, on the GMRF
example's Q (AMD) and on lap3d-40^3 (METIS). Medians of several runs.

    python3 bench/python_blas_threads.py [--runs N]

Run it with the interpreter of a venv where pelkrand is installed
(tools/test-python makes one in build/python-venv), without OPENBLAS_NUM_THREADS
or OMP_NUM_THREADS set.
"""

import argparse
import pathlib
import statistics
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "examples"))

import numpy as np  # noqa: E402
from threadpoolctl import threadpool_info, threadpool_limits  # noqa: E402

import pelkrand  # noqa: E402
from pelkrand import _core  # noqa: E402
from python_bench import grid_laplacian  # noqa: E402

THREADS = (1, 2, 4, 8, None)  # None: the library's own default


def gmrf_precision():
    """Q of examples/gmrf_variances.py: its 300 x 300 grid and observed sites."""
    import gmrf_variances as example

    k = 300
    sites = np.unique(np.random.default_rng(2024).integers(0, k * k, 400))
    return example.observe(example.grid_prior(k), sites)


def factorisation_seconds(A, ordering, threads, runs):
    def once():
        d = _core._timings(A.shape[0], A.indptr, A.indices, A.data, ordering)
        return d["analyze"] + d["factorize"]

    if threads is None:
        return statistics.median(once() for _ in range(runs))
    with threadpool_limits(limits=threads, user_api="blas"):
        return statistics.median(once() for _ in range(runs))


def call_seconds(A, ordering, runs):
    def once():
        start = time.perf_counter()
        pelkrand.selected_inverse(A, ordering)
        return time.perf_counter() - start

    return statistics.median(once() for _ in range(runs))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="runs per median (default 3)")
    args = parser.parse_args()

    blas = [f"{i['internal_api']} {i['version']} ({i.get('threading_layer')}), {i['num_threads']} threads"
            for i in threadpool_info() if i["user_api"] == "blas"]
    print(f"pelkrand {pelkrand.__version__}, CHOLMOD {_core.cholmod_version}; BLAS: {'; '.join(blas)}")
    print(f"medians of {args.runs} runs\n")
    problems = {
        "lap3d-40^3": (grid_laplacian((40, 40, 40), 6.0), "metis"),
        "lap2d-700^2": (grid_laplacian((700, 700), 4.0), "metis"),
    }
    for A, ordering in problems.values():
        A.sum_duplicates()
        A.sort_indices()
    print("analyze + factorize [s], by BLAS threads")
    print(f"{'problem':<12} {'order':<6}" + "".join(f"{t or 'default':>9}" for t in THREADS))
    for name, (A, ordering) in problems.items():
        factorisation_seconds(A, ordering, 1, 1)  # warm-up
        row = [factorisation_seconds(A, ordering, t, args.runs) for t in THREADS]
        print(f"{name:<12} {ordering.upper():<6}" + "".join(f"{s:9.2f}" for s in row))

    print("\npelkrand.selected_inverse(A) [s], the caller's BLAS setting left at the default")
    calls = {"GMRF example Q": (gmrf_precision(), "amd"), "lap3d-40^3": problems["lap3d-40^3"]}
    for name, (A, ordering) in calls.items():
        print(f"{name:<16} {ordering.upper():<6} {call_seconds(A, ordering, args.runs):9.2f}")


if __name__ == "__main__":
    main()
