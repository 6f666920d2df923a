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

namespace {

bool contains_folded(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t i = 0; i < word.size() && same; ++i) {
      const char c = text[at + i];
      same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == word[i];
    }
    if (same) return true;
  }
  return false;
}

} // namespace

UtilityService utility_service_from_description(std::string_view description) {
  if (contains_folded(description, "audio")) return UtilityService::audio;
  if (contains_folded(description, "network")) return UtilityService::network;
  return UtilityService::other;
}

Recovery RecoveryPolicy::on_failure(ProcessFailure failure, std::string_view description,
                                    Clock::time_point now) {
  switch (failure) {
  case ProcessFailure::browser_process_exited:
    // The web view is closed for good; only a new environment brings the console back.
    unresponsive_since_.reset();
    return counted(Recovery::new_web_view, now);
  case ProcessFailure::render_process_exited:
    // The runtime shows an error page in place of the console.
    unresponsive_since_.reset();
    return counted(Recovery::reload, now);
  case ProcessFailure::render_process_unresponsive:
    // Reported again and again while the page hangs. A reload needs the hung renderer to
    // answer, so a page that stays hung gets a new web view.
    if (!unresponsive_since_ || now - last_unresponsive_ > unresponsive_gap)
      unresponsive_since_ = now;
    last_unresponsive_ = now;
    if (now - *unresponsive_since_ < unresponsive_patience) return Recovery::none;
    unresponsive_since_.reset();
    return counted(Recovery::new_web_view, now);
  case ProcessFailure::utility_process_exited:
    // The runtime starts the service again by itself and the page, with a call on it, goes on;
    // but its microphone (audio service) or its connection (network service) does not come
    // back on its own: the page is told to take them again.
    return utility_service_from_description(description) == UtilityService::other
               ? Recovery::none
               : Recovery::tell_page;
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

Recovery RecoveryPolicy::counted(Recovery recovery, Clock::time_point now) {
  while (!recent_.empty() && now - recent_.front() >= window)
    recent_.pop_front();
  if (static_cast<int>(recent_.size()) >= limit) return Recovery::give_up;
  recent_.push_back(now);
  return recovery;
}

bool RebuildRequests::request() {
  ++generation_;
  if (busy_ || started_) return false;
  started_ = true;
  return true;
}

unsigned RebuildRequests::begin() {
  busy_ = true;
  started_ = false;
  return generation_;
}

bool RebuildRequests::end(unsigned served) {
  busy_ = false;
  if (served == generation_) return false;
  started_ = true; // the caller starts the rebuild that follows
  return true;
}

} // namespace corvane::platform::win32
