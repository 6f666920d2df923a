#pragma once
// What the WebView2 host does when one of the runtime's processes fails, kept free of Windows
// types so that it runs in the Linux unit tests too. The kinds are those of the SDK's
// COREWEBVIEW2_PROCESS_FAILED_KIND, with its numbers (the host checks them against the header).
#include <chrono>
#include <deque>
#include <optional>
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

// Which of the runtime's utility processes ended, from its description
// (ICoreWebView2ProcessFailedEventArgs2::get_ProcessDescription: "Audio Service", "Network
// Service", ...).
enum class UtilityService { audio, network, other };
UtilityService utility_service_from_description(std::string_view description);

enum class Recovery {
  none,         // the runtime recovers by itself, or the page is not affected
  reload,       // load the page again
  tell_page,    // a service the page uses came back: the page takes it again (no reload)
  new_web_view, // a new environment and web view in the same window
  give_up,      // too many recoveries in a short time: the fatal message
};

// Chooses the recovery for each failure and bounds them: at most `limit` reloads and new web
// views within `window`; the next one gives up, so that a page or runtime that keeps failing
// ends in a message instead of a loop. Telling the page costs nothing and is not counted.
class RecoveryPolicy {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr int limit = 3;
  static constexpr std::chrono::seconds window{60};
  // A page reported unresponsive may answer again (a long script, a busy machine): only reports
  // that go on for this long bring a new web view. A report further than `unresponsive_gap`
  // from the one before begins a new spell.
  static constexpr std::chrono::seconds unresponsive_patience{20};
  static constexpr std::chrono::seconds unresponsive_gap{30};

  // `description` is the ended process's description, for utility processes.
  Recovery on_failure(ProcessFailure failure, std::string_view description, Clock::time_point now);

private:
  Recovery counted(Recovery recovery, Clock::time_point now);

  std::deque<Clock::time_point> recent_; // when the recoveries within `window` began
  std::optional<Clock::time_point> unresponsive_since_;
  Clock::time_point last_unresponsive_{};
};

// Rebuild requests (a new web view after a failure) merged: one that comes while start-up or a
// rebuild is under way does not start a second one beside it; the work under way sees it after
// its next wait (a generation counter) and starts over once it is done.
class RebuildRequests {
public:
  // A rebuild is wanted. True when the caller starts one now; false when work is under way or
  // about to begin, which will see this request.
  bool request();
  // Start-up or a rebuild begins; returns the generation it serves.
  unsigned begin();
  // After every wait: whether the work begun for `served` is still the latest wanted.
  bool current(unsigned served) const { return served == generation_; }
  // The work ends; true when a request came meanwhile and a rebuild must follow.
  bool end(unsigned served);

private:
  unsigned generation_ = 0;
  bool busy_ = false;    // between begin and end
  bool started_ = false; // a rebuild was started (posted) and has not begun yet
};

} // namespace corvane::platform::win32
