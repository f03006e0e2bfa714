// A deliberately plain reference of the backward recursion, written from its
// definition: Σ dense over P with a mask of P, every sum in the documented order.
//   sum_G = Σₘ Σ(rₘ, r_G)·ℓₘ (m ascending, only where (rₘ, r_G) ∈ P), from +0.0;
//   Σ(r_G, j) = −sum_G (sign flip);  Σ(j, j) = pivot then += sumₖ·ℓₖ, k ascending;
// trailing columns j ≥ t take Σ(rₖ, j) = V(rₖ − t, j − t) (−0.0 where V stores
// nothing) and Σ(j, j) = V(j − t, j − t). Independent of the kernel's sweep: the
// tests compare the kernel with it bit for bit.
#pragma once

#include "selected_inverse.h"
#include "support/generated_inputs.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pelkrand::test {

using std::uint64_t;

// Value stored at (row, col), if any.
inline std::optional<double> stored(const CscView& M, uint64_t row, uint64_t col) {
    for (uint64_t p = M.jc[col]; p < M.jc[col + 1]; ++p)
        if (M.ir[p] == row) return M.pr[p];
    return std::nullopt;
}

// Dense Σ over P: value and presence of every (row, col).
struct Expected {
    uint64_t n;
    std::vector<double> value;
    std::vector<char> present;
    double& at(uint64_t r, uint64_t c) { return value[r * n + c]; }
};

// The whole computation, written from its definition. L is R (lower form, R's last
// column holds one entry) or Rᵀ; factor column j holds S's rows of L's column j,
// valued R's entry there when R stores one, else 0.0.
inline Expected reference(const generated::Inputs& in) {
    const CscView R = in.R.view(), S = in.S.view();
    const uint64_t n = R.cols;
    const bool lower = R.jc[n] - R.jc[n - 1] == 1;
    std::vector<std::vector<uint64_t>> rows(n);
    std::vector<std::vector<double>> ell(n);
    std::vector<double> pivot(n);
    for (uint64_t c = 0; c < n; ++c) {
        for (uint64_t p = S.jc[c]; p < S.jc[c + 1]; ++p) {
            const uint64_t r = S.ir[p];
            const uint64_t j = lower ? c : r, i = lower ? r : c;  // L(i, j)
            rows[j].push_back(i);
            ell[j].push_back(stored(R, r, c).value_or(0.0));
        }
        pivot[c] = lower ? R.pr[R.jc[c]] : R.pr[R.jc[c + 1] - 1];
    }
    Expected e{n, std::vector<double>(n * n, 0.0), std::vector<char>(n * n, 0)};
    for (uint64_t j = 0; j < n; ++j) {
        for (double& v : ell[j]) v /= pivot[j];
        pivot[j] = 1.0 / (pivot[j] * pivot[j]);
        e.present[j * n + j] = 1;
        for (uint64_t k = 1; k < rows[j].size(); ++k)
            e.present[rows[j][k] * n + j] = e.present[j * n + rows[j][k]] = 1;
    }
    const uint64_t t = in.V ? n - in.V->n : n;
    for (uint64_t j = n; j-- > 0;) {
        const uint64_t c = rows[j].size() - 1;
        const uint64_t* r = rows[j].data() + 1;
        const double* l = ell[j].data() + 1;
        std::vector<double> sum(c, +0.0);
        double diag;
        if (j >= t) {
            const CscView V = in.V->view();
            for (uint64_t k = 0; k < c; ++k) sum[k] = -stored(V, r[k] - t, j - t).value_or(-0.0);
            const auto d = stored(V, j - t, j - t);
            if (!d) throw pelkrand::InversionError("V-matrix has zeros on the diagonal");
            diag = *d;
        } else {
            for (uint64_t G = 0; G < c; ++G)
                for (uint64_t m = 0; m < c; ++m)
                    if (e.present[r[m] * n + r[G]]) sum[G] = e.at(r[m], r[G]) * l[m] + sum[G];
            diag = pivot[j];
            for (uint64_t k = 0; k < c; ++k) diag = sum[k] * l[k] + diag;
        }
        for (uint64_t k = 0; k < c; ++k) e.at(r[k], j) = e.at(j, r[k]) = -sum[k];
        e.at(j, j) = diag;
    }
    return e;
}

// Σ on P as the kernel's result holds it, every NaN the one quiet NaN that the
// kernel stores.
inline SparseColumns referenceColumns(const Expected& e) {
    SparseColumns out;
    out.start.push_back(0);
    for (uint64_t c = 0; c < e.n; ++c) {
        for (uint64_t r = 0; r < e.n; ++r) {
            if (!e.present[r * e.n + c]) continue;
            const double v = e.value[r * e.n + c];
            out.entries.push_back({r, v != v ? std::numeric_limits<double>::quiet_NaN() : v});
        }
        out.start.push_back(out.entries.size());
    }
    return out;
}

}  // namespace pelkrand::test
