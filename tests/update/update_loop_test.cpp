// The schedule of the update loop, with the cycle and the clock replaced.
#include <gtest/gtest.h>

#include "update/update_cycle.h"

namespace update = corvane::update;
using namespace std::chrono_literals;

TEST(UpdateLoop, WaitsAFullIntervalAfterEachCycleAndStopsAfterARestart) {
  std::vector<std::string> timeline;
  int cycles = 0;
  update::run_update_loop(
      [&] {
        timeline.push_back("cycle");
        return ++cycles < 3 ? update::CycleEnd::wait : update::CycleEnd::stopped;
      },
      [&](std::chrono::seconds interval) {
        timeline.push_back("wait " + std::to_string(interval.count()));
      });
  // The timeline ends with a cycle: a stopped result must end the loop without another wait.
  EXPECT_EQ(timeline,
            (std::vector<std::string>{"cycle", "wait 3600", "cycle", "wait 3600", "cycle"}));
}

// An empty endpoint list and one holding just a plain http address must both end in wait.
TEST(UpdateLoop, NoEndpointIsASilentCycle) {
  std::vector<std::string> events;
  update::LoopHooks hooks;
  hooks.emit = [&](std::string_view event, std::string_view) { events.emplace_back(event); };
  hooks.request_restart = [&] { events.emplace_back("restart"); };
  update::UpdaterSettings no_endpoints;
  EXPECT_EQ(update::run_update_cycle(no_endpoints, {"MCPTT Corvane", "1.0.0"}, {}, hooks),
            update::CycleEnd::wait);
  update::UpdaterSettings plain_http;
  plain_http.endpoints = {"http://127.0.0.1:1/updates/latest.json"};
  EXPECT_EQ(update::run_update_cycle(plain_http, {"MCPTT Corvane", "1.0.0"}, {}, hooks),
            update::CycleEnd::wait);
  // Both runs share this list, so one check covers them: no event and no restart request from
  // either.
  EXPECT_TRUE(events.empty());
}
