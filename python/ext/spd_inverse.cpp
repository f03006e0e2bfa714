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
#include <vector>

namespace pelkrand::python {

Factored FactorSource::factor(StageTimes& times, FactorForm form) const {
    return kept ? kept->symbolic.factor(A, times, form) : factorSpd(A, ordering, times, form);
}

namespace {

// A's stored pattern, borrowed for the layer, in A's index type.
template <class Fn>
decltype(auto) withPatternOfA(const CscArrays& A, Fn&& fn) {
    if (A.indptr.wide)
        return fn(HostPattern<std::int64_t>{static_cast<const std::int64_t*>(A.indptr.data),
                                            static_cast<const std::int64_t*>(A.indices.data)});
    return fn(HostPattern<std::int32_t>{static_cast<const std::int32_t*>(A.indptr.data),
                                        static_cast<const std::int32_t*>(A.indices.data)});
}

// CHOLMOD factors A's lower triangle: a position stored above the diagonal alone
// (a zero, the symmetry check has made sure) is not read.
template <class Index>
FactoredPattern<Index> factoredPattern(const HostPattern<Index>& pattern) {
    return {pattern, Triangle::kLower};
}

// The supernodal factorisation and the layer's first step, which takes the factor
// onto the fill's pattern in a copy of its own; the factor is freed before the
// result is allocated. Needs no GIL. The factorisation's BLAS threads have stopped
// before the kernel's start.
// With layerSeconds, the layer's step is timed there.
std::unique_ptr<FactorInverse> prepareInverse(const FactorSource& source, unsigned workers, StageTimes& times,
                                              double* layerSeconds = nullptr) {
    const Factored factored = source.factor(times, FactorForm::kSupernodal);
    Stopwatch clock;
    auto inverse = withPatternOfA(source.A, [&](const auto& pattern) {
        return std::make_unique<FactorInverse>(supernodalFactor(*factored.L), factoredPattern(pattern),
                                               InverseOptions{Selection::kFactorPattern, workers});
    });
    if (layerSeconds) *layerSeconds = clock.lap();
    return inverse;
}

// make(factor) on the supernodal factor as the factorisation leaves it, read in
// place: no second copy of L. Where its values would not have the bits of the
// fill's own pattern (a value that is not finite) again on the simplicial factor.
// Needs no GIL.
template <class Make>
auto onSupernodalFactor(const FactorSource& source, Make make) {
    StageTimes times;
    {
        const Factored factored = source.factor(times, FactorForm::kSupernodal);
        auto inverse = make(supernodalFactor(*factored.L));
        if (inverse->sameBitsAsOnFill()) return inverse;
    }
    const Factored factored = source.factor(times);
    return make(permutedFactor(*factored.L));
}

// The layer's second step, of a FactorInverse or an InversePlan, into NumPy arrays
// allocated here with the GIL held; then done(), not under the GIL either. With
// seconds, the step is timed there.
template <class Inverse, class Done>
py::tuple writeResult(Inverse& inverse, Done&& done, double* seconds = nullptr) {
    NumpyCsc out(inverse.size(), inverse.entryCount());
    {
        py::gil_scoped_release release;
        Stopwatch clock;
        out.fill([&](auto* indptr, auto* indices, double* data) { inverse.write(indptr, indices, data); });
        if (seconds) *seconds = clock.lap();
        done();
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

// On the kept plan, held by this call: made on the first call or for another
// worker count, else given the new factor's values; the factor is freed before
// the result is allocated.
py::tuple onKeptPlan(const FactorSource& source, std::unique_ptr<InversePlan>& plan, unsigned workers) {
    {
        py::gil_scoped_release release;
        StageTimes times;
        const Factored factored = source.factor(times, FactorForm::kSupernodal);
        const SupernodalFactor<std::int64_t> L = supernodalFactor(*factored.L);
        if (plan && plan->options().threads == workers) {
            plan->load(L);
        } else {
            plan.reset();
            plan = withPatternOfA(source.A, [&](const auto& pattern) {
                return std::make_unique<InversePlan>(L, factoredPattern(pattern),
                                                     InverseOptions{Selection::kFactorPattern, workers});
            });
        }
    }
    return writeResult(*plan, [] {});
}

}  // namespace

py::tuple selectedInverse(const FactorSource& source, unsigned workers) {
    if (source.kept) {
        const std::unique_lock<std::mutex> held(source.kept->planInUse, std::try_to_lock);
        if (held.owns_lock()) return onKeptPlan(source, source.kept->plan, workers);
    }
    std::unique_ptr<FactorInverse> inverse;
    {
        py::gil_scoped_release release;
        StageTimes times;
        inverse = prepareInverse(source, workers, times);
    }
    return writeResult(*inverse, [&] { inverse.reset(); });
}

namespace {

// Σ at each of A's own stored positions, by the lean sweep on the supernodal
// factor, while it lives: values in the order of A's arrays.
py::array_t<double> onPattern(const FactorSource& source, unsigned workers) {
    std::unique_ptr<PatternInverse> inverse;
    {
        py::gil_scoped_release release;
        inverse = withPatternOfA(source.A, [&](const auto& pattern) {
            return onSupernodalFactor(source, [&](const auto& factor) {
                return std::make_unique<PatternInverse>(factor, pattern, workers);
            });
        });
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

}  // namespace

py::array_t<double> selectedInverseOnPattern(const FactorSource& source, unsigned workers) {
    return onPattern(source, workers);
}

py::array_t<double> marginalVariances(const FactorSource& source, unsigned workers) {
    py::array_t<double> variances(static_cast<py::ssize_t>(source.A.cols));
    double* v = variances.mutable_data();
    {
        py::gil_scoped_release release;
        onSupernodalFactor(source, [&](const auto& factor) {
            return std::make_unique<FactorInverse>(factor, InverseOptions{Selection::kDiagonal, workers});
        })->write<std::int64_t>(nullptr, nullptr, v);
    }
    return variances;
}

// One selected_inverse call with its stages timed, the result dropped; for the
// benchmark. "kernel" is the kernel's sweep alone as the call runs it, the lean
// sweep on the factor's whole lower pattern, timed on a simplicial factor of the
// fill made besides (an extra factorisation and run); "permute" the layer's time
// beyond it: the factor taken onto the fill, its checks and plan, the pattern in
// A's order and the values put in place. "cholmod_peak_bytes" is the most that
// CHOLMOD itself held during the supernodal factorisation that marginal_variances
// reads (its own count, in a session of its own).
py::dict timings(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, unsigned workers) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const FactorSource source{A, parseOrdering(ordering), nullptr};
    StageTimes times;
    std::unique_ptr<FactorInverse> inverse;
    std::uint64_t factorEntries = 0, resultEntries = 0, cholmodPeak = 0;
    double prepareSeconds = 0, writeSeconds = 0;
    {
        py::gil_scoped_release release;
        {
            StageTimes unused;
            const Factored supernodal = source.factor(unused, FactorForm::kSupernodal);
            cholmodPeak = supernodal.session->get()->memory_usage;
        }
        {
            StageTimes unused;
            const Factored simplicial = source.factor(unused);
            const KernelOperand L = factorOperand(*simplicial.L);
            factorEntries = L.view.jc[n];
            Stopwatch clock;
            computeSelectedOnPattern(L.view, L.view, nullptr, L.view, workers);
            times.kernel = clock.lap();
        }
        inverse = prepareInverse(source, workers, times, &prepareSeconds);
        resultEntries = inverse->entryCount();
    }
    writeResult(*inverse, [&] { inverse.reset(); }, &writeSeconds);
    times.permute = std::max(0.0, prepareSeconds + writeSeconds - times.kernel);
    py::dict d;
    d["symmetry"] = times.symmetry;
    d["analyze"] = times.analyze;
    d["factorize"] = times.factorize;
    d["kernel"] = times.kernel;
    d["permute"] = times.permute;
    d["openmp_levels"] = times.openmpLevels;
    d["nnz_factor"] = factorEntries;
    d["nnz_result"] = resultEntries;
    d["cholmod_peak_bytes"] = cholmodPeak;
    return d;
}

// The factor that selected_inverse hands to the layer, copied out, and its
// permutation: ((data, indices, indptr) of L, perm). With `supernodal`, the
// supernodal factor that marginal_variances reads, its columns on the supernodes'
// pattern. For tests and the benchmark.
py::tuple factor(std::uint64_t n, const py::array& indptr, const py::array& indices,
                 const py::array& data, const std::string& ordering, bool supernodal) {
    const CscArrays A = cscArrays(n, n, indptr, indices, data);
    const Ordering order = parseOrdering(ordering);
    Factored factored;
    {
        py::gil_scoped_release release;
        StageTimes times;
        factored = factorSpd(A, order, times, supernodal ? FactorForm::kSupernodal : FactorForm::kSimplicial);
    }
    const cholmod_factor& L = *factored.L;
    std::vector<std::int64_t> starts{0}, rows;
    std::vector<double> values;
    if (supernodal) {
        const SupernodalFactor<std::int64_t> f = supernodalFactor(L);
        for (std::uint64_t s = 0; s < f.supernodes; ++s) {
            const std::int64_t count = f.pi[s + 1] - f.pi[s];
            for (std::int64_t t = 0; t < f.super[s + 1] - f.super[s]; ++t) {
                rows.insert(rows.end(), f.s + f.pi[s] + t, f.s + f.pi[s + 1]);
                const double* column = f.x + f.px[s] + t * count - t * (t - 1) / 2;  // packed
                values.insert(values.end(), column, column + count - t);
                starts.push_back(static_cast<std::int64_t>(rows.size()));
            }
        }
    } else {
        const PermutedFactor<std::int64_t> f = permutedFactor(L);
        starts.assign(f.colStarts, f.colStarts + n + 1);
        rows.assign(f.rows, f.rows + f.colStarts[n]);
        values.assign(f.values, f.values + f.colStarts[n]);
    }
    NumpyCsc out(n, rows.size());
    py::array_t<std::int64_t> perm(static_cast<py::ssize_t>(n));
    const auto* p = static_cast<const SuiteSparse_long*>(L.Perm);
    std::copy(p, p + n, perm.mutable_data());
    out.fill([&](auto* jc, auto* ir, double* x) {
        std::copy(starts.begin(), starts.end(), jc);
        std::copy(rows.begin(), rows.end(), ir);
        std::copy(values.begin(), values.end(), x);
    });
    return py::make_tuple(out.tuple(), perm);
}

}  // namespace pelkrand::python
