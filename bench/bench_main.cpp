// pelkrand_bench: times the selected inverse as the hosts compute it, the front-end
// layer's call from chol's factor and permutation with Σ written in A's order into
// fresh arrays, and the kernel's sweep alone into arrays of its own, on
// CHOLMOD-ordered factors of grid problems and Matrix Market files, beside CHOLMOD's
// supernodal factorisation.
//
//   pelkrand_bench [--json FILE] [--filter TEXT,…] [--order AMD|METIS] [--files-only]
//                  [--quick] [--large] [--scaling [--scaling-data FILE]]
//                  [--threads K,K,… [--thread-data FILE]] [--blas-threads K,K,…]
//                  [MATRIX.mtx ...]
//
// --threads gives one row per kernel thread count, each with its speedup over one
// thread (measured too when not listed); CHOLMOD's factorisation is timed with
// OpenBLAS on one thread and on each --blas-threads count (default 2,4,8 when
// --threads is given), the best of them reported beside the single-threaded one;
// --thread-data writes each problem's speedups for plot_threads.gp.
//
// --large adds lap3d-60^3 (nnz(L) about 8e7 with METIS; some 10 GB and several
// minutes).
#include "cholmod_problem.h"
#include "machine_limits.h"
#include "peak_memory.h"
#include "problems.h"
#include "report.h"
#include "timing.h"

#include "factor_inverse.h"
#include "selected_inverse.h"

#include <limits.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using bench::Ordering;
using bench::SymmetricMatrix;

struct Problem {
    std::string name;
    std::function<SymmetricMatrix()> build;
    std::vector<Ordering> orderings;
};

struct Options {
    std::string json = "pelkrand_bench.json";
    std::string scalingData = "scaling.dat";
    std::string threadData;
    std::string filter;
    std::string order;  // one ordering only, by name
    bool filesOnly = false;
    bool quick = false;
    bool scaling = false;
    bool large = false;
    std::vector<unsigned> threads{1};
    std::vector<int> blasThreads;
    std::vector<std::string> files;
};

std::vector<int> countList(const std::string& text) {
    std::vector<int> counts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const int k = std::stoi(text.substr(at, comma - at));
        if (k < 1) throw std::runtime_error("thread counts must be positive: " + text);
        counts.push_back(k);
        at = comma + 1;
    }
    return counts;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&] {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return std::string(argv[++i]);
        };
        if (a == "--json") o.json = value();
        else if (a == "--scaling-data") o.scalingData = value();
        else if (a == "--thread-data") o.threadData = value();
        else if (a == "--filter") o.filter = value();
        else if (a == "--order") o.order = value();
        else if (a == "--files-only") o.filesOnly = true;
        else if (a == "--quick") o.quick = true;
        else if (a == "--scaling") o.scaling = true;
        else if (a == "--large") o.large = true;
        else if (a == "--threads") {
            const std::vector<int> k = countList(value());
            o.threads.assign(k.begin(), k.end());
            if (std::find(k.begin(), k.end(), 1) == k.end()) o.threads.insert(o.threads.begin(), 1);
            if (o.blasThreads.empty()) o.blasThreads = {2, 4, 8};
        } else if (a == "--blas-threads") o.blasThreads = countList(value());
        else if (!a.empty() && a[0] == '-') throw std::runtime_error("unknown option " + a);
        else o.files.push_back(a);
    }
    return o;
}

// Whether the name holds one of the filter's comma-separated parts; every name
// matches an empty filter.
bool matchesFilter(const std::string& name, const std::string& filter) {
    if (filter.empty()) return true;
    std::size_t at = 0;
    while (at <= filter.size()) {
        const std::size_t comma = std::min(filter.find(',', at), filter.size());
        if (comma > at && name.find(filter.substr(at, comma - at)) != std::string::npos) return true;
        at = comma + 1;
    }
    return false;
}

std::vector<Problem> standardProblems(const std::vector<Ordering>& both, bool large) {
    using namespace bench;
    std::vector<Problem> p;
    for (int side : {100, 300, 700})
        p.push_back({"lap2d-" + std::to_string(side) + "^2", [=] { return laplacian2d(side); }, both});
    std::vector<int> sides3d{20, 40};
    if (large) sides3d.push_back(60);
    for (int side : sides3d)
        p.push_back({"lap3d-" + std::to_string(side) + "^3", [=] { return laplacian3d(side); }, both});
    p.push_back({"spde2d-300^2", [] { return spdePrecision2d(300, 0.1); }, both});
    return p;
}

std::vector<Problem> scalingProblems(Ordering ordering) {
    using namespace bench;
    std::vector<Problem> p;
    for (int side : {100, 200, 300, 500, 700, 1000})
        p.push_back({"lap2d-" + std::to_string(side) + "^2", [=] { return laplacian2d(side); }, {ordering}});
    for (int side : {10, 15, 20, 30, 40, 50})
        p.push_back({"lap3d-" + std::to_string(side) + "^3", [=] { return laplacian3d(side); }, {ordering}});
    return p;
}

// Σ(row, col) from the symmetric result, which holds every position of P.
double entry(const pelkrand::SparseColumns& sigma, std::uint64_t row, std::uint64_t col) {
    const pelkrand::ColumnEntry* b = sigma.begin(col);
    const pelkrand::ColumnEntry* e = sigma.end(col);
    const auto* it = std::lower_bound(b, e, row, [](const auto& x, std::uint64_t r) { return x.row < r; });
    return it != e && it->row == row ? it->value : std::nan("");
}

// max |(C·Σ)(i, i) − 1| with C = P·A·Pᵀ: A's pattern lies inside P, so this needs
// only the selected entries.
double residual(const SymmetricMatrix& A, const bench::FactoredProblem& f,
                const pelkrand::SparseColumns& sigma) {
    std::vector<std::int64_t> inverse(static_cast<std::size_t>(A.n));
    for (std::int64_t i = 0; i < A.n; ++i) inverse[f.perm[i]] = i;
    std::vector<double> diag(static_cast<std::size_t>(A.n), 0.0);
    for (std::int64_t b = 0; b < A.n; ++b)
        for (std::int64_t p = A.colStart[b]; p < A.colStart[b + 1]; ++p) {
            const auto i = static_cast<std::uint64_t>(inverse[A.row[p]]);
            const auto k = static_cast<std::uint64_t>(inverse[b]);
            const double s = entry(sigma, i, k);
            diag[i] += A.value[p] * s;
            if (i != k) diag[k] += A.value[p] * s;
        }
    double worst = 0.0;
    for (double d : diag) worst = std::max(worst, std::abs(d - 1.0));
    return worst;
}

// Σ in A's order as a host holds it once the call returns.
struct HostResult {
    std::unique_ptr<std::uint64_t[]> colStarts, rows;
    std::unique_ptr<double[]> values;
    std::uint64_t entries = 0;
};

// The layer's call as a host makes it: the factor and its permutation in, Σ in A's
// order written into new arrays as into a host's new sparse matrix, which the host
// keeps.
void layerCall(const pelkrand::PermutedFactor<std::uint64_t>& factor, unsigned threads, HostResult& out) {
    pelkrand::InverseOptions options;
    options.threads = threads;
    pelkrand::FactorInverse inverse(factor, options);
    out.entries = inverse.entryCount();
    out.colStarts.reset(new std::uint64_t[factor.n + 1]);
    out.rows.reset(new std::uint64_t[out.entries]);
    out.values.reset(new double[out.entries]);
    inverse.write(out.colStarts.get(), out.rows.get(), out.values.get());
}

// One row per kernel thread count, the first for one thread.
std::vector<bench::Row> measure(const std::string& name, const SymmetricMatrix& A, Ordering ordering,
                                const bench::TimingPolicy& policy, const Options& options) {
    const bench::FactoredProblem f = bench::factorWithCholmod(A, ordering, policy, options.blasThreads);
    const auto n = static_cast<std::uint64_t>(f.n);
    pelkrand::CscView L{n, n, f.jc.data(), f.ir.data(), f.pr.data()};

    bench::Row row;
    row.problem = name;
    row.ordering = bench::orderingName(ordering);
    row.n = f.n;
    row.nnzL = static_cast<std::int64_t>(f.jc[n]);
    for (std::uint64_t j = 0; j < n; ++j) {
        const double c = static_cast<double>(f.jc[j + 1] - f.jc[j] - 1);
        row.multiplyAdds += c * (c + 1.0);
    }
    row.residual = residual(A, f, pelkrand::computeSelectedInverse(L, L, nullptr));
    row.cholmodSeconds = f.supernodalFactorSeconds;
    row.cholmodBestSeconds = f.bestFactorSeconds;
    row.cholmodBestThreads = f.bestBlasThreads;
    const std::vector<std::uint64_t> perm(f.perm.begin(), f.perm.end());
    pelkrand::PermutedFactor<std::uint64_t> factor;
    factor.n = n;
    factor.colStarts = f.jc.data();
    factor.rows = f.ir.data();
    factor.values = f.pr.data();
    factor.perm = perm.data();
    factor.keptUntilWrite = true;  // as the hosts' gateways keep their argument
    std::vector<bench::Row> rows;
    for (unsigned threads : options.threads) {
        row.threads = threads;
        HostResult result;
        bench::resetPeak();
        layerCall(factor, threads, result);
        row.nnzResult = static_cast<std::int64_t>(result.entries);
        row.memoryRatio = static_cast<double>(bench::peakBytesSinceReset()) /
                          (16.0 * static_cast<double>(row.nnzResult));
        // The times end when the result is written: freeing it is the host's, later.
        const auto release = [&] { result = {}; };
        release();
        row.seconds = bench::medianSeconds(policy, [&] { layerCall(factor, threads, result); }, release);
        pelkrand::SplitColumns sweepResult;
        row.sweepSeconds = bench::medianSeconds(
            policy, [&] { sweepResult = pelkrand::computeSelectedInverseArrays(L, L, nullptr, threads); },
            [&] { sweepResult = {}; });
        row.speedup = rows.empty() ? 1.0 : rows.front().seconds / row.seconds;
        rows.push_back(row);
    }
    return rows;
}

// One gnuplot data block per problem and ordering, its title first: threads,
// seconds, speedup over one thread.
void writeThreadData(const std::string& path, const std::vector<bench::Row>& rows) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bench::Row& r = rows[i];
        if (r.threads == 1) {
            if (i > 0) out << "\n\n";
            out << '"' << r.problem << ' ' << r.ordering << "\" seconds speedup\n";
        }
        out << r.threads << ' ' << r.seconds << ' ' << r.speedup << '\n';
    }
}

void writeScalingData(const std::string& path, const std::vector<bench::Row>& rows) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << "# family nnz_L multiply_adds seconds cholmod_seconds problem\n";
    for (const char* family : {"2d", "3d"}) {
        for (const bench::Row& r : rows)
            if (r.problem.compare(3, 2, family) == 0)
                out << family << ' ' << r.nnzL << ' ' << r.multiplyAdds << ' ' << r.seconds << ' '
                    << r.cholmodSeconds << ' ' << r.problem << '\n';
        out << "\n\n";  // one gnuplot data block per family
    }
}

// The BLAS libraries loaded into this process (CHOLMOD's, through its dependencies):
// each shared object whose name holds "blas", "mkl" or "blis", as loaded and with
// its symbolic links resolved, so that a generic libblas.so.3 shows which
// implementation it is.
std::string loadedBlas() {
    std::vector<std::string> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            const std::string base = path.substr(path.find_last_of('/') + 1);
            if (base.find("blas") == std::string::npos && base.find("mkl") == std::string::npos &&
                base.find("blis") == std::string::npos)
                return 0;
            char resolved[PATH_MAX];
            std::string entry = path;
            if (realpath(path.c_str(), resolved) && path != resolved)
                entry += std::string(" -> ") + resolved;
            static_cast<std::vector<std::string>*>(data)->push_back(entry);
            return 0;
        },
        &found);
    std::string text;
    for (const std::string& f : found) text += (text.empty() ? "" : "; ") + f;
    return text.empty() ? "none loaded" : text;
}

// CHOLMOD's BLAS and OpenMP read their thread counts at load time: run single
// threaded by restarting once with both set, unless the caller chose otherwise.
void pinSingleThread(char** argv) {
    if (std::getenv("OMP_NUM_THREADS") || std::getenv("OPENBLAS_NUM_THREADS")) return;
    setenv("OMP_NUM_THREADS", "1", 1);
    setenv("OPENBLAS_NUM_THREADS", "1", 1);
    execv("/proc/self/exe", argv);
}

}  // namespace

int main(int argc, char** argv) {
    pinSingleThread(argv);
    try {
        const Options options = parse(argc, argv);
        bench::TimingPolicy policy;
        if (options.quick || options.scaling) {
            policy.minRuns = 3;
            policy.minTotalSeconds = 0.3;
            policy.slowRunSeconds = 1.0;
        }
        const bool metis = bench::cholmodHasMetis();
        const std::string blas = loadedBlas();
        // Either may be unset when the caller set only the other.
        const char* omp = std::getenv("OMP_NUM_THREADS");
        const char* openblas = std::getenv("OPENBLAS_NUM_THREADS");
        std::printf("CHOLMOD %s, METIS %s; threads: OMP %s, OpenBLAS %s\nBLAS: %s\n",
                    bench::cholmodVersion().c_str(), metis ? "available" : "not built in",
                    omp ? omp : "unset", openblas ? openblas : "unset", blas.c_str());
        std::vector<Ordering> orderings{Ordering::kAmd};
        if (metis) orderings.push_back(Ordering::kMetis);

        std::vector<Problem> problems;
        if (options.scaling) problems = scalingProblems(metis ? Ordering::kMetis : Ordering::kAmd);
        else if (!options.filesOnly) problems = standardProblems(orderings, options.large);
        for (const std::string& file : options.files) {
            const std::string base = file.substr(file.find_last_of('/') + 1);
            problems.push_back({base, [=] { return bench::readMatrixMarket(file); }, orderings});
        }

        const bench::MachineLimits limits = bench::measureMachineLimits();
        std::vector<bench::Row> rows;
        for (const Problem& p : problems) {
            if (!matchesFilter(p.name, options.filter)) continue;
            const SymmetricMatrix A = p.build();
            for (Ordering o : p.orderings) {
                if (!options.order.empty() && options.order != bench::orderingName(o)) continue;
                for (const bench::Row& r : measure(p.name, A, o, policy, options)) {
                    rows.push_back(r);
                    std::fprintf(stderr, "  %s %s, %u threads: %.4f s\n", p.name.c_str(),
                                 bench::orderingName(o), r.threads, r.seconds);
                }
            }
        }
        bench::printTable(rows, limits);
        if (options.threads.size() > 1) bench::printThreadTable(rows);
        char host[256] = "unknown";
        gethostname(host, sizeof host - 1);
        cpu_set_t allowed;
        const unsigned cores =
            sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        bench::writeJson(options.json, rows, limits,
                         {host, cores, blas, bench::cholmodVersion(), metis, omp ? omp : "",
                          openblas ? openblas : ""});
        std::printf("\nJSON: %s\n", options.json.c_str());
        if (!options.threadData.empty()) {
            writeThreadData(options.threadData, rows);
            std::printf("thread data: %s\n", options.threadData.c_str());
        }
        if (options.scaling) {
            writeScalingData(options.scalingData, rows);
            std::printf("scaling data: %s\n", options.scalingData.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelkrand_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
