// The system's random numbers: always below the bound, and every number below it comes up.
#include <gtest/gtest.h>

#include <set>

#include "system/platform/random.h"

namespace kestle::platform {
namespace {

TEST(random_below, StaysBelowTheBoundAndReachesEveryNumber) {
    for (std::uint64_t bound : {1u, 2u, 7u, 100u}) {
        std::set<std::uint64_t> seen;
        for (int i = 0; i < 20000; ++i) {
            result<std::uint64_t> r = random_below(bound);
            ASSERT_TRUE(r.ok()) << r.error().text();
            ASSERT_LT(*r, bound);
            seen.insert(*r);
        }
        // In 20000 draws a number of 100 that never came up would be a chance of one in 10^85.
        EXPECT_EQ(seen.size(), bound) << bound;
    }
}

}  // namespace
}  // namespace kestle::platform
