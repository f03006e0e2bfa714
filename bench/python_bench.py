"""The Python package's call against its parts, and its peak memory.

For the generated problems of bench/problems.cpp (the same definitions) and each
ordering, times the whole Python call pelkrand.selected_inverse(A) next to
CHOLMOD's factorisation (analyze + supernodal factorize) and the kernel's sweep
alone (the lean sweep on the factor's whole pattern, as the call runs it), both
measured inside the extension (pelkrand._core._timings), as medians of several
runs. ratio = selected_inverse / (factorisation + kernel); the rest is the exact
symmetry check, the change to the simplicial factor, the result's pattern and
values put in A's order ("permute") and the Python layer. marginal_variances is
timed the same way.

Peak memory: selected_inverse and marginal_variances each run in a fresh
subprocess that builds A, resets the kernel's peak-RSS counter and reports the
peak RSS gained during the call (VmHWM), over the bytes of the result as SciPy
holds it (12 bytes an entry with int32 indices).

With --memory only the memory is measured, for selected_inverse on the
factor's pattern and on A's (pattern="A") and for marginal_variances, against
nnz(L) x 12 bytes (the factor with int32 indices) and the result, on the
package's default workers unless --workers is given; --before PYTHON measures
the same calls with another venv's interpreter as well (an earlier version of
the package, called without `workers`, which it may lack), side by side with the
ratio.

Like the C++ benchmark, runs single-threaded (OMP_NUM_THREADS and
OPENBLAS_NUM_THREADS set to 1 unless the caller set either), except for CHOLMOD's
BLAS: the package factors with its own BLAS thread count (4), and the stage
times are taken with the same.

    python3 bench/python_bench.py [--json FILE] [--runs N] [--quick]
    python3 bench/python_bench.py --memory [--workers K] [--before PYTHON] [--quick]

Run it with the interpreter of a venv where pelkrand is installed
(tools/test-python makes one in build/python-venv).
"""

import argparse
import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def pin_single_thread():
    """Restart once with single-threaded BLAS and OpenMP, which read these at load."""
    if "OMP_NUM_THREADS" in os.environ or "OPENBLAS_NUM_THREADS" in os.environ:
        return
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    os.execve(sys.executable, [sys.executable] + sys.argv, env)


def grid_laplacian(sides, diagonal):
    """Grid Laplacian on a box of the given sides: `diagonal` on the diagonal (the
    node degree when None), -1 between grid neighbours."""
    import functools

    import scipy.sparse as sp

    def path(side):
        return sp.diags([-1.0, -1.0], [-1, 1], shape=(side, side))

    adjacency = sum(
        functools.reduce(sp.kron, [path(s) if axis == a else sp.identity(s) for a, s in enumerate(sides)])
        for axis in range(len(sides)))
    if diagonal is None:
        degree = -numpy_ravel(adjacency.sum(axis=1))
        return sp.csc_matrix(adjacency + sp.diags(degree))
    return sp.csc_matrix(adjacency + diagonal * sp.identity(adjacency.shape[0]))


def numpy_ravel(m):
    import numpy

    return numpy.asarray(m).ravel()


def spde_precision(side, kappa_squared):
    """A = K K, K = kappa^2 I + G, G the graph Laplacian of the side x side grid."""
    import scipy.sparse as sp

    G = grid_laplacian((side, side), None)
    K = sp.csc_matrix(G + kappa_squared * sp.identity(G.shape[0]))
    return sp.csc_matrix(K @ K)


PROBLEMS = {
    "lap2d-300^2": lambda: grid_laplacian((300, 300), 4.0),
    "lap2d-700^2": lambda: grid_laplacian((700, 700), 4.0),
    "lap3d-20^3": lambda: grid_laplacian((20, 20, 20), 6.0),
    "lap3d-40^3": lambda: grid_laplacian((40, 40, 40), 6.0),
    "spde2d-300^2": lambda: spde_precision(300, 0.1),
}
QUICK = ("lap2d-300^2", "lap3d-20^3")
ORDERINGS = ("amd", "metis")


def build(name):
    A = PROBLEMS[name]()
    A.sum_duplicates()
    A.sort_indices()
    return A


def seconds(f):
    """Time of f(); its result is freed after the clock stops."""
    start = time.perf_counter()
    result = f()
    elapsed = time.perf_counter() - start
    del result
    return elapsed


def seconds_or_dash(value):
    return "-" if value is None else f"{value:.4f}"


def time_problem(name, ordering, runs, workers):
    """Stage times, the whole call and marginal_variances, run in turn so that a
    change of the machine's load falls on all three alike."""
    import pelkrand
    from pelkrand import _core
    from pelkrand._blas_threads import factor_blas_threads

    A = build(name)
    pelkrand.selected_inverse(A, ordering, workers)  # warm-up: libraries loaded, first calls paid
    stages, calls, variance_calls = [], [], []
    for _ in range(runs):
        with factor_blas_threads():
            stages.append(_core._timings(A.shape[0], A.indptr, A.indices, A.data, ordering,
                                         pelkrand._api._worker_count(workers)))
        calls.append(seconds(lambda: pelkrand.selected_inverse(A, ordering, workers)))
        variance_calls.append(seconds(lambda: pelkrand.marginal_variances(A, ordering, workers)))

    def stage(key):
        """The stage's median, or None for a stage the extension no longer times."""
        if any(key not in s for s in stages):
            return None
        return statistics.median(s[key] for s in stages)

    factorisation = statistics.median(s["analyze"] + s["factorize"] for s in stages)
    kernel = stage("kernel")
    call = statistics.median(calls)
    variances = statistics.median(variance_calls)
    return {
        "problem": name, "ordering": ordering.upper(), "n": A.shape[0], "nnz_A": int(A.nnz),
        "nnz_L": int(stages[0]["nnz_factor"]), "nnz_Sigma": int(stages[0]["nnz_result"]),
        "runs": runs,
        "analyze_s": stage("analyze"), "factorize_s": stage("factorize"),
        "factorisation_s": factorisation, "kernel_s": kernel,
        "symmetry_s": stage("symmetry"), "simplicial_s": stage("simplicial"),
        "permute_s": stage("permute"),
        "selected_inverse_s": call, "marginal_variances_s": variances,
        "ratio": call / (factorisation + kernel),
        "ratio_variances": variances / (factorisation + kernel),
    }


MEMORY_CHILD = """
import sys, resource
sys.path.insert(0, {bench_dir!r})
import numpy, scipy.sparse
import pelkrand
from python_bench import build

def status(key):
    with open('/proc/self/status') as f:
        for line in f:
            if line.startswith(key + ':'):
                return int(line.split()[1]) * 1024
A = build({name!r})
pelkrand.marginal_variances(build('lap3d-20^3'))  # libraries loaded, first-call costs paid
before = status('VmRSS')
try:
    with open('/proc/self/clear_refs', 'w') as f:
        f.write('5')  # the peak RSS starts again from the current RSS
    reset = True
except OSError:
    reset = False
result = getattr(pelkrand, {function!r})(A, {ordering!r}, **{keywords!r})
peak = status('VmHWM') if reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
print(peak - before, reset)
"""


def peak_memory(name, ordering, function, keywords=None, python=sys.executable):
    """Peak RSS gained during one call, in a fresh process of `python`."""
    code = MEMORY_CHILD.format(bench_dir=str(pathlib.Path(__file__).resolve().parent), name=name,
                               ordering=ordering, function=function, keywords=keywords or {})
    out = subprocess.run([python, "-c", code], check=True, capture_output=True, text=True)
    gained, reset = out.stdout.split()
    return int(gained), reset == "True"


# The calls of the memory table: (label, function, keywords, in the earlier version too).
MEMORY_CALLS = (
    ("selected_inverse", "selected_inverse", {}, True),
    ('pattern="A"', "selected_inverse", {"pattern": "A"}, False),
    ("marginal_variances", "marginal_variances", {}, True),
)


def memory_table(names, before, workers):
    """Peak memory gained per call, MB, over nnz(L) x 12 bytes, on `workers` (None:
    the default); with `before`, the earlier version's figure and the ratio
    before / now."""
    from pelkrand import _core

    print("peak memory gained during one call (fresh process), MB, and over nnz(L) x 12 bytes; "
          f"workers {'default' if workers is None else workers}; CHOLMOD: the most CHOLMOD itself held "
          "during the supernodal factorisation (its own count); beyond: what marginal_variances and "
          'pattern="A" (less its output) gained beyond that, over nnz(L) x 12 bytes')
    extra = {} if workers is None else {"workers": workers}
    print(f"{'problem':<14} {'order':<6} {'nnz(L)':>9} {'nnz(Sigma)':>10} {'nnz(A)':>8}  "
          + "  ".join(f"{label:>30}" for label, *_ in MEMORY_CALLS)
          + f"  {'CHOLMOD':>14}  {'beyond: variances':>17}  {'pattern=A':>9}")
    rows = []
    for name in names:
        A = build(name)
        for ordering in ORDERINGS:
            counts = _core._timings(A.shape[0], A.indptr, A.indices, A.data, ordering)
            factor_bytes = 12 * counts["nnz_factor"]
            r = {"problem": name, "ordering": ordering.upper(), "nnz_L": counts["nnz_factor"],
                 "nnz_Sigma": counts["nnz_result"], "nnz_A": int(A.nnz)}
            cells = []
            for label, function, keywords, earlier in MEMORY_CALLS:
                now, _ = peak_memory(name, ordering, function, {**keywords, **extra})
                r[f"peak_{label}_bytes"] = now
                cell = f"{now / 2**20:8.1f} {now / factor_bytes:5.2f}"
                if before and earlier:
                    then, _ = peak_memory(name, ordering, function, keywords, before)
                    r[f"peak_{label}_before_bytes"] = then
                    cell = f"{then / 2**20:8.1f} -> " + cell + f" {then / now:5.1f}x"
                cells.append(f"{cell:>30}")
            cholmod = counts["cholmod_peak_bytes"]
            r["cholmod_peak_bytes"] = cholmod
            beyond_variances = (r["peak_marginal_variances_bytes"] - cholmod) / factor_bytes
            beyond_pattern = (r['peak_pattern="A"_bytes'] - 8 * r["nnz_A"] - cholmod) / factor_bytes
            rows.append(r)
            print(f"{name:<14} {ordering.upper():<6} {r['nnz_L']:>9} {r['nnz_Sigma']:>10} {r['nnz_A']:>8}  "
                  + "  ".join(cells)
                  + f"  {cholmod / 2**20:8.1f} {cholmod / factor_bytes:5.2f}  {beyond_variances:17.2f}"
                  + f"  {beyond_pattern:9.2f}", flush=True)
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--json", type=pathlib.Path, default=ROOT / "build" / "bench" / "python_bench.json")
    parser.add_argument("--runs", type=int, default=5, help="runs per median (default 5)")
    parser.add_argument("--quick", action="store_true", help="only " + ", ".join(QUICK))
    parser.add_argument("--memory", action="store_true", help="only the memory table")
    parser.add_argument("--before", help="another venv's python: the earlier version's memory")
    parser.add_argument("--workers", type=int,
                        help="the recursions' threads, as the functions take them (-1: every "
                             "core; default 1, with --memory the package's default)")
    args = parser.parse_args()
    pin_single_thread()
    if not args.memory and args.workers is None:
        args.workers = 1

    import numpy
    import scipy
    import pelkrand
    from pelkrand import _core

    names = QUICK if args.quick else tuple(PROBLEMS)
    if args.memory:
        rows = memory_table(names, args.before, args.workers)
        args.json.parent.mkdir(parents=True, exist_ok=True)
        args.json.write_text(json.dumps({"memory_rows": rows, "workers": args.workers,
                                         "cholmod": _core.cholmod_version}, indent=2))
        print(f"\nJSON in {args.json}")
        return
    print(f"pelkrand {pelkrand.__version__}, CHOLMOD {_core.cholmod_version}, NumPy {numpy.__version__}, "
          f"SciPy {scipy.__version__}; threads: OMP {os.environ.get('OMP_NUM_THREADS')}, "
          f"OpenBLAS {os.environ.get('OPENBLAS_NUM_THREADS')}; workers {args.workers}; "
          f"medians of {args.runs} runs")
    print()
    header = (f"{'problem':<14} {'order':<6} {'n':>7} {'nnz(L)':>9} {'nnz(Sigma)':>10} "
              f"{'factor [s]':>10} {'kernel [s]':>10} {'python [s]':>10} {'ratio':>6} "
              f"{'variances [s]':>13} {'ratio':>6} {'permute [s]':>11} {'simpl. [s]':>10}")
    print(header)
    rows = []
    for name in names:
        for ordering in ORDERINGS:
            r = time_problem(name, ordering, args.runs, args.workers)
            rows.append(r)
            print(f"{r['problem']:<14} {r['ordering']:<6} {r['n']:>7} {r['nnz_L']:>9} {r['nnz_Sigma']:>10} "
                  f"{r['factorisation_s']:>10.4f} {r['kernel_s']:>10.4f} {r['selected_inverse_s']:>10.4f} "
                  f"{r['ratio']:>6.3f} {r['marginal_variances_s']:>13.4f} {r['ratio_variances']:>6.3f} "
                  f"{r['permute_s']:>11.4f} {seconds_or_dash(r['simplicial_s']):>10}", flush=True)

    print()
    print("peak memory gained during one call (fresh process), MB, and over the result's 12 bytes an entry")
    print(f"{'problem':<14} {'order':<6} {'selected_inverse':>16} {'/ result':>8} "
          f"{'marginal_variances':>18} {'/ result':>8}")
    for r in rows:
        result_bytes = 12 * r["nnz_Sigma"]
        for function in ("selected_inverse", "marginal_variances"):
            gained, reset = peak_memory(r["problem"], r["ordering"].lower(), function,
                                        {"workers": args.workers})
            r[f"peak_{function}_bytes"] = gained
            r["peak_reset"] = reset
        print(f"{r['problem']:<14} {r['ordering']:<6} {r['peak_selected_inverse_bytes'] / 2**20:>16.1f} "
              f"{r['peak_selected_inverse_bytes'] / result_bytes:>8.2f} "
              f"{r['peak_marginal_variances_bytes'] / 2**20:>18.1f} "
              f"{r['peak_marginal_variances_bytes'] / result_bytes:>8.2f}", flush=True)

    args.json.parent.mkdir(parents=True, exist_ok=True)
    args.json.write_text(json.dumps({"rows": rows, "workers": args.workers,
                                     "cores": len(os.sched_getaffinity(0)), "runs": args.runs,
                                     "omp_threads": os.environ.get("OMP_NUM_THREADS"),
                                     "openblas_threads": os.environ.get("OPENBLAS_NUM_THREADS"),
                                     "cholmod": _core.cholmod_version,
                                     "pelkrand": pelkrand.__version__, "numpy": numpy.__version__,
                                     "scipy": scipy.__version__}, indent=2))
    print(f"\nJSON in {args.json}")


if __name__ == "__main__":
    main()
