// Every allocation through operator new counted, for the tests of memory bounds:
// an executable that links counted_allocation.cpp counts all of its storage.
#pragma once

#include <cstddef>

namespace pelkrand::test {

// Bytes allocated and not yet freed.
std::size_t liveBytes();

// The most bytes live at once since the last restartPeak, which sets it to now.
std::size_t peakBytes();
void restartPeak();

}  // namespace pelkrand::test
