// pelkrand._core's functions of a symmetric positive definite A: CHOLMOD's factor
// handed to the front-end layer, and the layer's result written into NumPy's
// arrays. The factorisation and both of the layer's steps run with the GIL
// released; only the result's allocation holds it.
#include "cholmod_factor.h"
#include "entry_points.h"
#include "factor_inverse.h"
#include "numpy_arrays.h"
#include "pattern_inverse.h"
#include "stage_times.h"

#include <algorithm>
#include <memory>

namespace pelkrand::python {
namespace {

// The factorisation and the layer's first step; the factor is freed as soon as
// the layer holds what it needs. Needs no GIL. The factorisation's BLAS threads
// have stopped before the kernel's start.
std::unique_ptr<FactorInverse> prepareInverse(const CscArrays& A, Ordering ordering,
                                              Selection selection, unsigned workers,
                                              StageTimes& times) {
    const Factored factored = factorSpd(A, ordering, times);
    return std::make_unique<FactorInverse>(permutedFactor(*factored.L),
                                           InverseOptions{selection, workers});
}

// The layer's second step into NumPy arrays allocated here, with the GIL held.
py::tuple writeResult(std::unique_ptr<FactorInverse>& inverse, double* seconds = nullptr) {
    NumpyCsc out(inverse->size(), inverse->entryCount());
    {
        py::gil_scoped_release release;
        Stopwatch clock;
        out.fill([&](auto* indptr, auto* indices, double* data) {
            inverse->write(indptr, indices, data);
        });
        if (seconds) *seconds = clock.lap();
        inverse.reset();  // freed here, not under the GIL
    }
    return out.tuple();
}

// The factor's arrays as the kernel's operand, read in place.
KernelOperand factorOperand(const cholmod_factor& L) {
    const PermutedFactor<std::int64_t> f = permutedFactor(L);
    const std::uint64_t count = static_cast<std::uint64_t>(f.colStarts[f.n]);
    CscArrays arrays{f.n, f.n, {f.colStarts, f.n + 1, true}, {f.rows, count, true}, f.values, count};
    return kernelOperand(arrays);
}

}  // namespace

py::tuple selectedInverse(std::uint64_t n, const py::array& indptr, const py::array& indices,
                          const py::array& data, const std::string& ordering, unsigned workers) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    std::unique_ptr<FactorInverse> inverse;
    {
        py::gil_scoped_release release;
        StageTimes times;
        inverse = prepareInverse(A, order, Selection::kFactorPattern, workers, times);
    }
    return writeResult(inverse);
}

// Σ at each of A's own stored positions, by the lean sweep on the factor, while
// the factor lives: values in the order of A's arrays.
template <class Index>
py::array_t<double> onPattern(const CscArrays& A, Ordering ordering) {
    const HostPattern<Index> pattern{static_cast<const Index*>(A.indptr.data),
                                     static_cast<const Index*>(A.indices.data)};
    std::unique_ptr<PatternInverse> inverse;
    {
        py::gil_scoped_release release;
        StageTimes times;
        const Factored factored = factorSpd(A, ordering, times);
        inverse = std::make_unique<PatternInverse>(permutedFactor(*factored.L), pattern);
    }
    py::array_t<double> values(static_cast<py::ssize_t>(inverse->entryCount()));
    double* out = values.mutable_data();
    {
        py::gil_scoped_release release;
        inverse->write(out);
        inverse.reset();
    }
    return values;
}

py::array_t<double> selectedInverseOnPattern(std::uint64_t n, const py::array& indptr,
                                             const py::array& indices, const py::array& data,
                                             const std::string& ordering) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    return A.indptr.wide ? onPattern<std::int64_t>(A, order) : onPattern<std::int32_t>(A, order);
}

py::array_t<double> marginalVariances(std::uint64_t n, const py::array& indptr,
                                      const py::array& indices, const py::array& data,
                                      const std::string& ordering, unsigned workers) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    py::array_t<double> variances(static_cast<py::ssize_t>(n));
    double* v = variances.mutable_data();
    {
        py::gil_scoped_release release;
        StageTimes times;
        prepareInverse(A, order, Selection::kDiagonal, workers, times)
            ->write<std::int64_t>(nullptr, nullptr, v);
    }
    return variances;
}

// One selected_inverse call with its stages timed, the result dropped; for the
// benchmark. "kernel" is the kernel's sweep alone as the call runs it, the lean
// sweep on the factor's whole lower pattern (an extra run); "permute" the layer's
// time beyond it: the factor's copy, the pattern in A's order and the values put
// in place.
py::dict timings(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, unsigned workers) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    StageTimes times;
    std::unique_ptr<FactorInverse> inverse;
    std::uint64_t factorEntries = 0, resultEntries = 0;
    double prepareSeconds = 0, writeSeconds = 0;
    {
        py::gil_scoped_release release;
        const Factored factored = factorSpd(A, order, times);
        const KernelOperand L = factorOperand(*factored.L);
        factorEntries = L.view.jc[n];
        Stopwatch clock;
        computeSelectedOnPattern(L.view, L.view, nullptr, L.view);
        times.kernel = clock.lap();
        inverse = std::make_unique<FactorInverse>(permutedFactor(*factored.L),
                                                  InverseOptions{Selection::kFactorPattern, workers});
        resultEntries = inverse->entryCount();
        prepareSeconds = clock.lap();
    }
    writeResult(inverse, &writeSeconds);
    times.permute = std::max(0.0, prepareSeconds + writeSeconds - times.kernel);
    py::dict d;
    d["symmetry"] = times.symmetry;
    d["analyze"] = times.analyze;
    d["factorize"] = times.factorize;
    d["simplicial"] = times.simplicial;
    d["kernel"] = times.kernel;
    d["permute"] = times.permute;
    d["nnz_factor"] = factorEntries;
    d["nnz_result"] = resultEntries;
    return d;
}

// The factor that selected_inverse hands to the layer, copied out, and its
// permutation: ((data, indices, indptr) of L, perm). For tests and the benchmark.
py::tuple factor(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    Factored factored;
    {
        py::gil_scoped_release release;
        StageTimes times;
        factored = factorSpd(A, order, times);
    }
    const PermutedFactor<std::int64_t> L = permutedFactor(*factored.L);
    const auto count = static_cast<std::uint64_t>(L.colStarts[n]);
    NumpyCsc out(n, count);
    py::array_t<std::int64_t> perm(static_cast<py::ssize_t>(n));
    std::copy(L.perm, L.perm + n, perm.mutable_data());
    out.fill([&](auto* jc, auto* ir, double* x) {
        std::copy(L.colStarts, L.colStarts + n + 1, jc);
        std::copy(L.rows, L.rows + count, ir);
        std::copy(L.values, L.values + count, x);
    });
    return py::make_tuple(out.tuple(), perm);
}

}  // namespace pelkrand::python
