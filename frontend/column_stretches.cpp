// The stretches of the result's columns shared out among the layer's threads.
#include "exact_arithmetic.h"
#include "parallel.h"
#include "result_pattern.h"

namespace pelkrand {

void forEachStretch(unsigned threads, const std::uint64_t* bounds, std::uint64_t stretches,
                    void (*fn)(void*, std::uint64_t, std::uint64_t, unsigned), void* context) noexcept {
    shareItems(threads, stretches, [&](std::uint64_t k, unsigned worker) {
        if (bounds[k] < bounds[k + 1]) fn(context, bounds[k], bounds[k + 1], worker);
    });
}

}  // namespace pelkrand
