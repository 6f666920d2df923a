#pragma once
// The decisions of the WebView2 host's start-up, kept free of Windows types so that they run in
// the Linux unit tests too: what a step does after it has waited for the runtime, how often
// environment creation is tried again while an earlier copy still holds the profile, and which
// process is that earlier copy.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::platform::win32 {

// How a wait for the runtime ended (the main thread's message loop ran meanwhile).
enum class WaitEnd { done, quit, timed_out };

// What the step after a wait does.
enum class AfterWait {
  go_on,        // the answer is there and the window is still wanted
  stop_quietly, // the window was closed or the program is ending: nothing more to set up
  fail,         // the runtime did not answer in time: a start-up failure
};

// The user may close the window while start-up waits, and a close takes the web view with it;
// every step after a wait asks this first.
AfterWait after_wait(WaitEnd end, bool still_wanted);

// HRESULTs of environment creation while the browser processes of an earlier copy, using the
// same profile folder, are still ending: ERROR_BUSY and ERROR_INVALID_STATE as HRESULTs.
inline constexpr std::uint32_t profile_busy = 0x800700AA;
inline constexpr std::uint32_t profile_in_other_state = 0x8007139F;

// How long environment creation is tried again after those two results, counted from the first
// attempt.
inline constexpr std::chrono::milliseconds environment_retry_limit{10000};

// The pause before the next attempt after `result`, which came `elapsed` after the first
// attempt began; nothing when the result is final (success, another failure, or the limit
// reached). The pauses double from 250 ms up to 2 s (250, 500, 1000, 2000, 2000, ...) and the
// last is cut so that no attempt starts after the limit.
std::optional<std::chrono::milliseconds>
environment_retry_delay(std::uint32_t result, std::chrono::milliseconds elapsed, int attempts_made);

// How long a new copy waits for the copy that started it (a restart) to end.
inline constexpr std::chrono::milliseconds previous_copy_limit{10000};

// What the new copy knows about the process that started it.
struct ParentProcess {
  std::wstring_view image;  // its executable's full path
  std::int64_t created = 0; // its start time, in the system's file time units
};

// Whether the parent is an earlier copy of this very program, handing over to it: the same
// executable (paths compared without regard to case, as Windows does) that started before this
// process. A later start means the parent's process id was reused after it ended.
bool is_previous_copy(const ParentProcess& parent, std::wstring_view own_image,
                      std::int64_t own_created);

} // namespace corvane::platform::win32
