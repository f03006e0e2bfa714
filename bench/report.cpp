// Plain-text table and JSON output of the benchmark.
#include "report.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace bench {

// Rates are scaled by 1e-9 to billions of multiply-adds per second. The %vec column sets a row's
// rate against the vector-lane limit, so 2e9 against a limit of 8e9 prints 25.0%; that limit must
// therefore be nonzero.
void printTable(const std::vector<Row>& rows, const MachineLimits& limits) {
    std::printf("machine limits (multiply then add, no FMA): one chain %.2f G/s, eight chains "
                "%.2f G/s, 4-wide lanes (%s) %.2f G/s\n\n",
                limits.oneChain * 1e-9, limits.eightChains * 1e-9, limits.vectorIsa.c_str(),
                limits.vectorLanes * 1e-9);
    // Header and row formats must keep the same fifteen columns and widths. For %vec, the header's
    // six characters match five for the number plus the percent sign.
    std::printf("%-16s %-5s %3s %9s %11s %11s %10s %10s %10s %7s %6s %10s %7s %6s %8s\n", "problem",
                "order", "thr", "n", "nnz(L)", "nnz(Sigma)", "mult-adds", "time [s]", "sweep [s]", "G/s",
                "%vec", "chol [s]", "ratio", "mem", "resid");
    for (const Row& r : rows) {
        // The 64-bit counts are cast because %lld expects long long, which std::int64_t need not
        // be.
        std::printf("%-16s %-5s %3u %9lld %11lld %11lld %10.3e %10.4f %10.4f %7.3f %5.1f%% %10.4f %7.2f "
                    "%6.2f %8.1e\n",
                    r.problem.c_str(), r.ordering.c_str(), r.threads, static_cast<long long>(r.n),
                    static_cast<long long>(r.nnzL), static_cast<long long>(r.nnzResult),
                    r.multiplyAdds, r.seconds, r.sweepSeconds, r.rate() * 1e-9,
                    100.0 * r.rate() / limits.vectorLanes, r.cholmodSeconds, r.ratio(),
                    r.memoryRatio, r.residual);
    }
    // Redirected stdout is usually block buffered; flushing puts the table out before anything
    // that follows.
    std::fflush(stdout);
}

// The chol1 column is CHOLMOD's factorisation with the BLAS on one thread, and chol* the fastest
// over the BLAS thread counts tried, with that count beside it. Both belong to the problem and
// ordering, so they repeat on each of its thread rows; speedup arrives already computed in the
// row.
void printThreadTable(const std::vector<Row>& rows) {
    std::printf("\n%-16s %-5s %7s %10s %8s %9s %10s %10s %12s %6s\n", "problem", "order",
                "threads", "time [s]", "speedup", "chol1 [s]", "ratio1", "chol* [s]",
                "(BLAS thr.)", "ratio*");
    for (const Row& r : rows) {
        std::printf("%-16s %-5s %7u %10.4f %8.2f %9.4f %10.2f %10.4f %12d %6.2f\n",
                    r.problem.c_str(), r.ordering.c_str(), r.threads, r.seconds, r.speedup,
                    r.cholmodSeconds, r.ratio(), r.cholmodBestSeconds, r.cholmodBestThreads,
                    r.bestRatio());
    }
    std::fflush(stdout);
}

void writeJson(const std::string& path, const std::vector<Row>& rows,
               const MachineLimits& limits, const RunInfo& info) {
    // Opening truncates an existing file, so earlier results at this path are replaced.
    std::ofstream out(path);
    if (!out) throw std::runtime_error("cannot write " + path);
    // Six significant digits, not six decimals: 0.12345678 is written as 0.123457 and 1234567.0 as
    // 1.23457e+06. Integer counts are unaffected and appear in full.
    out.precision(6);
    // The flag is spelled out because a streamed bool would give 1 or 0. The thread settings are
    // quoted strings, so an unset variable, passed as empty text, still yields valid JSON.
    out << "{\n  \"host\": \"" << info.host << "\", \"cores\": " << info.cores
        << ",\n  \"blas\": \"" << info.blas << "\",\n"
        << "  \"cholmod\": \"" << info.cholmod << "\", \"metis\": " << (info.metis ? "true" : "false")
        << ", \"omp_threads\": \"" << info.ompThreads << "\", \"openblas_threads\": \""
        << info.openblasThreads << "\",\n"
        << "  \"limits\": {\"one_chain_madds_per_s\": " << limits.oneChain
        << ", \"eight_chains_madds_per_s\": " << limits.eightChains
        << ", \"vector_lanes_madds_per_s\": " << limits.vectorLanes << ", \"vector_isa\": \""
        << limits.vectorIsa << "\"},\n  \"problems\": [\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // The vector-limit figure is a fraction here, 0.25 where the table prints 25.0%. A comma
        // follows each object but the last: with three rows, i = 0 and 1 get one and i = 2 does
        // not, while no rows leave an empty array.
        out << "    {\"problem\": \"" << r.problem << "\", \"ordering\": \"" << r.ordering
            << "\", \"threads\": " << r.threads << ", \"speedup\": " << r.speedup
            << ", \"n\": " << r.n << ", \"nnz_L\": " << r.nnzL
            << ", \"nnz_result\": " << r.nnzResult << ", \"multiply_adds\": " << r.multiplyAdds
            << ", \"seconds\": " << r.seconds << ", \"sweep_seconds\": " << r.sweepSeconds
            << ", \"madds_per_s\": " << r.rate()
            << ", \"fraction_of_vector_limit\": " << r.rate() / limits.vectorLanes
            << ", \"cholmod_supernodal_seconds\": " << r.cholmodSeconds
            << ", \"ratio_to_cholmod\": " << r.ratio()
            << ", \"cholmod_best_seconds\": " << r.cholmodBestSeconds
            << ", \"cholmod_best_blas_threads\": " << r.cholmodBestThreads
            << ", \"ratio_to_cholmod_best\": " << r.bestRatio()
            << ", \"peak_memory_over_output\": " << r.memoryRatio
            << ", \"residual\": " << r.residual << "}" << (i + 1 < rows.size() ? "," : "")
            << "\n";
    }
    out << "  ]\n}\n";
}

}  // namespace bench
