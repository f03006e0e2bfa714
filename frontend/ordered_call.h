// PelkrandOrdered(L, q [, S] [, threads]) for any host: the arguments' checks in
// their order, the messages, and the front-end layer's call writing Σ in A's order
// straight into the host's sparse matrix. A host binds it through an Args class
// (host_arguments.h).
#pragma once

#include "factor_inverse.h"
#include "host_arguments.h"
#include "pattern_inverse.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace pelkrand::gateway {

const char* const kNotPermutation = "q should hold each of 1:n once";
const char* const kSOrThreads =
    "Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.";

constexpr double kMostThreads = 1024;

// The thread count in a real double scalar, a whole number from 1 to kMostThreads;
// 0 for anything else.
template <class Args>
unsigned threadCount(const Args& args, int i) {
    if (!isRealDoubleVector(args, i) || args.elements(i) != 1) return 0;
    const double* t = args.values(i);
    if (t == nullptr || !(*t >= 1.0 && *t <= kMostThreads) || *t != std::floor(*t)) return 0;
    return static_cast<unsigned>(*t);
}

// q in the layer's terms: row k of L is row q(k) of A, 0-based. Empty when q does
// not hold each of 1 … n once, in the host's 1-based terms, so that the message
// speaks of q as the caller passed it.
inline std::vector<std::uint64_t> zeroBased(const double* q, std::uint64_t n) {
    std::vector<std::uint64_t> perm(n);
    std::vector<bool> seen(n, false);
    const double last = static_cast<double>(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        const double v = q[k];
        if (!(v >= 1.0 && v <= last)) return {};  // NaN fails here too
        const std::uint64_t i = static_cast<std::uint64_t>(v) - 1;
        if (static_cast<double>(i + 1) != v || seen[i]) return {};
        seen[i] = true;
        perm[k] = i;
    }
    return perm;
}

// Σ on the whole pattern (pattern null) or at the pattern's positions.
struct Layer {
    std::unique_ptr<FactorInverse> whole;
    std::unique_ptr<PatternInverse> selected;
};

// Converts q and prepares the layer: checks, the kernel's layout and all working
// storage (the layer reads q and S only here; the host keeps L until the call
// returns, and the whole pattern reads its indices in place again when it writes).
// Returns the failure message (static storage), or null on success; failures are
// the module's own, as the layer reports them. Allocation failure propagates as
// std::bad_alloc, which the host reports as out of memory once unwinding has
// released every working array.
inline const char* prepareLayer(PermutedFactor<std::uint64_t> factor, const double* q,
                                const HostPattern<std::uint64_t>* pattern, unsigned threads, Layer& layer) {
    try {
        withModuleFailures([&] {
            const std::vector<std::uint64_t> perm = zeroBased(q, factor.n);
            if (perm.empty()) throw InversionError(kNotPermutation);
            factor.perm = perm.data();
            if (pattern) {
                layer.selected = std::make_unique<PatternInverse>(factor, *pattern, threads);
            } else {
                InverseOptions options;
                options.threads = threads;
                layer.whole = std::make_unique<FactorInverse>(factor, options);
            }
        });
        return nullptr;
    } catch (const InversionError& error) {
        return error.what();
    }
}

// The whole pattern: the layer writes every index and value into the host's matrix,
// rows ascending, zeros included.
template <class Args>
void assembleResult(FactorInverse& inverse, Args& args) {
    const SparseStorage<typename Args::Index> out = args.createSparse(inverse.size(), inverse.entryCount());
    inverse.write(unsignedIndices(out.colStarts), unsignedIndices(out.rows), out.values);
}

// S's pattern: S's column starts and rows, the layer's values.
template <class Args>
void assembleSelected(const PatternInverse& inverse, Args& args, int s) {
    const std::uint64_t n = args.columns(s);
    const auto* jc = args.colStarts(s);
    const auto* ir = args.rowIndices(s);
    const SparseStorage<typename Args::Index> out = args.createSparse(n, inverse.entryCount());
    std::copy(jc, jc + n + 1, out.colStarts);
    std::copy(ir, ir + jc[n], out.rows);
    inverse.write(out.values);
}

// The call. The host's fail does not return: checks fail before anything is owned,
// and the layer's failure is reported only after the scope owning its storage has
// closed, so nothing leaks whether the host unwinds or jumps out of the call. After
// q come S, the thread count, or both in that order. The kernel's threads, if any,
// have all stopped before the call returns.
template <class Args>
void orderedCall(Args& args) {
    const int nrhs = args.inputs();
    if (args.outputs() > 1) args.fail("Function returns ONE value.");
    if (nrhs < 2) args.fail("Two arguments are required: the L-matrix and the permutation q.");
    if (nrhs > 4)
        args.fail("Options after the thread count are not supported: call as "
                  "PelkrandOrdered(L, q, [S,] threads).");
    if (!isRealSparseDouble(args, 0)) args.fail("First argument should be a sparse, double matrix.");
    if (!isRealDoubleVector(args, 1)) args.fail("Second argument should be a real double vector.");

    PermutedFactor<std::uint64_t> factor;
    factor.keptUntilWrite = true;  // the host's argument, for the whole call
    factor.colStarts = unsignedIndices(args.colStarts(0));
    factor.rows = unsignedIndices(args.rowIndices(0));
    factor.values = args.values(0);
    if (factor.colStarts == nullptr || factor.rows == nullptr || factor.values == nullptr)
        args.fail("Unable to obtain pointers to data in L-matrix.");
    factor.n = args.columns(0);
    if (args.rows(0) != factor.n) args.fail("L-matrix should be square");

    const double* q = args.values(1);
    if (args.elements(1) != factor.n) args.fail("q should have one entry for each column of L");
    if (q == nullptr) args.fail("Unable to obtain pointers to data in q.");

    // A sparse third argument is S; a full one, the thread count.
    const bool hasS = nrhs > 2 && (args.isSparse(2) || nrhs == 4);
    const int count = nrhs == 4 ? 3 : nrhs == 3 && !hasS ? 2 : -1;
    HostPattern<std::uint64_t> pattern;
    if (hasS) {
        if (!args.isSparse(2) || args.isComplex(2) || !args.isDouble(2))
            args.fail(nrhs == 4 ? "Third argument should be a sparse, double matrix." : kSOrThreads);
        if (args.rows(2) != factor.n || args.columns(2) != factor.n)
            args.fail("S-matrix should be of same size as L-matrix");
        pattern.colStarts = unsignedIndices(args.colStarts(2));
        pattern.rows = unsignedIndices(args.rowIndices(2));
        if (pattern.colStarts == nullptr || pattern.rows == nullptr)
            args.fail("Unable to obtain pointers to data in S-matrix.");
    }
    const unsigned threads = count >= 0 ? threadCount(args, count) : 1;
    if (threads == 0)
        args.fail(nrhs == 4 ? "Fourth argument should be a whole number of threads from 1 to 1024."
                            : kSOrThreads);

    const char* failure = nullptr;
    {
        Layer layer;
        failure = prepareLayer(factor, q, hasS ? &pattern : nullptr, threads, layer);
        if (failure == nullptr && hasS) assembleSelected(*layer.selected, args, 2);
        if (failure == nullptr && !hasS) assembleResult(*layer.whole, args);
    }
    if (failure != nullptr) args.fail(failure);
}

}  // namespace pelkrand::gateway
