// Trailing columns j ≥ trailingStart take Σ from V: Σ(rₖ, j) = V(rₖ − t, j − t) on
// the rows of P, Σ(j, j) = V(j − t, j − t), with t = trailingStart.
#include "exact_arithmetic.h"
#include "stages.h"

namespace pelkrand {

// Walks V's column from its last entry towards its first, against the rows rₖ
// descending, so only entries on or below V's diagonal are ever matched. A row
// that V does not store gives +0.0, written out as −0.0.
bool fillTrailingColumn(const CscView& V, std::uint64_t trailingStart, std::uint64_t j,
                        const std::uint64_t* rowScratch, double* sumScratch, std::uint64_t c,
                        double& diagonal) {
    const std::uint64_t column = j - trailingStart;
    const std::uint64_t lo = V.jc[column];
    std::uint64_t p = V.jc[column + 1];  // one past the next entry to look at
    for (std::uint64_t k = c; k-- > 0;) {
        while (p > lo && V.ir[p - 1] + trailingStart > rowScratch[k]) --p;
        if (p > lo && V.ir[p - 1] + trailingStart == rowScratch[k]) {
            sumScratch[k] = -V.pr[p - 1];
            --p;
        } else {
            sumScratch[k] = +0.0;
        }
    }
    while (p > lo && V.ir[p - 1] + trailingStart > j) --p;
    if (p == lo || V.ir[p - 1] + trailingStart != j) return false;
    diagonal = V.pr[p - 1];
    return true;
}

}  // namespace pelkrand
