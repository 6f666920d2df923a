// The Windows host's decisions, run here because they are plain C++: the steps after a wait in
// start-up, the retries while an earlier copy still holds the profile, which parent is that
// earlier copy, the recovery from each kind of runtime process failure, one profile folder
// per set of browser arguments, and which install leaves its updates to the site.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/browser_profile.h"
#include "platform/win32/install_policy.h"
#include "platform/win32/process_failure_policy.h"
#include "platform/win32/startup_policy.h"

namespace corvane::platform::win32 {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(AfterWait, StopsOnceTheWindowIsNoLongerWanted) {
  const struct {
    WaitEnd end;
    bool wanted;
    AfterWait expected;
  } cases[] = {
      {WaitEnd::done, true, AfterWait::go_on},
      {WaitEnd::quit, true, AfterWait::stop_quietly},
      {WaitEnd::timed_out, true, AfterWait::fail},
      // Closed during the wait: even an answer that came does not revive the start-up, and a
      // late runtime is no failure to report any more.
      {WaitEnd::done, false, AfterWait::stop_quietly},
      {WaitEnd::quit, false, AfterWait::stop_quietly},
      {WaitEnd::timed_out, false, AfterWait::stop_quietly},
  };
  for (const auto& row : cases)
    EXPECT_EQ(after_wait(row.end, row.wanted), row.expected)
        << static_cast<int>(row.end) << " wanted=" << row.wanted;
}

TEST(EnvironmentRetry, OnlyTheTwoProfileResultsAreTriedAgain) {
  const struct {
    std::uint32_t result;
    bool retried;
  } cases[] = {
      {profile_busy, true}, {profile_in_other_state, true}, {0x00000000, false}, // S_OK
      {0x80070002, false}, // no runtime installed
      {0x80070005, false}, // access denied
      {0x80004005, false}, // E_FAIL
      {0x000000AA, false}, // ERROR_BUSY as a bare Win32 code is not an HRESULT
  };
  for (const auto& row : cases)
    EXPECT_EQ(environment_retry_delay(row.result, milliseconds(0), 1).has_value(), row.retried)
        << std::hex << row.result;
}

// Played out as the host does it, with attempts that take no time and results that stay busy:
// the pauses double up to 2 s, and the attempts end at the limit of 10 s, not before and not
// after.
TEST(EnvironmentRetry, BacksOffUpToTheLimitAndNoFurther) {
  milliseconds elapsed{0};
  std::vector<milliseconds> pauses;
  int attempts = 1;
  while (auto pause = environment_retry_delay(profile_busy, elapsed, attempts)) {
    ASSERT_GT(pause->count(), 0);
    pauses.push_back(*pause);
    elapsed += *pause;
    ++attempts;
    ASSERT_LT(attempts, 100) << "never gives up";
  }
  const std::vector<milliseconds> expected{
      milliseconds(250),  milliseconds(500),  milliseconds(1000), milliseconds(2000),
      milliseconds(2000), milliseconds(2000), milliseconds(2000), milliseconds(250)};
  EXPECT_EQ(pauses, expected);
  EXPECT_EQ(elapsed, environment_retry_limit);

  // Slow attempts use up the time too: after 9.9 s only 100 ms are left, after 10 s nothing.
  EXPECT_EQ(environment_retry_delay(profile_in_other_state, milliseconds(9900), 3),
            milliseconds(100));
  EXPECT_EQ(environment_retry_delay(profile_in_other_state, milliseconds(10000), 3), std::nullopt);
  EXPECT_EQ(environment_retry_delay(profile_in_other_state, milliseconds(25000), 2), std::nullopt);
}

TEST(PreviousCopy, IsTheSameProgramStartedEarlier) {
  constexpr std::wstring_view own = L"C:\\Program Files\\MCPTT Corvane\\mcptt-corvane.exe";
  constexpr std::int64_t own_start = 1000;
  const struct {
    std::wstring_view image;
    std::int64_t created;
    bool expected;
  } cases[] = {
      {own, 900, true},
      {L"c:\\PROGRAM FILES\\mcptt corvane\\MCPTT-CORVANE.EXE", 900, true},
      // A restart's parent is never younger; a younger one has the reused id of an ended one.
      {own, 1000, false},
      {own, 1100, false},
      // Started by the installer or the desktop, or by a copy elsewhere.
      {L"C:\\Windows\\explorer.exe", 900, false},
      {L"C:\\Users\\d\\AppData\\Local\\Temp\\MCPTT Corvane-1.0.1-setup.exe", 900, false},
      {L"D:\\Program Files\\MCPTT Corvane\\mcptt-corvane.exe", 900, false},
      {L"C:\\Program Files\\MCPTT Corvane\\mcptt-corvane.exe.bak", 900, false},
      // The parent's path could not be read.
      {L"", 900, false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(is_previous_copy({row.image, row.created}, own, own_start), row.expected)
        << std::string(row.image.begin(), row.image.end()) << " " << row.created;
}

// Every kind the SDK header defines, and one it does not (a newer runtime's).
TEST(RecoveryPolicy, ChoosesARecoveryForEveryKind) {
  const struct {
    int kind;
    std::string_view description;
    Recovery expected;
  } cases[] = {
      {0, "", Recovery::new_web_view}, // browser process exited
      {1, "", Recovery::reload},       // render process exited
      {2, "", Recovery::none},         // render process unresponsive: once is not enough
      {3, "", Recovery::none},         // frame render process exited
      // Utility processes: the runtime restarts them; the page retakes what it used.
      {4, "Audio Service", Recovery::tell_page},
      {4, "Network Service", Recovery::tell_page},
      {4, "network service", Recovery::tell_page},
      {4, "Storage Service", Recovery::none},
      {4, "", Recovery::none},
      {5, "", Recovery::none}, // sandbox helper process exited
      {6, "", Recovery::none}, // GPU process exited
      {7, "", Recovery::none}, // PPAPI plug-in process exited
      {8, "", Recovery::none}, // PPAPI broker process exited
      {9, "", Recovery::none}, // unknown process exited
      {10, "", Recovery::none},
      {-1, "", Recovery::none},
  };
  const auto now = RecoveryPolicy::Clock::time_point{} + std::chrono::hours(1);
  for (const auto& row : cases) {
    RecoveryPolicy policy;
    EXPECT_EQ(policy.on_failure(process_failure_from_kind(row.kind), row.description, now),
              row.expected)
        << "kind " << row.kind << " " << row.description;
    EXPECT_FALSE(describe(process_failure_from_kind(row.kind)).empty());
  }
}

TEST(RecoveryPolicy, AHungPageGetsANewWebViewOnlyAfterReportsForTwentySeconds) {
  const auto start = RecoveryPolicy::Clock::time_point{} + std::chrono::hours(1);
  const auto unresponsive = [](RecoveryPolicy& policy, RecoveryPolicy::Clock::time_point at) {
    return policy.on_failure(ProcessFailure::render_process_unresponsive, "", at);
  };
  RecoveryPolicy policy;
  // Reported every 5 s while the page hangs: nothing until 20 s, then one new web view.
  for (int s = 0; s < 20; s += 5)
    EXPECT_EQ(unresponsive(policy, start + seconds(s)), Recovery::none) << s;
  EXPECT_EQ(unresponsive(policy, start + seconds(20)), Recovery::new_web_view);
  // The next report begins a new spell.
  EXPECT_EQ(unresponsive(policy, start + seconds(25)), Recovery::none);

  // A page that answered in between: two short spells never add up.
  RecoveryPolicy spells;
  EXPECT_EQ(unresponsive(spells, start), Recovery::none);
  EXPECT_EQ(unresponsive(spells, start + seconds(10)), Recovery::none);
  EXPECT_EQ(unresponsive(spells, start + seconds(45)), Recovery::none); // 35 s of quiet
  EXPECT_EQ(unresponsive(spells, start + seconds(60)), Recovery::none);
  EXPECT_EQ(unresponsive(spells, start + seconds(65)), Recovery::new_web_view);

  // A crash ends the spell: its reload comes at once, and the hang starts from nothing after.
  RecoveryPolicy crashed;
  EXPECT_EQ(unresponsive(crashed, start), Recovery::none);
  EXPECT_EQ(crashed.on_failure(ProcessFailure::render_process_exited, "", start + seconds(15)),
            Recovery::reload);
  EXPECT_EQ(unresponsive(crashed, start + seconds(20)), Recovery::none);
}

TEST(RecoveryPolicy, ThreeRecoveriesInAMinuteThenGivesUp) {
  const auto start = RecoveryPolicy::Clock::time_point{} + std::chrono::hours(1);
  RecoveryPolicy policy;
  EXPECT_EQ(policy.on_failure(ProcessFailure::render_process_exited, "", start), Recovery::reload);
  EXPECT_EQ(policy.on_failure(ProcessFailure::browser_process_exited, "", start + seconds(20)),
            Recovery::new_web_view);
  EXPECT_EQ(policy.on_failure(ProcessFailure::render_process_exited, "", start + seconds(40)),
            Recovery::reload);
  // Failures that need no recovery, or only the page's own, do not count and are not refused.
  EXPECT_EQ(policy.on_failure(ProcessFailure::gpu_process_exited, "", start + seconds(45)),
            Recovery::none);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(policy.on_failure(ProcessFailure::utility_process_exited, "Audio Service",
                                start + seconds(50)),
              Recovery::tell_page);
  EXPECT_EQ(policy.on_failure(ProcessFailure::render_process_exited, "", start + seconds(59)),
            Recovery::give_up);

  // A minute after the first, it has left the count and one more is allowed.
  RecoveryPolicy later;
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(later.on_failure(ProcessFailure::render_process_exited, "", start + seconds(i)),
              Recovery::reload);
  EXPECT_EQ(later.on_failure(ProcessFailure::render_process_exited, "", start + seconds(60)),
            Recovery::reload);
  EXPECT_EQ(later.on_failure(ProcessFailure::render_process_exited, "", start + seconds(60)),
            Recovery::give_up);
}

// Played out as the host does: failures arrive while start-up waits, and during a rebuild.
TEST(RebuildRequests, RequestsDuringWorkAreMergedIntoOneMoreRebuild) {
  RebuildRequests rebuilds;
  // Start-up is under way; two failures come while it waits.
  const unsigned startup = rebuilds.begin();
  EXPECT_FALSE(rebuilds.request());
  EXPECT_FALSE(rebuilds.request());
  EXPECT_FALSE(rebuilds.current(startup)); // seen after its wait: it stops early
  EXPECT_TRUE(rebuilds.end(startup));      // and exactly one rebuild follows
  EXPECT_FALSE(rebuilds.request());        // which a request before it begins joins

  const unsigned rebuild = rebuilds.begin();
  EXPECT_TRUE(rebuilds.current(rebuild));
  EXPECT_FALSE(rebuilds.end(rebuild)); // nothing came meanwhile: done

  // Idle: the first request starts a rebuild, a second before it begins does not.
  EXPECT_TRUE(rebuilds.request());
  EXPECT_FALSE(rebuilds.request());
  const unsigned next = rebuilds.begin();
  EXPECT_FALSE(rebuilds.request());
  EXPECT_TRUE(rebuilds.end(next));
}

TEST(BrowserProfile, EachSetOfArgumentsHasAFolderOfItsOwn) {
  auto console = make_browser_profile("com.tarnwell.corvane", {});
  auto test_program = make_browser_profile("com.tarnwell.corvane", {.fake_capture_devices = true});
  ASSERT_TRUE(console.ok() && test_program.ok());
  // The console's folder stays the identifier, where its persistent store has always been.
  EXPECT_EQ(console.value().folder_name, "com.tarnwell.corvane");
  EXPECT_EQ(console.value().browser_arguments, "--autoplay-policy=no-user-gesture-required");
  EXPECT_NE(test_program.value().browser_arguments.find("--use-fake-device-for-media-stream"),
            std::string::npos);
  EXPECT_NE(test_program.value().folder_name, console.value().folder_name);

  for (std::string_view bad : {"", ".", "..", "a/b", "a\\b", "c:", "a*", "a?", "a|b", "\"a\""})
    EXPECT_FALSE(make_browser_profile(bad, {}).ok()) << bad;
}

TEST(SiteManagedUpdates, OnlyTheManagedAllUsersInstallLeavesItsUpdatesToTheSite) {
  const std::wstring_view machine = L"C:\\Program Files\\MCPTT Corvane";
  const struct {
    std::wstring_view program_folder;
    MachineInstall machine;
    bool managed;
  } cases[] = {
      {L"C:\\Program Files\\MCPTT Corvane", {machine, true}, true},
      // The same folder as Windows sees it.
      {L"c:\\program files\\mcptt corvane\\", {machine, true}, true},
      {L"C:/Program Files/MCPTT Corvane", {machine, true}, true},
      // Installed for all users without the site's option: it updates itself.
      {L"C:\\Program Files\\MCPTT Corvane", {machine, false}, false},
      // A per-user install on a machine whose all-users install the site manages.
      {L"C:\\Users\\d\\AppData\\Local\\Programs\\MCPTT Corvane", {machine, true}, false},
      // A longer folder that merely starts with the managed one.
      {L"C:\\Program Files\\MCPTT Corvane 2", {machine, true}, false},
      // No all-users install, or a program that cannot find itself.
      {L"C:\\Program Files\\MCPTT Corvane", {L"", true}, false},
      {L"", {machine, true}, false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(site_manages_updates(row.program_folder, row.machine), row.managed)
        << std::string(row.program_folder.begin(), row.program_folder.end());
}

} // namespace
} // namespace corvane::platform::win32
