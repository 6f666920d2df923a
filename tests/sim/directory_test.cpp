/*
 * Tests the demo directory of radios, channels and consoles and the changes it makes to itself. A
 * change comes back as an optional holding a message for clients and a description; an empty
 * optional means there is nothing to announce. Random changes draw on a generator the caller
 * passes in, and they must leave alone the ids the caller lists as busy. Consoles are counted by
 * session, so one device id can be added more than once.
 */
#include "hub/directory.h"

#include <gtest/gtest.h>

using namespace corvane::sim;

namespace {

// Builds a new directory for each call, so the result depends on the seed alone. The list may be
// shorter than `count`, because a draw can yield no change.
std::vector<std::string> changes(std::uint32_t seed, int count) {
  auto dir = directory::demo();
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    if (auto change = dir.random_change(rng, {})) out.push_back(change->message.dump());
  return out;
}

} // namespace

TEST(Directory, DemoHasADispatchChannelCallsignsAndOtherNames) {
  auto dir = directory::demo();
  bool dispatch = false;
  for (const auto& c : dir.channels())
    dispatch |= c.name.find("Dispatch") != std::string::npos;
  EXPECT_TRUE(dispatch);
  int silent = 0, fixed = 0;
  for (const auto& d : dir.devices()) {
    // Counts radios that can talk but do not answer private calls; the next line counts devices
    // that cannot talk at all.
    silent += d.talks && !d.answers_private;
    fixed += !d.talks;
  }
  EXPECT_GE(silent, 1);
  EXPECT_GE(fixed, 3);
}

TEST(Directory, TheSameSeedGivesTheSameChanges) {
  EXPECT_EQ(changes(42, 40), changes(42, 40));
  EXPECT_NE(changes(42, 40), changes(43, 40));
}

TEST(Directory, BusyDevicesAndChannelsAreNeverTouched) {
  auto dir = directory::demo();
  // A snapshot of the ids present at the start. It is not extended later, so an object that first
  // appears during the run may change freely.
  std::vector<std::string> busy;
  for (const auto& d : dir.devices())
    busy.push_back(d.id);
  for (const auto& c : dir.channels())
    busy.push_back(c.id);
  std::mt19937 rng(7);
  for (int i = 0; i < 200; ++i) {
    auto change = dir.random_change(rng, busy);
    if (!change) continue;
    // Only radios coming back online or a spare channel opening may happen.
    for (const auto& object : change->message["DataObjects"])
      EXPECT_EQ(std::find(busy.begin(), busy.end(), object["ID"].get<std::string>()), busy.end())
          << change->description;
  }
}

TEST(Directory, AConsoleSharedByTwoSessionsStaysUntilTheLastLeaves) {
  auto dir = directory::demo();
  auto first = dir.add_console("Y29uc29sZS0xLWRldmljZQ==", "dispatcher", "U-1001");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->message["Operation"], 1);
  // The second session only raises the count, so nothing is announced. The first removal is
  // equally silent, and the second one, which brings the count to zero, yields the message with
  // Operation 2.
  EXPECT_FALSE(dir.add_console("Y29uc29sZS0xLWRldmljZQ==", "dispatcher", "U-1001"));
  EXPECT_FALSE(dir.remove_console("Y29uc29sZS0xLWRldmljZQ=="));
  EXPECT_TRUE(dir.find_device("Y29uc29sZS0xLWRldmljZQ=="));
  auto gone = dir.remove_console("Y29uc29sZS0xLWRldmljZQ==");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->message["Operation"], 2);
  EXPECT_FALSE(dir.find_device("Y29uc29sZS0xLWRldmljZQ=="));
  // A console may not take over a radio's id.
  EXPECT_FALSE(dir.add_console("dev-2401", "intruder", "U-1002"));
  EXPECT_EQ(dir.find_device("dev-2401")->user_name, "24A1");
}
