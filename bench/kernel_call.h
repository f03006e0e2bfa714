// The kernel as the module runs it: checks and layout, then the sweep into fresh,
// untouched arrays, as into a new host sparse matrix.
#pragma once

#include "selected_inverse.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace bench {

struct FreshResult {
    std::vector<std::uint64_t> start;  // column starts
    std::uint64_t entries = 0;
    std::unique_ptr<std::uint64_t[]> rows;
    std::unique_ptr<double[]> values;
};

inline FreshResult invertIntoFreshArrays(const pelkrand::CscView& R, const pelkrand::CscView& S) {
    pelkrand::SelectedInversion inversion(R, S, nullptr);
    FreshResult result;
    result.start = inversion.columnStarts();
    result.entries = inversion.entryCount();
    result.rows.reset(new std::uint64_t[result.entries]);
    result.values.reset(new double[result.entries]);
    inversion.fill(result.rows.get(), result.values.get());
    return result;
}

}  // namespace bench
