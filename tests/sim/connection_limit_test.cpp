/*
 * Checks that a connection limit hands out no more slots than it was built with, and that a place
 * is held by the slot object itself: destroying the slot gives the place back, with no separate
 * release call.
 */
#include "session/connection_limit.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvane::sim;

TEST(ConnectionLimit, RefusesPastTheLimitAndFreesASlotWhenAConnectionEnds) {
  connection_limit limit(3);
  std::vector<connection_limit::slot> held;
  for (int i = 0; i < 3; ++i) {
    auto slot = limit.take();
    ASSERT_TRUE(slot) << i;
    held.push_back(std::move(*slot));
  }
  EXPECT_EQ(limit.open(), 3u);
  EXPECT_FALSE(limit.take());
  // Destroying one slot is the whole release, so the count falls from 3 to 2 and exactly one more
  // take can succeed.
  held.pop_back();
  EXPECT_EQ(limit.open(), 2u);
  auto again = limit.take();
  EXPECT_TRUE(again);
  EXPECT_FALSE(limit.take());
}

TEST(ConnectionLimit, AMovedSlotCountsOnce) {
  connection_limit limit(1);
  {
    auto slot = limit.take();
    ASSERT_TRUE(slot);
    connection_limit::slot moved(std::move(*slot));
    // Destroys the moved-from slot while `moved` still holds the place. If a moved-from slot also
    // released on destruction, the count would drop to 0 here.
    slot.reset();
    EXPECT_EQ(limit.open(), 1u);
  }
  EXPECT_EQ(limit.open(), 0u);
}
