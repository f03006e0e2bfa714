// Scale run of the selected inverse: a 2D grid with n ≥ 4,000,000 and a 3D grid
// whose factor has ≥ 50,000,000 entries, each in a child process of its own, so
// that each peak resident size is its own. Reports the sweep's time, its peak
// memory (operator new, where all the kernel's storage comes from, and the
// process's peak resident set while it runs), and both over the output size of 16
// bytes per result entry. Spot-checks result columns against solves with the factor.
// With --diagonal the lean sweep computes the marginal variances only, reading
// CHOLMOD's factor in place, and its peak is set against nnz(L) × 12 bytes; with
// --threads T,… once on each of those thread counts, whose bits must agree.
//
//   pelkrand_scale [--grid2d K] [--grid3d K] [--only 2d|3d]
//                  [--ordering metis|amd|nd] [--analyze] [--diagonal] [--threads T,…]
//
// Defaults: 2000 × 2000 and 56 × 56 × 56, METIS through CHOLMOD; nd is this
// program's own geometric nested dissection, for a CHOLMOD built without METIS.
// --analyze stops after the symbolic analysis and prints the factor's size.
#include "grid_factor.h"
#include "peak_memory.h"
#include "selected_inverse.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace scale {
namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

struct Options {
    std::int64_t k2 = 2000;  // 2000² = 4,000,000 unknowns
    std::int64_t k3 = 56;    // 56³ = 175,616 unknowns; 61 million factor entries by METIS
    bool run2d = true, run3d = true;
    Ordering ordering = Ordering::kMetis;
    bool analyzeOnly = false;
    bool diagonalOnly = false;
    std::vector<unsigned> threads{1};  // of the lean sweep
};

const char* orderingName(Ordering ordering) {
    switch (ordering) {
        case Ordering::kNestedDissection: return "nested dissection";
        case Ordering::kMetis: return "METIS";
        default: return "AMD";
    }
}

// The kernel's phase alone: the peak resident set is reset just before it (Linux
// clear_refs "5"); 0 when the kernel does not allow that.
bool resetResidentPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool>(clear.flush());
}

double residentPeakBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) * 1024.0;
    }
    return 0.0;
}

// x = L⁻ᵀ·L⁻¹·eᵢ, column i of Σ, from CHOLMOD's triangular solves.
std::vector<double> inverseColumn(cholmod_factor* L, std::uint64_t i, Cholmod& cm) {
    cholmod_dense* b = cholmod_l_zeros(L->n, 1, CHOLMOD_REAL, cm.get());
    static_cast<double*>(b->x)[i] = 1.0;
    cholmod_dense* y = cholmod_l_solve(CHOLMOD_L, L, b, cm.get());
    cholmod_dense* x = cholmod_l_solve(CHOLMOD_Lt, L, y, cm.get());
    cm.check("solve");
    const double* xs = static_cast<const double*>(x->x);
    std::vector<double> column(xs, xs + L->n);
    cholmod_l_free_dense(&b, cm.get());
    cholmod_l_free_dense(&y, cm.get());
    cholmod_l_free_dense(&x, cm.get());
    return column;
}

double largestMagnitude(const std::vector<double>& x) {
    double scale = 0.0;
    for (double v : x) scale = std::max(scale, std::abs(v));
    return scale;
}

// Largest |Σ(r, i) − x(r)| / max |x| over the rows r of result column i.
double columnError(const pelkrand::SplitColumns& result, cholmod_factor* L, std::uint64_t i,
                   Cholmod& cm) {
    const std::vector<double> x = inverseColumn(L, i, cm);
    double error = 0.0;
    for (std::uint64_t p = result.start[i]; p < result.start[i + 1]; ++p)
        error = std::max(error, std::abs(result.values[p] - x[result.rows[p]]));
    return error / largestMagnitude(x);
}

// |Σ(i, i) − x(i)| / max |x|.
double diagonalError(const std::vector<double>& diagonal, cholmod_factor* L, std::uint64_t i,
                     Cholmod& cm) {
    const std::vector<double> x = inverseColumn(L, i, cm);
    return std::abs(diagonal[i] - x[i]) / largestMagnitude(x);
}

// The marginal variances by the lean sweep, the factor read in place, on each
// thread count in turn: time and peaks of each, and the bits of the first.
int runDiagonal(const pelkrand::CscView& R, cholmod_factor* L, Cholmod& cm,
                const std::vector<unsigned>& threadCounts) {
    const std::uint64_t n = R.cols, factorEntries = R.jc[n];
    const double factorBytes = 12.0 * static_cast<double>(factorEntries);
    // The whole sweep's copy of the factor and its result, 16 bytes an entry each.
    const double wholeBytes = 16.0 * static_cast<double>(factorEntries + 2 * factorEntries - n);
    std::printf("  nnz(L) × 12 bytes      %12.2f GiB\n", factorBytes / kGiB);
    std::printf("  whole sweep, at least  %12.2f GiB  (factor copy and result)\n", wholeBytes / kGiB);
    std::printf("  marginal variances by the lean sweep:\n"
                "  threads   seconds   kernel peak (new)   × nnz(L)·12 B   resident peak\n");
    std::vector<double> first;
    bool same = true;
    for (unsigned threads : threadCounts) {
        const bool residentReset = resetResidentPeak();
        bench::resetPeak();
        const auto start = std::chrono::steady_clock::now();
        std::vector<double> diagonal = pelkrand::computeSelectedDiagonal(R, R, nullptr, threads);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double kernelPeak = static_cast<double>(bench::peakBytesSinceReset());
        const double residentPeak = residentReset ? residentPeakBytes() : 0.0;
        std::printf("  %7u %9.2f %15.3f GiB %15.3f %12.2f GiB\n", threads, seconds,
                    kernelPeak / kGiB, kernelPeak / factorBytes, residentPeak / kGiB);
        std::fflush(stdout);
        if (first.empty())
            first = std::move(diagonal);
        else
            same = same && std::memcmp(first.data(), diagonal.data(), n * sizeof(double)) == 0;
    }
    double worst = 0.0;
    for (std::uint64_t i : {n - 1, n / 2, n / 3, std::uint64_t{0}})
        worst = std::max(worst, diagonalError(first, L, i, cm));
    std::printf("  every count's bits     %s\n", same ? "identical" : "DIFFER");
    std::printf("  spot check, max rel.   %12.1e  (4 diagonals against CHOLMOD solves)\n", worst);
    std::fflush(stdout);
    return worst < 1e-10 && same ? 0 : 1;
}

int runProblem(const Grid& grid, const Options& options) {
    Cholmod cm;
    cholmod_sparse* A = gridLaplacian(grid, cm);
    FactorTimes times;
    if (options.analyzeOnly) {
        cholmod_common* c = cm.get();
        c->nmethods = 1;
        std::vector<SuiteSparse_long> perm;
        if (options.ordering == Ordering::kNestedDissection) perm = nestedDissection(grid);
        c->method[0].ordering = perm.empty() ? (options.ordering == Ordering::kMetis ? CHOLMOD_METIS
                                                                                      : CHOLMOD_AMD)
                                             : CHOLMOD_GIVEN;
        cholmod_factor* L = cholmod_l_analyze_p(A, perm.empty() ? nullptr : perm.data(), nullptr, 0, c);
        cm.check("analyze");
        std::printf("%-14s n %12lld  nnz(L) %14.0f  factor flops %.3g\n", grid.name().c_str(),
                    static_cast<long long>(grid.nodes()), c->lnz, c->fl);
        cholmod_l_free_factor(&L, c);
        cholmod_l_free_sparse(&A, c);
        return 0;
    }
    cholmod_factor* L = factorGrid(A, grid, options.ordering, cm, times);
    cholmod_l_free_sparse(&A, cm.get());

    // CHOLMOD's 64-bit indices are non-negative: read as unsigned they are the same
    // objects, which is how the kernel borrows a host's arrays too.
    const auto n = static_cast<std::uint64_t>(L->n);
    const auto* jc = reinterpret_cast<const std::uint64_t*>(L->p);
    const auto* ir = reinterpret_cast<const std::uint64_t*>(L->i);
    const std::uint64_t factorEntries = jc[n];
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t p = jc[j] + 1; p < jc[j + 1]; ++p) {
            if (ir[p] <= ir[p - 1] || ir[jc[j]] != j) {
                std::fprintf(stderr, "factor column %llu is not sorted lower triangular\n",
                             static_cast<unsigned long long>(j));
                return 1;
            }
        }
    }
    const pelkrand::CscView R{n, n, jc, ir, static_cast<const double*>(L->x)};
    if (options.diagonalOnly) {
        std::printf("%s grid %s, %s ordering\n", grid.kz > 1 ? "3D" : "2D", grid.name().c_str(),
                    orderingName(options.ordering));
        std::printf("  n                      %15llu\n", static_cast<unsigned long long>(n));
        std::printf("  factor entries         %15llu\n", static_cast<unsigned long long>(factorEntries));
        std::printf("  ordering, factorization %8.1f s, %.1f s (CHOLMOD)\n", times.ordering,
                    times.factorization);
        const int status = runDiagonal(R, L, cm, options.threads);
        cholmod_l_free_factor(&L, cm.get());
        return status;
    }

    const bool residentReset = resetResidentPeak();
    bench::resetPeak();
    const auto start = std::chrono::steady_clock::now();
    const pelkrand::SplitColumns result = pelkrand::computeSelectedInverseArrays(R, R, nullptr);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double kernelPeak = static_cast<double>(bench::peakBytesSinceReset());
    const double residentPeak = residentReset ? residentPeakBytes() : 0.0;

    const std::uint64_t entries = result.entryCount();
    const double outputBytes = 16.0 * static_cast<double>(entries);
    double worst = 0.0;
    for (std::uint64_t i : {n - 1, n / 2, n / 3, std::uint64_t{0}})
        worst = std::max(worst, columnError(result, L, i, cm));

    std::printf("%s grid %s, %s ordering\n", grid.kz > 1 ? "3D" : "2D", grid.name().c_str(),
                orderingName(options.ordering));
    std::printf("  n                      %15llu\n", static_cast<unsigned long long>(n));
    std::printf("  factor entries         %15llu\n", static_cast<unsigned long long>(factorEntries));
    std::printf("  result entries         %15llu  (%s 2·nnz(L) − n)\n",
                static_cast<unsigned long long>(entries),
                entries == 2 * factorEntries - n ? "=" : "≠");
    std::printf("  ordering, factorization %8.1f s, %.1f s (CHOLMOD)\n", times.ordering,
                times.factorization);
    std::printf("  selected inverse       %12.1f s\n", seconds);
    std::printf("  output (16 B/entry)    %12.2f GiB\n", outputBytes / kGiB);
    std::printf("  kernel peak (new)      %12.2f GiB  = %.2f × output\n", kernelPeak / kGiB,
                kernelPeak / outputBytes);
    if (residentReset)
        std::printf("  resident peak, kernel  %12.2f GiB  = %.2f × output (factor input included)\n",
                    residentPeak / kGiB, residentPeak / outputBytes);
    std::printf("  spot check, max rel.   %12.1e  (4 columns against CHOLMOD solves)\n", worst);
    std::fflush(stdout);
    cholmod_l_free_factor(&L, cm.get());
    return entries == 2 * factorEntries - n && worst < 1e-10 ? 0 : 1;
}

// Runs one problem in a child; its peak resident set over the whole run, CHOLMOD's
// factorization included, comes back through wait4.
int runIsolated(const Grid& grid, const Options& options) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        int status = 1;
        try {
            status = runProblem(grid, options);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", grid.name().c_str(), error.what());
        }
        std::fflush(stdout);
        _exit(status);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!options.analyzeOnly)
        std::printf("  process peak resident  %12.2f GiB  (whole run, CHOLMOD included)\n\n",
                    static_cast<double>(usage.ru_maxrss) * 1024.0 / kGiB);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace
}  // namespace scale

int main(int argc, char** argv) {
    using namespace scale;
    Options options;
    for (int a = 1; a < argc; ++a) {
        const std::string arg = argv[a];
        const char* next = a + 1 < argc ? argv[a + 1] : nullptr;
        if (arg == "--grid2d" && next) {
            options.k2 = std::atoll(next), ++a;
        } else if (arg == "--grid3d" && next) {
            options.k3 = std::atoll(next), ++a;
        } else if (arg == "--only" && next) {
            options.run2d = std::strcmp(next, "2d") == 0;
            options.run3d = std::strcmp(next, "3d") == 0;
            ++a;
        } else if (arg == "--ordering" && next) {
            options.ordering = std::strcmp(next, "nd") == 0    ? Ordering::kNestedDissection
                               : std::strcmp(next, "amd") == 0 ? Ordering::kAmd
                                                                : Ordering::kMetis;
            ++a;
        } else if (arg == "--analyze") {
            options.analyzeOnly = true;
        } else if (arg == "--diagonal") {
            options.diagonalOnly = true;
        } else if (arg == "--threads" && next) {
            options.threads.clear();
            for (const char* p = next; *p;) {
                char* end = nullptr;
                const unsigned long count = std::strtoul(p, &end, 10);
                if (end == p || count == 0) break;
                options.threads.push_back(static_cast<unsigned>(count));
                p = *end == ',' ? end + 1 : end;
            }
            if (options.threads.empty()) options.threads.push_back(1);
            ++a;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--grid2d K] [--grid3d K] [--only 2d|3d] "
                         "[--ordering metis|amd|nd] [--analyze] [--diagonal] [--threads T,…]\n",
                         argv[0]);
            return 2;
        }
    }
    int failures = 0;
    if (options.run2d) failures += runIsolated(Grid{options.k2, options.k2, 1}, options) != 0;
    if (options.run3d) failures += runIsolated(Grid{options.k3, options.k3, options.k3}, options) != 0;
    return failures == 0 ? 0 : 1;
}
