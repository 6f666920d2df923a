#pragma once
// The WebView2 profile folder and the browser arguments, made together from one set of options:
// the runtime refuses (0x8007139F) to start a second environment on a folder whose browser
// process runs with other arguments, so every set of arguments has a folder of its own.
// Free of Windows types, so that it runs in the Linux unit tests too.
#include <string>
#include <string_view>

#include "common/result.h"

namespace corvane::platform::win32 {

struct BrowserOptions {
  // Test programs: Chromium's fake microphone and camera instead of the machine's devices.
  bool fake_capture_devices = false;
};

struct BrowserProfile {
  // The folder under the user's local application data: the identifier for the console a
  // dispatcher runs, so that its persistent store survives restarts and updates.
  std::string folder_name;
  std::string browser_arguments;
};

// Fails when the identifier cannot name a folder.
Result<BrowserProfile> make_browser_profile(std::string_view identifier,
                                            const BrowserOptions& options);

} // namespace corvane::platform::win32
