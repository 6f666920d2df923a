/*
 * Pure decisions for start-up: each function works from its arguments alone, with no clock, wait
 * or system call, so the caller measures the time, does the waiting and passes in the result.
 */
#include "platform/win32/startup_policy.h"

#include <algorithm>

namespace corvane::platform::win32 {

AfterWait after_wait(WaitEnd end, bool still_wanted) {
  // Tested before the wait's end: a closed window wins even over an answer that arrived or a
  // timeout.
  if (!still_wanted) return AfterWait::stop_quietly;
  switch (end) {
  case WaitEnd::done:
    return AfterWait::go_on;
  case WaitEnd::quit:
    return AfterWait::stop_quietly;
  case WaitEnd::timed_out:
    return AfterWait::fail;
  }
  return AfterWait::fail;
}

std::optional<std::chrono::milliseconds> environment_retry_delay(std::uint32_t result,
                                                                 std::chrono::milliseconds elapsed,
                                                                 int attempts_made) {
  using std::chrono::milliseconds;
  if (result != profile_busy && result != profile_in_other_state) return std::nullopt;
  if (elapsed >= environment_retry_limit) return std::nullopt;
  constexpr milliseconds first{250};
  constexpr milliseconds longest{2000};
  // After the third attempt the loop doubles twice, 250 to 1000; with 9500 ms elapsed the cut
  // below leaves 500.
  milliseconds pause = first;
  for (int i = 1; i < attempts_made && pause < longest; ++i)
    pause *= 2;
  return std::min({pause, longest, environment_retry_limit - elapsed});
}

namespace {

// Only a to z are folded; other letters must match exactly.
wchar_t fold(wchar_t c) {
  return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

} // namespace

bool is_previous_copy(const ParentProcess& parent, std::wstring_view own_image,
                      std::int64_t own_created) {
  // The equal lengths also keep std::equal inside own_image, which it reads without an end of its
  // own.
  if (parent.image.empty() || parent.image.size() != own_image.size()) return false;
  if (!std::equal(parent.image.begin(), parent.image.end(), own_image.begin(),
                  [](wchar_t a, wchar_t b) { return fold(a) == fold(b); }))
    return false;
  return parent.created < own_created;
}

} // namespace corvane::platform::win32
