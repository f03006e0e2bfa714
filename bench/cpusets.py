"""A host's call on a share of the machine's cores, against the same call with
every library on one thread.

For each core count k, a fresh process is pinned to the first k of the cores this
one may use and times marginal variances and the selected inverse of A (best of
--runs), in each of the host's settings:

- python: pelkrand.marginal_variances(A) and selected_inverse(A) as a user calls
  them ("default": every core for the recursions; CHOLMOD's BLAS count is the
  package's own in every setting, since the factor's bits depend on it), and with
  every library on one thread ("one thread": OMP_THREAD_LIMIT=1 and
  OPENBLAS_NUM_THREADS=1 before the libraries load, workers=1).
- r: marginal_variances(A) and selected_inverse(A) with the package installed in
  --r-lib, as a user calls them ("default": the package's own thread count, 1, and
  its BLAS count for the factorisation), and with OPENBLAS_NUM_THREADS=1 ("one
  thread").
- octave: marginalVariances(A) and selectedInverse(A) with the module built in
  --octave-dir, Octave started as it is ("default"), with the README's setting
  OMP_MAX_ACTIVE_LEVELS=0 ("setting": CHOLMOD's OpenMP regions on one thread), and
  with OMP_THREAD_LIMIT=1, OPENBLAS_NUM_THREADS=1 and 'Threads', 1 ("one thread").

Prints a table, each setting's time over the one-thread time; --markdown FILE
writes it with the command that made it.

    python3 bench/cpusets.py [--host python|r|octave] [--octave-dir build/release/octave]
                             [--r-lib build/r/library]
                             [--cores 2,4,5,6,8] [--problem lap2d-500^2] [--markdown FILE]

Run it with the interpreter of a venv where pelkrand is installed
(tools/test-python makes one in build/python-venv).
"""

import argparse
import json
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from python_bench import grid_laplacian  # noqa: E402

PYTHON_CHILD = r"""
import json, sys, time
sys.path.insert(0, sys.argv[1])
import cpusets, pelkrand
A = cpusets.problem(sys.argv[2])
workers = 1 if sys.argv[3] == "one thread" else None
best = {}
for name, call in (("variances", pelkrand.marginal_variances), ("inverse", pelkrand.selected_inverse)):
    times = []
    for _ in range(int(sys.argv[4])):
        start = time.perf_counter()
        result = call(A, workers=workers)
        times.append(time.perf_counter() - start)
        del result
    best[name] = min(times)
print(json.dumps(best))
"""

# A as python_bench.grid_laplacian builds the 2D grids: diagonal d, -1 between neighbours.
OCTAVE_CHILD = r"""
addpath('{dir}');
m = {side}; e = ones(m, 1); P = spdiags([-e, -e], [-1, 1], m, m);
A = kron(P, speye(m)) + kron(speye(m), P) + {diagonal} * speye(m * m);
options = {options};
names = {{'variances', 'inverse'}};
calls = {{@() marginalVariances(A, options{{:}}), @() selectedInverse(A, options{{:}})}};
for c = 1:2
  best = Inf;
  for r = 1:{runs}
    tic; Z = calls{{c}}(); best = min(best, toc); clear Z;
  end
  printf('%s %.6f\n', names{{c}}, best);
end
"""
# The grids as bench/r_bench.R builds them.
R_CHILD = r"""
suppressPackageStartupMessages({ library(Matrix); library(pelkrand) })
args <- commandArgs(trailingOnly = TRUE)
m <- as.integer(args[1]); d <- as.numeric(args[2]); runs <- as.integer(args[3])
P <- bandSparse(m, k = c(-1, 1), diagonals = list(rep(-1, m - 1), rep(-1, m - 1)))
A <- as(forceSymmetric(as(kronecker(P, Diagonal(m)) + kronecker(Diagonal(m), P) + Diagonal(m * m, d),
                          "CsparseMatrix")), "CsparseMatrix")
for (call in list(list("variances", marginal_variances), list("inverse", selected_inverse))) {
  best <- min(replicate(runs, system.time(call[[2]](A), gcFirst = TRUE)[["elapsed"]]))
  cat(sprintf("%s %.6f\n", call[[1]], best))
}
"""

GRIDS = {"lap2d-500^2": (500, 4.1), "lap2d-700^2": (700, 4.0), "lap2d-300^2": (300, 4.0)}
SETTINGS = {
    "python": {"default": {}, "one thread": {"OMP_THREAD_LIMIT": "1", "OPENBLAS_NUM_THREADS": "1"}},
    "r": {"default": {}, "one thread": {"OPENBLAS_NUM_THREADS": "1"}},
    "octave": {"default": {}, "setting": {"OMP_MAX_ACTIVE_LEVELS": "0"},
               "one thread": {"OMP_THREAD_LIMIT": "1", "OPENBLAS_NUM_THREADS": "1"}},
}


def problem(name):
    side, diagonal = GRIDS[name]
    A = grid_laplacian((side, side), diagonal)
    A.sum_duplicates()
    A.sort_indices()
    return A


def clean_environment(settings):
    """This process's environment without its thread settings, with `settings`."""
    env = dict(os.environ)
    for variable in ("OMP_THREAD_LIMIT", "OMP_NUM_THREADS", "OMP_MAX_ACTIVE_LEVELS",
                     "OPENBLAS_NUM_THREADS"):
        env.pop(variable, None)
    env.update(settings)
    return env


def write_markdown(path, script, cores, lines):
    """The table's lines, under the command that made them (its paths elided)."""
    command = " ".join(["python3", f"bench/{script}"] + [re.sub(r"(?<![^,])/[^,]*", "PATH", a) for a in sys.argv[1:]])
    with open(path, "w") as f:
        f.write(f"Written by `{command}` on {cores} cores.\n\n" + "\n".join(lines) + "\n")


def run(host, cores, name, setting, runs, octave_dir, r_lib):
    env = clean_environment(SETTINGS[host][setting])
    if host == "python":
        here = str(pathlib.Path(__file__).resolve().parent)
        command = [sys.executable, "-c", PYTHON_CHILD, here, name, setting, str(runs)]
    elif host == "r":
        side, diagonal = GRIDS[name]
        env["R_LIBS"] = r_lib
        command = ["Rscript", "-e", R_CHILD, str(side), str(diagonal), str(runs)]
    else:
        side, diagonal = GRIDS[name]
        options = "{'Threads', 1}" if setting == "one thread" else "{}"
        script = OCTAVE_CHILD.format(dir=octave_dir, side=side, diagonal=diagonal, options=options,
                                     runs=runs)
        command = ["octave-cli", "--no-gui", "--norc", "--quiet", "--no-history", "--eval", script]
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True,
                         preexec_fn=lambda: os.sched_setaffinity(0, cores))
    if host == "python":
        return json.loads(out.stdout)
    return {key: float(value) for key, value in (line.split() for line in out.stdout.splitlines())}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    allowed = sorted(os.sched_getaffinity(0))
    parser.add_argument("--host", default="python", choices=sorted(SETTINGS))
    parser.add_argument("--octave-dir", default=str(pathlib.Path("build/release/octave").resolve()))
    parser.add_argument("--r-lib", default=str(pathlib.Path("build/r/library").resolve()))
    parser.add_argument("--cores", default=f"2,4,5,6,8,{len(allowed)}",
                        help="core counts, comma-separated (default: 2,4,5,6,8 and all)")
    parser.add_argument("--problem", default="lap2d-500^2", choices=sorted(GRIDS))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--markdown", help="write the table to this file")
    args = parser.parse_args()
    counts = sorted({int(k) for k in args.cores.split(",") if 0 < int(k) <= len(allowed)})
    settings = list(SETTINGS[args.host])
    lines = [f"{args.host}, {args.problem}, AMD, best of {args.runs}, seconds; "
             "(ratio) = over the one-thread time", ""]
    header = [f"{call} {setting}" for call in ("variances", "inverse") for setting in settings]
    lines += ["| cores | " + " | ".join(header) + " |", "| --- " * (len(header) + 1) + "|"]
    print("\n".join(lines), flush=True)
    for k in counts:
        times = {s: run(args.host, allowed[:k], args.problem, s, args.runs, args.octave_dir, args.r_lib)
                 for s in settings}
        cells = []
        for call in ("variances", "inverse"):
            one = times["one thread"][call]
            cells += [f"{times[s][call]:.2f} ({times[s][call] / one:.2f})" for s in settings]
        lines.append(f"| {k} | " + " | ".join(cells) + " |")
        print(lines[-1], flush=True)
    if args.markdown:
        write_markdown(args.markdown, "cpusets.py", len(allowed), lines)


if __name__ == "__main__":
    main()
