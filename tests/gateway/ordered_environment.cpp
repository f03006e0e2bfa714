// On Windows the module links its C++ runtime statically, and that runtime keeps
// blocks it allocates on the process's first failure through the layer (13 with
// MinGW-w64's; none on later calls), and one for each thread beyond the most it
// has run at once, for reuse. One failing call and one call on the 16 threads the
// tests use at most, before the tests, leave them out of the allocations each test
// counts. The layer runs a factor on at most as many threads as its average column
// has entries, so that call is on a dense factor of 40 columns.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace host {
namespace {

#if defined(_WIN32)
class FirstFailure : public ::testing::Environment {
public:
    void SetUp() override {
        const Array L = sparse(upperFactor());
        const Array q = full(1, 3, {1, 2, 3});
        call(1, {L.get(), q.get()});
        std::vector<Triplet> dense;
        std::vector<double> order;
        for (std::uint64_t j = 0; j < 40; ++j) {
            for (std::uint64_t i = j; i < 40; ++i) dense.push_back({i, j, i == j ? 40.0 : 1.0});
            order.push_back(static_cast<double>(j + 1));
        }
        const Array lower = sparse(40, std::move(dense));
        const Array permutation = full(1, 40, std::move(order));
        const Array threads = full(1, 1, {16});
        call(1, {lower.get(), permutation.get(), threads.get()});
    }
};

::testing::Environment* const kFirstFailure = ::testing::AddGlobalTestEnvironment(new FirstFailure);
#endif

}  // namespace
}  // namespace host
