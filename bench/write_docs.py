"""Writes the measured tables of docs/performance.md from the benchmarks' JSON.

The document's prose is kept as it is; each table lies between the lines

    <!-- generated: NAME -->
    <!-- end generated: NAME -->

and is written anew from NAME's JSON file in --results (tools/run-bench writes
them there), or left as it was when that file is missing, so that a run of
part of the benchmarks keeps the other tables of an earlier run. Each table
carries the header lines of the run that made it: the libraries, their thread
settings and the cores the run could use. Machine paths are left out (the BLAS
libraries are named by their last folder and file name), and so is the host.

    python3 bench/write_docs.py [--results build/bench/bench] [--doc docs/performance.md]

Standard library only: tools/run-bench runs it with the system's Python.
"""

import argparse
import json
import pathlib
import re

# The kernel's time over CHOLMOD's single-threaded supernodal factorisation, at most.
RATIO_GOALS = (("lap3d-40^3", "METIS", 3.0), ("lap3d-40^3", "AMD", 4.0),
               ("lap2d-700^2", "METIS", 1.5), ("spde2d-300^2", "METIS", 2.0))
# The kernel's speedup over one thread, at least: at 8 threads and on every core.
SPEEDUP_GOALS = (("lap3d-40^3", 6.0, 10.0), ("lap3d-60^3", 6.0, 10.0), ("lap2d-700^2", 5.0, 7.0))
# The gateway's own work over the kernel's, at most.
GATEWAY_GOAL = 0.10


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "| --- " * len(header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return lines


def count(value):
    return f"{int(value):,}"


def blas_names(blas):
    """`a -> b; c -> d` with each path shortened to its last folder and file."""
    def short(path, parts):
        return "/".join(pathlib.PurePosixPath(path).parts[-parts:]) if path.startswith("/") else path

    entries = []
    for entry in blas.split("; "):
        loaded, _, resolved = entry.partition(" -> ")
        entries.append(short(loaded, 1) + (f" → {short(resolved, 2)}" if resolved else ""))
    return "; ".join(entries)


def thread_setting(value):
    return value if value else "unset"


def kernel_header(data):
    limits = data["limits"]
    metis = "available" if data.get("metis") else "not built in"
    lines = ["```",
             f"CHOLMOD {data.get('cholmod', '?')}, METIS {metis}; threads: "
             f"OMP {thread_setting(data.get('omp_threads'))}, "
             f"OpenBLAS {thread_setting(data.get('openblas_threads'))}",
             f"BLAS: {blas_names(data['blas'])}",
             "machine limits (multiply then add, no FMA): "
             f"one chain {limits['one_chain_madds_per_s'] * 1e-9:.2f} G/s, "
             f"eight chains {limits['eight_chains_madds_per_s'] * 1e-9:.2f} G/s, "
             f"4-wide lanes ({limits['vector_isa']}) {limits['vector_lanes_madds_per_s'] * 1e-9:.2f} G/s",
             "```"]
    return lines


def on_cores(cores):
    return f"on {cores} cores" if cores else "on an unrecorded number of cores"


def span(values, digits=2):
    values = sorted(values)
    if not values:
        return "–"
    low, high = f"{values[0]:.{digits}f}", f"{values[-1]:.{digits}f}"
    return low if low == high else f"{low}–{high}"


def kernel(data):
    rows = [r for r in data["problems"] if r["threads"] == 1]
    lines = [f"`pelkrand_bench --json` {on_cores(data.get('cores'))}, the kernel on one thread.", ""]
    lines += kernel_header(data) + [""]
    lines += table(
        ["problem", "order", "n", "nnz(L)", "nnz(Σ)", "multiply-adds", "time [s]", "sweep [s]", "G/s",
         "of the lanes' limit", "CHOLMOD [s]", "ratio", "memory / output", "residual"],
        [[r["problem"], r["ordering"], count(r["n"]), count(r["nnz_L"]), count(r["nnz_result"]), f"{r['multiply_adds']:.3e}",
          f"{r['seconds']:.4f}", f"{r['sweep_seconds']:.4f}" if "sweep_seconds" in r else "–",
          f"{r['madds_per_s'] * 1e-9:.3f}",
          f"{100 * r['fraction_of_vector_limit']:.1f} %", f"{r['cholmod_supernodal_seconds']:.4f}",
          f"{r['ratio_to_cholmod']:.2f}", f"{r['peak_memory_over_output']:.2f}", f"{r['residual']:.1e}"]
         for r in rows])
    generated = [r["peak_memory_over_output"] for r in rows if not r["problem"].endswith(".mtx")]
    files = [r["peak_memory_over_output"] for r in rows if r["problem"].endswith(".mtx")]
    lines += ["", f"Peak working memory over the output: {span(generated)} × on the generated problems"
              + (f", {span(files)} × on the matrix files." if files else ".")]
    found = {(r["problem"], r["ordering"]): r for r in rows}
    goal_rows = []
    for problem, ordering, goal in RATIO_GOALS:
        r = found.get((problem, ordering))
        if r is None:
            goal_rows.append([problem, ordering, f"≤ {goal:.1f}", "not run", "–"])
        else:
            ratio = r["ratio_to_cholmod"]
            goal_rows.append([problem, ordering, f"≤ {goal:.1f}", f"{ratio:.2f}", "met" if ratio <= goal else "not met"])
    lines += ["", "The call's time over CHOLMOD's factorisation against its goals:", ""]
    lines += table(["problem", "order", "goal", "ratio", "met"], goal_rows)
    return lines


def gateway(data):
    rows = data["problems"]
    lines = [f"`pelkrand_gateway_overhead --json`, CHOLMOD {data.get('cholmod', '?')}, one thread.", ""]
    lines += table(["problem", "order", "nnz(Σ)", "kernel [s]", "call [s]", "gateway [s]", "share"],
                   [[r["problem"], r["ordering"], count(r["nnz_result"]), f"{r['kernel_seconds']:.4f}",
                     f"{r['call_seconds']:.4f}", f"{r['gateway_seconds']:.4f}",
                     f"{100 * r['gateway_share']:.1f} %"] for r in rows])
    worst = max((r["gateway_share"] for r in rows), default=0.0)
    verdict = "met" if worst <= GATEWAY_GOAL else "not met"
    lines += ["", f"Largest share {100 * worst:.1f} % against a goal of at most "
              f"{100 * GATEWAY_GOAL:.0f} %: {verdict}."]
    return lines


def python(data):
    workers = data.get("workers")
    shown = "workers=-1, every core" if workers == -1 else f"workers={workers}"
    lines = [f"`python_bench.py --json` {on_cores(data.get('cores'))}, {shown}.", "", "```",
             f"pelkrand {data.get('pelkrand', '?')}, CHOLMOD {data.get('cholmod', '?')}, "
             f"NumPy {data.get('numpy', '?')}, SciPy {data.get('scipy', '?')}; threads: "
             f"OMP {thread_setting(data.get('omp_threads'))}, "
             f"OpenBLAS {thread_setting(data.get('openblas_threads'))}; "
             f"medians of {data.get('runs', '?')} runs", "```", ""]
    rows = data["rows"]
    # The simplicial stage is timed only by versions of the extension that make one.
    simplicial = any(r.get("simplicial_s") is not None for r in rows)
    lines += table(
        ["problem", "order", "n", "nnz(L)", "nnz(Σ)", "factorisation [s]", "kernel [s]",
         "selected_inverse [s]", "ratio", "marginal_variances [s]", "ratio", "permute [s]"]
        + (["simplicial [s]"] if simplicial else []),
        [[r["problem"], r["ordering"], count(r["n"]), count(r["nnz_L"]), count(r["nnz_Sigma"]), f"{r['factorisation_s']:.4f}",
          f"{r['kernel_s']:.4f}", f"{r['selected_inverse_s']:.4f}", f"{r['ratio']:.3f}",
          f"{r['marginal_variances_s']:.4f}", f"{r['ratio_variances']:.3f}", f"{r['permute_s']:.4f}"]
         + ([f"{r['simplicial_s']:.4f}" if r.get("simplicial_s") is not None else "–"] if simplicial else [])
         for r in rows])
    memory = [r for r in rows if "peak_selected_inverse_bytes" in r]
    if memory:
        counter = ("the peak resident size" if all(r.get("peak_reset", True) for r in memory)
                   else "the process's peak resident size since its start (the counter could not be reset)")
        lines += ["", f"Peak memory gained during one call in a fresh process ({counter}), MiB, and over "
                  "the result's 12 bytes an entry:", ""]
        lines += table(["problem", "order", "selected_inverse [MiB]", "/ result", "marginal_variances [MiB]",
                        "/ result"],
                       [[r["problem"], r["ordering"], f"{r['peak_selected_inverse_bytes'] / 2**20:.1f}",
                         f"{r['peak_selected_inverse_bytes'] / (12 * r['nnz_Sigma']):.2f}",
                         f"{r['peak_marginal_variances_bytes'] / 2**20:.1f}",
                         f"{r['peak_marginal_variances_bytes'] / (12 * r['nnz_Sigma']):.2f}"]
                        for r in memory])
    return lines


def r_package(data):
    lines = ["`r_bench.R --json`, one thread.", "", "```",
             f"pelkrand {data.get('pelkrand', '?')}, Matrix {data.get('matrix', '?')}, {data.get('r', '?')}; "
             f"threads: OMP {thread_setting(data.get('omp_threads'))}, "
             f"OpenBLAS {thread_setting(data.get('openblas_threads'))}; medians of {data.get('runs', '?')} runs",
             "```", ""]
    rows = data["rows"]

    def seconds(value):
        return "–" if value is None else f"{value:.4f}"

    lines += table(
        ["problem", "n", "nnz(L)", "nnz(Σ)", "chol [s]", "super [s]", "kernel [s]", "selected_inverse [s]",
         "ratio", "marginal_variances [s]", "in R [s]", "in R equal", "solve [s]"],
        [[r["problem"], count(r["n"]), count(r["nnz_L"]), count(r["nnz_Sigma"]), seconds(r["chol"]), seconds(r["super"]),
          seconds(r["kernel"]), seconds(r["selected_inverse"]), f"{r['ratio']:.3f}",
          seconds(r["marginal_variances"]), seconds(r["in_r"]),
          "equal" if r["same_as_in_r"] else "differ", seconds(r["solve"])] for r in rows])
    memory = [r for r in rows if r.get("peak_selected_inverse_bytes") is not None]
    if memory:
        def mib(value):
            return "–" if value is None else f"{value / 2**20:.1f}"

        def over(value, r):
            return "–" if value is None else f"{value / r['result_bytes']:.2f}"

        lines += ["", "Peak memory gained during one call in a fresh process, MiB, and over the bytes of "
                  "selected_inverse's result (12 an entry of the stored triangle):", ""]
        lines += table(["problem", "selected_inverse [MiB]", "/ result", "marginal_variances [MiB]",
                        "solve [MiB]", "/ result"],
                       [[r["problem"], mib(r["peak_selected_inverse_bytes"]),
                         over(r["peak_selected_inverse_bytes"], r), mib(r["peak_marginal_variances_bytes"]),
                         mib(r["peak_solve_bytes"]), over(r["peak_solve_bytes"], r)] for r in memory])
    return lines


def threads(data):
    rows = data["problems"]
    cores = data.get("cores")
    counts = sorted({r["threads"] for r in rows})
    problems = list(dict.fromkeys(f"{r['problem']} {r['ordering']}" for r in rows))
    lines = [f"`pelkrand_bench --threads {','.join(map(str, counts))} --json` {on_cores(cores)}: "
             + ", ".join(problems) + ".", ""]
    lines += kernel_header(data) + [""]
    def sweep(r):  # the sweep alone and its speedup over the same problem's one thread
        first = [o for o in rows if (o["problem"], o["ordering"], o["threads"]) == (r["problem"], r["ordering"], 1)]
        if "sweep_seconds" not in r or not first:
            return ["–", "–"]
        return [f"{r['sweep_seconds']:.4f}", f"{first[0]['sweep_seconds'] / r['sweep_seconds']:.2f}"]

    lines += table(["problem", "order", "threads", "time [s]", "speedup", "sweep [s]", "its speedup", "chol1 [s]",
                    "ratio1", "chol* [s]", "BLAS threads", "ratio*", "memory / output"],
                   [[r["problem"], r["ordering"], r["threads"], f"{r['seconds']:.4f}", f"{r['speedup']:.2f}",
                     *sweep(r), f"{r['cholmod_supernodal_seconds']:.4f}", f"{r['ratio_to_cholmod']:.2f}",
                     f"{r['cholmod_best_seconds']:.4f}", r["cholmod_best_blas_threads"],
                     f"{r['ratio_to_cholmod_best']:.2f}", f"{r['peak_memory_over_output']:.2f}"] for r in rows])
    every = cores if cores else max(counts)

    def speedup(problem, count, goal):
        found = [r for r in rows if r["problem"] == problem and r["ordering"] == "METIS" and r["threads"] == count]
        if not found:
            return ["not run", "–"]
        s = found[0]["speedup"]
        return [f"{s:.2f} ×", "met" if s >= goal else "not met"]

    goal_rows = []
    for problem, at_eight, at_all in SPEEDUP_GOALS:
        goal_rows.append([problem, f"≥ {at_eight:g} ×"] + speedup(problem, 8, at_eight)
                         + [f"≥ {at_all:g} ×"] + speedup(problem, every, at_all))
    lines += ["", f"Speedups over one thread against their goals (METIS; every core: {every}):", ""]
    lines += table(["problem", "goal at 8", "at 8 threads", "met", "goal on every core", "on every core",
                    "met"], goal_rows)
    return lines


# Each region of the document, the JSON file that fills it and how.
REGIONS = {
    "kernel": ("results.json", kernel),
    "gateway": ("gateway.json", gateway),
    "python": ("python_results.json", python),
    "python-workers": ("python_workers.json", python),
    "r": ("r_results.json", r_package),
    "threads": ("threads.json", threads),
}
REGION = re.compile(r"(<!-- generated: ([\w-]+) -->\n)(.*?)(<!-- end generated: \2 -->)", re.S)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--results", type=pathlib.Path, default=pathlib.Path("build/bench/bench"),
                        help="the folder of the benchmarks' JSON files")
    parser.add_argument("--doc", type=pathlib.Path, default=pathlib.Path("docs/performance.md"))
    args = parser.parse_args()
    text = args.doc.read_text()
    seen = set()

    def replace(match):
        name = match.group(2)
        if name not in REGIONS:
            raise SystemExit(f"write_docs: {args.doc} has a region {name!r} that nothing writes")
        seen.add(name)
        file, write = REGIONS[name]
        path = args.results / file
        if not path.exists():
            print(f"{name}: kept ({path} not found)")
            return match.group(0)
        lines = write(json.loads(path.read_text()))
        print(f"{name}: written from {path}")
        body = "\n".join([f"<!-- written by bench/write_docs.py from {file}; edits here are "
                          "overwritten -->", ""] + lines) + "\n"
        return match.group(1) + body + match.group(4)

    text = REGION.sub(replace, text)
    missing = sorted(set(REGIONS) - seen)
    if missing:
        raise SystemExit(f"write_docs: {args.doc} lacks the regions {', '.join(missing)}")
    args.doc.write_text(text)


if __name__ == "__main__":
    main()
