#pragma once
// What the WebView2 host does when one of the runtime's processes fails, kept free of Windows
// types so that it runs in the Linux unit tests too. The kinds are those of the SDK's
// COREWEBVIEW2_PROCESS_FAILED_KIND, with its numbers (the host checks them against the header).
#include <chrono>
#include <deque>
#include <string_view>

namespace corvane::platform::win32 {

enum class ProcessFailure {
  browser_process_exited = 0,
  render_process_exited = 1,
  render_process_unresponsive = 2,
  frame_render_process_exited = 3,
  utility_process_exited = 4,
  sandbox_helper_process_exited = 5,
  gpu_process_exited = 6,
  ppapi_plugin_process_exited = 7,
  ppapi_broker_process_exited = 8,
  unknown_process_exited = 9,
};

// The failure for a kind number from the runtime; a number this build does not know (a newer
// runtime's) counts as some other process having ended.
ProcessFailure process_failure_from_kind(int kind);

// A text for the fatal message: "the WebView2 browser process ended".
std::string_view describe(ProcessFailure failure);

enum class Recovery {
  none,               // the runtime recovers by itself, or the page is not affected
  reload,             // load the page again
  reload_after_grace, // look again after a grace period; reload if still unresponsive
  new_web_view,       // the browser process is gone: a new environment and web view
  give_up,            // too many recoveries in a short time: the fatal message
};

// Chooses the recovery for each failure and bounds them: at most `limit` reloads and new web
// views within `window`; the next one gives up, so that a page or runtime that keeps failing
// ends in a message instead of a loop.
class RecoveryPolicy {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int limit = 3;
  static constexpr std::chrono::seconds window{60};
  // How long an unresponsive page gets to answer again before it is reloaded.
  static constexpr std::chrono::seconds grace{5};

  Recovery on_failure(ProcessFailure failure, Clock::time_point now);
  // When the grace period after an unresponsive report has passed: `answered` tells whether
  // the page has answered since.
  Recovery on_grace_over(bool answered, Clock::time_point now);

private:
  Recovery counted(Recovery recovery, Clock::time_point now);

  std::deque<Clock::time_point> recent_; // when the recoveries within `window` began
  bool grace_running_ = false;
};

} // namespace corvane::platform::win32
