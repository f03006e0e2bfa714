// forEachItem's failures: the error of the lowest item that threw, as a loop over
// the items in order would give it, at every thread count and on any schedule
// (a higher item may throw first; the lower one still runs).
#include "parallel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace pelkrand::test {
namespace {

TEST(ForEachItem, RethrowsTheLowestFailingItemsError) {
    for (unsigned threads : {1u, 2u, 7u}) {
        for (int round = 0; round < 20; ++round) {
            std::string caught;
            try {
                forEachItem(threads, 100, [](std::uint64_t i, unsigned) {
                    if (i == 30 || i == 70 || i == 99) throw std::runtime_error("item " + std::to_string(i));
                });
            } catch (const std::runtime_error& error) {
                caught = error.what();
            }
            EXPECT_EQ(caught, "item 30") << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace pelkrand::test
