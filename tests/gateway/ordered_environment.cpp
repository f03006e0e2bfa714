// On Windows the module links its C++ runtime statically, and that runtime keeps
// blocks it allocates on the process's first failure through the layer (13 with
// MinGW-w64's; none on later calls). One failing call before the tests leaves them
// out of the allocations each test counts.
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
    }
};

::testing::Environment* const kFirstFailure = ::testing::AddGlobalTestEnvironment(new FirstFailure);
#endif

}  // namespace
}  // namespace host
