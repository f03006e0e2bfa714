// Heap use through operator new/delete in this program (the kernel's working
// storage is all std::vector). CHOLMOD allocates through malloc and is not counted.
#pragma once

#include <cstddef>

namespace bench {

// Starts a new peak at the bytes live now; peakBytesSinceReset() then reports the
// highest live total since, minus that starting level.
void resetPeak();
std::size_t peakBytesSinceReset();

}  // namespace bench
