// The kernel's entry: the stages in order, each intermediate owned by this call.
#include "exact_arithmetic.h"
#include "stages.h"

#include <utility>

namespace pelkrand {

SparseColumns computeSelectedInverse(const CscView& R, const CscView& S, const CscView* V) {
    const std::uint64_t n = R.cols;
    Factor factor = loadFactor(R, S);
    const std::uint64_t maxColumnLength = normalizeFactor(factor.columns, factor.pivot);
    ResultLayout layout = layoutResult(factor.columns, n, maxColumnLength);
    // n − Vn wraps past every column index when V is larger than R: then no column
    // is trailing and V has no effect.
    const std::uint64_t trailingStart = V ? n - V->cols : n;
    sweepBackward(factor.columns, factor.pivot, layout.result, layout.front, layout.scratch,
                  trailingStart, V);
    return std::move(layout.result);
}

}  // namespace pelkrand
