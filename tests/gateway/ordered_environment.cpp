// On Windows the module links its C++ runtime statically, and that runtime keeps
// blocks it allocates on the process's first failure through the layer (13 with
// MinGW-w64's; none on later calls), and one for each thread beyond the most it
// has run at once, for reuse. One failing call and one call on the 16 threads the
// tests use at most, before the tests, leave them out of the allocations each test
// counts.
#include "fixtures.h"

#include <gtest/gtest.h>

namespace host {
namespace {

#if defined(_WIN32)
class FirstFailure : public ::testing::Environment {
public:
    void SetUp() override {
        const Array L = sparse(upperFactor());
        const Array q = full(1, 3, {1, 2, 3});
        call(1, {L.get(), q.get()});
        const Array lower = sparse(lowerFactor());
        const Array threads = full(1, 1, {16});
        call(1, {lower.get(), q.get(), threads.get()});
    }
};

::testing::Environment* const kFirstFailure = ::testing::AddGlobalTestEnvironment(new FirstFailure);
#endif

}  // namespace
}  // namespace host
