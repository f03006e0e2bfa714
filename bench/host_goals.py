"""Each host's selected_inverse against its parts, its call on a kept analysis,
and R's and Octave's call against Python's.

For each problem (bench/problems.cpp's definitions), on one thread and on every
core this process may use, each host runs in a fresh process and times, as
medians of --runs, its steps in turn:

- python, AMD and METIS: selected_inverse(A, ordering, workers) ("one-shot"); its
  stages inside the extension (pelkrand._core._timings: "analyse", "factorise",
  "kernel"); analyze(A, ordering) made once, then its selected_inverse on A
  ("repeated"; the first call, which makes the kept plan, is left out).
- r, AMD: selected_inverse(A, threads = k); Cholesky(A, perm = TRUE, LDL = FALSE,
  super = TRUE) ("analyse + factorise", Matrix's on R's BLAS); analyze(A), then
  selected_inverse(A, analysis =) ("repeated", when the package has analyze).
- octave, chol's ordering: selectedInverse(A, 'Threads', k); chol(A, 'lower',
  'vector') ("analyse + factorise"); Octave keeps no analysis, so its "repeated"
  call is chol and selectedInverse(L, q, 'Threads', k). Octave starts with
  OMP_MAX_ACTIVE_LEVELS=0, as the README advises.

"kernel" is Python's, the sweep alone on the same problem and thread count (AMD
for R and Octave). The ratios are one-shot / (analyse + factorise + kernel),
repeated / (factorise + kernel), with Python's numeric factorisation alone and
the other hosts' whole one, and R's and Octave's one-shot / Python's (AMD).

--before PYTHON,RLIB,OCTAVEDIR runs an earlier version too (a venv's interpreter,
an R library, a folder with its Octave module and toolbox), in turn with this
one, and every figure shows before -> after. Each row's figures are printed as
JSON as it is measured; --rows FILE makes the tables from such a run's output
instead of measuring. --markdown FILE writes the tables with the command that
made them.

    python3 bench/host_goals.py [--problems lap2d-700^2,lap3d-40^3] [--runs N]
        [--r-lib build/r/library] [--octave-dir build/release/octave]
        [--before PYTHON,RLIB,OCTAVEDIR] [--rows FILE] [--markdown FILE]

Run it with the interpreter of a venv where pelkrand is installed
(tools/test-python makes one in build/python-venv).
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
from cpusets import clean_environment, write_markdown  # noqa: E402

PYTHON_CHILD = r"""
import json, statistics, sys, time
sys.path.insert(0, sys.argv[1])
from python_bench import build, seconds
import pelkrand
from pelkrand import _core
from pelkrand._blas_threads import factor_blas_threads
A = build(sys.argv[2])
ordering, workers, runs = sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
inv = pelkrand.analyze(A, ordering)
inv.selected_inverse(A, workers)
pelkrand.selected_inverse(A, ordering, workers)
times = {"one_shot": [], "repeated": [], "analyse": [], "factorise": [], "kernel": []}
for _ in range(runs):
    times["one_shot"].append(seconds(lambda: pelkrand.selected_inverse(A, ordering, workers)))
    times["repeated"].append(seconds(lambda: inv.selected_inverse(A, workers)))
    with factor_blas_threads():
        stages = _core._timings(A.shape[0], A.indptr, A.indices, A.data, ordering, workers)
    for ours, theirs in (("analyse", "analyze"), ("factorise", "factorize"), ("kernel", "kernel")):
        times[ours].append(stages[theirs])
print(json.dumps({k: statistics.median(v) for k, v in times.items()}))
"""

# The grids as bench/r_bench.R builds them.
R_CHILD = r"""
suppressPackageStartupMessages({ library(Matrix); library(pelkrand) })
args <- commandArgs(trailingOnly = TRUE)
sides <- as.integer(strsplit(args[1], "x")[[1]]); diagonal <- as.numeric(args[2])
threads <- as.integer(args[3]); runs <- as.integer(args[4])
path <- function(s) bandSparse(s, k = c(-1, 1), diagonals = list(rep(-1, s - 1), rep(-1, s - 1)))
adjacency <- Reduce(`+`, lapply(seq_along(sides), function(axis)
  Reduce(kronecker, lapply(seq_along(sides), function(a) if (a == axis) path(sides[a]) else Diagonal(sides[a])))))
A <- as(forceSymmetric(as(adjacency + Diagonal(nrow(adjacency), diagonal), "CsparseMatrix")), "CsparseMatrix")
elapsed <- function(expr) system.time(expr, gcFirst = TRUE)[["elapsed"]]
uncached <- function(A) { A@factors <- list(); A }
kept <- exists("analyze", envir = asNamespace("pelkrand"), inherits = FALSE)
if (kept) { an <- pelkrand::analyze(A); invisible(selected_inverse(A, threads = threads, analysis = an)) }
invisible(selected_inverse(A, threads = threads))
t <- list(one_shot = numeric(0), factor = numeric(0), repeated = numeric(0))
for (r in seq_len(runs)) {
  t$one_shot <- c(t$one_shot, elapsed(selected_inverse(A, threads = threads)))
  B <- uncached(A)
  t$factor <- c(t$factor, elapsed(Cholesky(B, perm = TRUE, LDL = FALSE, super = TRUE)))
  if (kept) t$repeated <- c(t$repeated, elapsed(selected_inverse(A, threads = threads, analysis = an)))
}
med <- function(x) if (length(x)) stats::median(x) else NA
cat(sprintf('{"one_shot": %.6f, "factor": %.6f, "repeated": %s}\n', med(t$one_shot), med(t$factor),
            if (kept) sprintf("%.6f", med(t$repeated)) else "null"))
"""

OCTAVE_CHILD = r"""
addpath('{dir}');
sides = [{sides}]; d = {diagonal}; k = {threads}; runs = {runs};
adjacency = sparse(prod(sides), prod(sides));
for axis = 1:numel(sides)
  term = 1;
  for a = numel(sides):-1:1
    m = sides(a); e = ones(m, 1);
    if a == axis, piece = spdiags([-e, -e], [-1, 1], m, m); else, piece = speye(m); end
    term = kron(term, piece);
  end
  adjacency = adjacency + term;
end
A = adjacency + d * speye(prod(sides));
Z = selectedInverse(A, 'Threads', k); clear Z;
t = zeros(runs, 3);
for r = 1:runs
  tic; Z = selectedInverse(A, 'Threads', k); t(r, 1) = toc; clear Z;
  tic; [L, p, q] = chol(A, 'lower', 'vector'); t(r, 2) = toc; clear L;
  tic; [L, p, q] = chol(A, 'lower', 'vector'); Z = selectedInverse(L, q, 'Threads', k); t(r, 3) = toc;
  clear L Z;
end
m = median(t, 1);
printf('{{"one_shot": %.6f, "factor": %.6f, "repeated": %.6f}}\n', m(1), m(2), m(3));
"""

# (sides, diagonal) as bench/problems.cpp defines them.
GRIDS = {"lap2d-300^2": ((300, 300), 4.0), "lap2d-700^2": ((700, 700), 4.0),
         "lap3d-20^3": ((20, 20, 20), 6.0), "lap3d-40^3": ((40, 40, 40), 6.0)}


def run(command, env):
    out = subprocess.run(command, env=env, check=True, capture_output=True, text=True)
    return json.loads(out.stdout.strip().splitlines()[-1])


def python_times(python, name, ordering, threads, runs):
    return run([python, "-c", PYTHON_CHILD, str(HERE), name, ordering, str(threads), str(runs)],
               clean_environment({}))


def r_times(r_lib, name, threads, runs):
    sides, diagonal = GRIDS[name]
    return run(["Rscript", "-e", R_CHILD, "x".join(map(str, sides)), str(diagonal), str(threads), str(runs)],
               clean_environment({"R_LIBS": r_lib}))


def octave_times(octave_dir, name, threads, runs):
    sides, diagonal = GRIDS[name]
    script = OCTAVE_CHILD.format(dir=octave_dir, sides=" ".join(map(str, sides)), diagonal=diagonal,
                                 threads=threads, runs=runs)
    return run(["octave-cli", "--no-gui", "--norc", "--quiet", "--no-history", "--eval", script],
               clean_environment({"OMP_MAX_ACTIVE_LEVELS": "0"}))


def shown(before, after, digits=2):
    if after is None:
        return "–"
    text = f"{after:.{digits}f}"
    return text if before is None else f"{before:.{digits}f} → {text}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--problems", default="lap2d-700^2,lap3d-40^3")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--r-lib", default=str(pathlib.Path("build/r/library").resolve()))
    parser.add_argument("--octave-dir", default=str(pathlib.Path("build/release/octave").resolve()))
    parser.add_argument("--before", help="PYTHON,RLIB,OCTAVEDIR of an earlier version")
    parser.add_argument("--markdown", help="write the tables to this file")
    parser.add_argument("--rows", help="make the tables from the rows an earlier run printed")
    args = parser.parse_args()
    versions = {"after": (sys.executable, args.r_lib, args.octave_dir)}
    if args.before:
        versions = {"before": tuple(args.before.split(",")), **versions}
    cores = len(os.sched_getaffinity(0))
    rows = []  # (problem, host, ordering, threads, {version: times})
    if args.rows:
        with open(args.rows) as f:
            for line in f:
                fields = line.split(" ", 4)
                if len(fields) == 5 and fields[4].startswith("{"):
                    rows.append((fields[0], fields[1], fields[2], int(fields[3]), json.loads(fields[4])))
    for name in ([] if args.rows else args.problems.split(",")):
        for threads in sorted({1, cores}):
            measured = {}
            for version, (python, r_lib, octave_dir) in versions.items():
                for ordering in ("amd", "metis"):
                    measured.setdefault(("python", ordering), {})[version] = python_times(
                        python, name, ordering, threads, args.runs)
                measured.setdefault(("r", "amd"), {})[version] = r_times(r_lib, name, threads, args.runs)
                measured.setdefault(("octave", "chol's"), {})[version] = octave_times(
                    octave_dir, name, threads, args.runs)
            for (host, ordering), times in measured.items():
                rows.append((name, host, ordering, threads, times))
                print(name, host, ordering, threads, json.dumps(times), flush=True)

    def kernel_of(name, threads, version):
        for n, host, ordering, t, times in rows:
            if (n, host, ordering, t) == (name, "python", "amd", threads):
                return times[version]
        raise KeyError(name)

    lines = [f"Medians of {args.runs}, seconds; before → after where an earlier version ran.", "",
             "| problem | host | ordering | threads | one-shot | analyse + factorise + kernel "
             "| one-shot / parts | repeated | factorise + kernel | repeated / (factorise + kernel) "
             "| one-shot / Python's |",
             "| --- " * 11 + "|"]
    for name, host, ordering, threads, times in rows:
        cells = {}
        for version, t in times.items():
            python = kernel_of(name, threads, version)
            kernel = t["kernel"] if host == "python" else python["kernel"]
            if host == "python":
                parts, numeric = t["analyse"] + t["factorise"] + kernel, t["factorise"] + kernel
            else:
                parts = numeric = t["factor"] + kernel
            repeated = t.get("repeated")
            cells[version] = {
                "one": t["one_shot"], "parts": parts, "ratio": t["one_shot"] / parts,
                "repeated": repeated, "numeric": numeric,
                "repeated_ratio": None if repeated is None else repeated / numeric,
                "python": None if host == "python" else t["one_shot"] / python["one_shot"]}
        before, after = cells.get("before", {}), cells["after"]
        line = [name, host, ordering, str(threads)]
        for key, digits in (("one", 2), ("parts", 2), ("ratio", 2), ("repeated", 2), ("numeric", 2),
                            ("repeated_ratio", 2), ("python", 2)):
            line.append(shown(before.get(key), after[key], digits))
        lines.append("| " + " | ".join(line) + " |")
    print("\n".join(lines))
    if args.markdown:
        if args.rows:  # the measuring run's own command, as it was given
            before = " --before PATH,PATH,PATH" if any("before" in times for *_, times in rows) else ""
            lines = [f"Measured by `python3 bench/host_goals.py --runs {args.runs}{before}`.", ""] + lines
        write_markdown(args.markdown, "host_goals.py", cores, lines)


if __name__ == "__main__":
    main()
