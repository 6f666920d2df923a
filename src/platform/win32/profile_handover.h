#pragma once
// Taking over the WebView2 profile from an earlier copy of the program. After a restart (an
// update, or the runtime's recovery), the new copy starts while the old one, or the browser
// processes it leaves behind, may still hold the profile folder; WebView2 then refuses a new
// environment with ERROR_BUSY or ERROR_INVALID_STATE. The new copy waits for the old process
// to end and tries the environment again for a while (startup_policy.h has the numbers).
#include <windows.h>

#include <chrono>
#include <functional>

#include "platform/win32/main_thread.h"

namespace corvane::platform::win32 {

enum class PreviousCopy {
  none,          // not started by an earlier copy of this program
  ended,         // it was, and that copy has ended
  still_running, // it was, and that copy outlived the wait
};

// Waits, with the main thread's loop running, until the copy that started this process has
// ended, at most `limit`. The earlier copy is found as this process's parent: a restart starts
// the new copy from the old one (restart_program). After an installer's update the parent is
// the installer, which itself waits for the old program's file to be free.
PreviousCopy wait_for_previous_copy(MainThread& loop, std::chrono::milliseconds limit);

// Calls `attempt` (one try at creating the environment, giving its HRESULT) until it gives a
// result other than the two that mean "the profile is still held", or until the retry time is
// up; pauses with the loop running in between. Returns the last result, or E_ABORT when the
// loop was told to end or, after a pause, `still_wanted` (if given) says that the work is no
// longer wanted (the window closed, a newer rebuild asked for, the profile let go for the
// installer): no further attempt then starts browser processes nobody needs.
HRESULT retry_while_profile_held(MainThread& loop, const std::function<HRESULT()>& attempt,
                                 const std::function<bool()>& still_wanted = {});

} // namespace corvane::platform::win32
