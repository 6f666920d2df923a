#include "platform/win32/process_failure_policy.h"

namespace corvane::platform::win32 {

ProcessFailure process_failure_from_kind(int kind) {
  if (kind < 0 || kind > static_cast<int>(ProcessFailure::unknown_process_exited))
    return ProcessFailure::unknown_process_exited;
  return static_cast<ProcessFailure>(kind);
}

std::string_view describe(ProcessFailure failure) {
  switch (failure) {
  case ProcessFailure::browser_process_exited:
    return "the WebView2 browser process ended";
  case ProcessFailure::render_process_exited:
    return "the page's process ended";
  case ProcessFailure::render_process_unresponsive:
    return "the page stopped responding";
  case ProcessFailure::frame_render_process_exited:
    return "a frame's process ended";
  case ProcessFailure::utility_process_exited:
    return "a WebView2 utility process (audio, network) ended";
  case ProcessFailure::sandbox_helper_process_exited:
    return "the WebView2 sandbox helper ended";
  case ProcessFailure::gpu_process_exited:
    return "the WebView2 GPU process ended";
  case ProcessFailure::ppapi_plugin_process_exited:
  case ProcessFailure::ppapi_broker_process_exited:
    return "a WebView2 plug-in process ended";
  case ProcessFailure::unknown_process_exited:
    return "a WebView2 process ended";
  }
  return "a WebView2 process ended";
}

Recovery RecoveryPolicy::on_failure(ProcessFailure failure, Clock::time_point now) {
  switch (failure) {
  case ProcessFailure::browser_process_exited:
    // The web view is closed for good; only a new environment brings the console back.
    grace_running_ = false;
    return counted(Recovery::new_web_view, now);
  case ProcessFailure::render_process_exited:
    // The runtime shows an error page in place of the console.
    grace_running_ = false;
    return counted(Recovery::reload, now);
  case ProcessFailure::render_process_unresponsive:
    // Reported again and again while the page hangs: one grace period at a time.
    if (grace_running_) return Recovery::none;
    grace_running_ = true;
    return Recovery::reload_after_grace;
  case ProcessFailure::utility_process_exited:
    // The audio service among them: the runtime starts it again, but the page's microphone
    // and output streams do not come back on their own. A reload signs in again with the
    // session store and takes the microphone afresh.
    return counted(Recovery::reload, now);
  case ProcessFailure::frame_render_process_exited: // the pages have no frames
  case ProcessFailure::sandbox_helper_process_exited:
  case ProcessFailure::gpu_process_exited: // started again by the runtime; the page goes on
  case ProcessFailure::ppapi_plugin_process_exited: // no plug-ins here
  case ProcessFailure::ppapi_broker_process_exited:
  case ProcessFailure::unknown_process_exited:
    return Recovery::none;
  }
  return Recovery::none;
}

Recovery RecoveryPolicy::on_grace_over(bool answered, Clock::time_point now) {
  if (!grace_running_) return Recovery::none; // overtaken by a reload or a new web view
  grace_running_ = false;
  if (answered) return Recovery::none;
  return counted(Recovery::reload, now);
}

Recovery RecoveryPolicy::counted(Recovery recovery, Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window)
    recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= limit) return Recovery::give_up;
  recent_.push_back(now);
  return recovery;
}

} // namespace corvane::platform::win32
