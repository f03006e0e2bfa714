"""Calls on a kept analysis against one-shot calls and their parts.

For each problem and ordering, times (medians of --runs, the calls in turn):
the one-shot pelkrand.marginal_variances(A) and selected_inverse(A); the same
on pelkrand.analyze(A) made once; and the one-shot call's stages as the
extension measures them (pelkrand._core._timings: analyse, factorise, kernel).
"repeated / (factorise + kernel)" is the goal's ratio for the kept analysis.

    python3 bench/python_reuse.py [--problems lap2d-700^2,lap3d-40^3] [--workers K] [--runs N]

Run it with the interpreter of a venv where pelkrand is installed
(tools/test-python makes one in build/python-venv).
"""

import argparse
import pathlib
import statistics
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from python_bench import build, seconds  # noqa: E402


def main():
    import pelkrand
    from pelkrand import _core
    from pelkrand._blas_threads import factor_blas_threads

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--problems", default="lap2d-700^2,lap3d-40^3")
    parser.add_argument("--workers", type=int, default=1)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    print(f"workers={args.workers}, medians of {args.runs}, seconds")
    print("| problem | ordering | call | one-shot | analyze once | repeated | factorise + kernel "
          "| repeated / (factorise + kernel) | one-shot / (analyse + factorise + kernel) |")
    print("| --- " * 9 + "|")
    for name in args.problems.split(","):
        A = build(name)
        for ordering in ("amd", "metis"):
            start = time.perf_counter()
            inv = pelkrand.analyze(A, ordering)
            analysis = time.perf_counter() - start
            calls = {"marginal_variances": (pelkrand.marginal_variances, inv.marginal_variances),
                     "selected_inverse": (pelkrand.selected_inverse, inv.selected_inverse)}
            times = {(c, k): [] for c in calls for k in ("one", "kept")}
            stages = []
            for _ in range(args.runs):
                for c, (one_shot, kept) in calls.items():
                    times[c, "one"].append(seconds(lambda: one_shot(A, ordering, args.workers)))
                    times[c, "kept"].append(seconds(lambda: kept(A, args.workers)))
                with factor_blas_threads():
                    stages.append(_core._timings(A.shape[0], A.indptr, A.indices, A.data, ordering,
                                                 args.workers))
            part = {k: statistics.median(s[k] for s in stages) for k in ("analyze", "factorize", "kernel")}
            for c in calls:
                one, kept = statistics.median(times[c, "one"]), statistics.median(times[c, "kept"])
                numeric = part["factorize"] + part["kernel"]
                print(f"| {name} | {ordering} | {c} | {one:.3f} | {analysis:.3f} | {kept:.3f} "
                      f"| {numeric:.3f} | {kept / numeric:.2f} | {one / (part['analyze'] + numeric):.2f} |",
                      flush=True)


if __name__ == "__main__":
    main()
