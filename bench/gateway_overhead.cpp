// pelkrand_gateway_overhead [--quick] [--json FILE]: the gateway's own work,
// measured apart from any host. On CHOLMOD factors of the standard problems it
// times the kernel alone (computing into fresh arrays) and the whole call of
// Pelkrand.mexa64 over the stand-in libmx, whose mxCreateSparse only allocates:
// the difference is the checks, the views, the host's allocation and the column
// starts. --json writes the rows as well.
#include "cholmod_problem.h"
#include "problems.h"
#include "timing.h"

#include "selected_inverse.h"
#include "standin_host.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using MexFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

// The module handle is never closed, so the returned pointer stays valid until the process exits.
// RTLD_NOW resolves the module's function symbols here, so an unresolved one fails at load instead
// of inside a timed call, and RTLD_LOCAL keeps its symbols out of later lookups by other
// libraries.
MexFunction loadModule() {
    void* module = dlopen(PELKRAND_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    void* entry = dlsym(module, "mexFunction");
    if (entry == nullptr) throw std::runtime_error("the module exports no mexFunction");
    return reinterpret_cast<MexFunction>(entry);
}

// The matrix is built only when the loop in main reaches the problem, so listing a large one costs
// no memory.
struct Problem {
    const char* name;
    std::function<bench::SymmetricMatrix()> build;
    bench::Ordering ordering;
};

// Both times are median seconds. The gateway's part is not stored; each output derives it as call
// minus kernel.
struct Result {
    std::string problem;
    std::string ordering;
    std::uint64_t entries = 0;
    double kernel = 0.0;
    double call = 0.0;
};

// The share is taken relative to the kernel, not to the whole call, and is written as a fraction:
// kernel 0.50 and call 0.55 give gateway_seconds 0.05 and gateway_share 0.1.
void writeJson(const std::string& path, const std::vector<Result>& results) {
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.precision(6);
    out << "{\n  \"cholmod\": \"" << bench::cholmodVersion() << "\",\n  \"problems\": [\n";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& r = results[i];
        out << "    {\"problem\": \"" << r.problem << "\", \"ordering\": \"" << r.ordering
            << "\", \"nnz_result\": " << r.entries << ", \"kernel_seconds\": " << r.kernel
            << ", \"call_seconds\": " << r.call << ", \"gateway_seconds\": " << r.call - r.kernel
            << ", \"gateway_share\": " << (r.call - r.kernel) / r.kernel << "}"
            << (i + 1 < results.size() ? "," : "") << "\n";
    }
    out << "  ]\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    std::string json;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) json = argv[++i];
        else {
            std::fprintf(stderr, "pelkrand_gateway_overhead: unknown argument %s\n", argv[i]);
            return 1;
        }
    }
    const MexFunction mexFunction = loadModule();
    standin::setErrorMode(standin::ErrorMode::Throw);
    const bench::TimingPolicy policy;
    std::vector<Problem> problems = {
        {"lap2d-300^2", [] { return bench::laplacian2d(300); }, bench::Ordering::kMetis},
        {"spde2d-300^2", [] { return bench::spdePrecision2d(300, 0.01); }, bench::Ordering::kMetis},
        {"lap3d-20^3", [] { return bench::laplacian3d(20); }, bench::Ordering::kMetis},
    };
    // --quick only drops these two larger problems; the timing policy stays at its defaults either
    // way.
    if (!quick) {
        problems.push_back({"lap2d-700^2", [] { return bench::laplacian2d(700); }, bench::Ordering::kMetis});
        problems.push_back({"lap3d-40^3", [] { return bench::laplacian3d(40); }, bench::Ordering::kMetis});
    }
    std::printf("%-14s %-6s %11s %11s %11s %11s %9s\n", "problem", "order", "nnz(Sigma)",
                "kernel [s]", "call [s]", "gateway [s]", "share");
    std::vector<Result> results;
    for (const Problem& p : problems) {
        const bench::FactoredProblem f = bench::factorWithCholmod(p.build(), p.ordering, policy);
        const std::uint64_t n = static_cast<std::uint64_t>(f.n);
        // L is built from raw pointers into f's vectors, so f must outlive it and stay unmodified
        // through both timings.
        const pelkrand::CscView L{n, n, f.jc.data(), f.ir.data(), f.pr.data()};
        std::uint64_t entries = 0;
        // The result is a temporary, so its release falls inside the timed run, just as
        // destroyArray does in the timed call below. Keeping both alike stops the difference from
        // charging deallocation to the gateway.
        const double kernel = bench::medianSeconds(policy, [&] {
            entries = pelkrand::computeSelectedInverseArrays(L, L, nullptr).entryCount();
        });
        // The index arrays are converted to mwIndex before any timing, so the copy counts toward
        // neither side.
        const std::vector<mwIndex> jc(f.jc.begin(), f.jc.end()), ir(f.ir.begin(), f.ir.end());
        mxArray* R = standin::createSparse(n, n, jc, ir, f.pr);
        mxArray* empty = standin::createFull(0, 0, {});
        // The same factor fills the first two arguments and an empty matrix the third, in the
        // places where the kernel call takes L, L and nullptr.
        const mxArray* args[] = {R, R, empty};
        const double call = bench::medianSeconds(policy, [&] {
            // Each run starts with a null output slot and destroys what the module put there, so
            // results don't pile up over the repeated runs.
            mxArray* out[1] = {nullptr};
            mexFunction(1, out, 3, args);
            standin::destroyArray(out[0]);
        });
        standin::destroyArray(R);
        standin::destroyArray(empty);
        // The two medians come from separate runs, so noise can make the difference, and with it
        // the share, slightly negative when the gateway's work is tiny.
        std::printf("%-14s %-6s %11llu %11.4f %11.4f %11.4f %8.1f%%\n", p.name,
                    bench::orderingName(p.ordering), static_cast<unsigned long long>(entries),
                    kernel, call, call - kernel, 100.0 * (call - kernel) / kernel);
        results.push_back({p.name, bench::orderingName(p.ordering), entries, kernel, call});
    }
    if (!json.empty()) {
        writeJson(json, results);
        std::printf("\nJSON: %s\n", json.c_str());
    }
    return 0;
}
