// Backward sweep of the Takahashi recursions, column n − 1 down to column 0:
//   Σ(r_G, j) = −Σₘ Σ(rₘ, r_G) · ℓ(rₘ, j),   Σ(j, j) = 1 / L(j, j)² − Σₖ ℓ(rₖ, j) · Σ(rₖ, j).
// Every Σ(rₘ, r_G) read lies in a column r_G > j that is already final in rows > j.
#include "stages.h"

namespace pelkrand {
namespace {

// sumScratch[G] = Σₘ Σ(rₘ, r_G) · ℓₘ over the filled part of result column r_G,
// m ascending; a position outside P contributes nothing. Returns Σ(j, j).
double recurseColumn(const ColumnEntry* ell, std::uint64_t c, double pivot,
                     const SparseColumns& result, SweepScratch& scratch) {
    const std::uint64_t* rows = scratch.rowScratch.data();
    double* sums = scratch.sumScratch.data();
    for (std::uint64_t G = 0; G < c; ++G) {
        const ColumnEntry* p = result.entries.data() + scratch.cursorScratch[G];
        const ColumnEntry* const end = result.end(rows[G]);
        double sum = sums[G];
        for (std::uint64_t m = 0; m < c && p != end; ++m) {
            while (p != end && p->row < rows[m]) ++p;
            if (p != end && p->row == rows[m]) sum = p->value * ell[m].value + sum;
        }
        sums[G] = sum;
    }
    double diag = pivot;
    for (std::uint64_t k = 0; k < c; ++k) diag = sums[k] * ell[k].value + diag;
    return diag;
}

}  // namespace

void sweepBackward(const SparseColumns& factor, const std::vector<double>& pivot,
                   SparseColumns& result, std::vector<std::uint64_t>& front,
                   SweepScratch& scratch, std::uint64_t trailingStart, const CscView* V) {
    for (std::uint64_t j = factor.columnCount(); j-- > 0;) {
        const ColumnEntry* ell = factor.begin(j) + 1;  // off-diagonal entries of ℓ(:, j)
        const std::uint64_t c = factor.size(j) - 1;

        // Gather: the filled part of column rₖ starts at front[rₖ] and holds rows > j.
        for (std::uint64_t k = 0; k < c; ++k) {
            scratch.rowScratch[k] = ell[k].row;
            scratch.sumScratch[k] = +0.0;
            scratch.cursorScratch[k] = front[ell[k].row];
        }

        const double diag =
            j < trailingStart
                ? recurseColumn(ell, c, pivot[j], result, scratch)
                : fillTrailingColumn(*V, trailingStart, j, scratch.rowScratch.data(),
                                     scratch.sumScratch.data(), c);

        // Write out both triangles, each column from its back: column j takes rows
        // r_{c−1} … r₀ then j; column rₖ takes j in front of its larger rows, and
        // the j written there only decrease. The sign flip keeps an empty sum −0.0.
        ColumnEntry* const out = result.entries.data();
        for (std::uint64_t k = c; k-- > 0;) {
            const std::uint64_t r = scratch.rowScratch[k];
            const double value = -scratch.sumScratch[k];
            out[--front[j]] = {r, value};
            out[--front[r]] = {j, value};
        }
        out[--front[j]] = {j, diag};
    }
}

}  // namespace pelkrand
