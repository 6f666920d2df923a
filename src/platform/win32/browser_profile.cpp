/*
 * Checks the identifier, then builds folder name and arguments side by side, so that the
 * fake-device option changes both or neither.
 */
#include "platform/win32/browser_profile.h"

namespace corvane::platform::win32 {

Result<BrowserProfile> make_browser_profile(std::string_view identifier,
                                            const BrowserOptions& options) {
  // An empty name or "." would mean the parent folder itself, and a separator would lead into
  // another one.
  if (identifier.empty() || identifier == "." || identifier == ".." ||
      identifier.find_first_of("\\/:*?\"<>|") != std::string_view::npos)
    return Error{"the identifier \"" + std::string(identifier) + "\" cannot name a folder"};
  BrowserProfile profile{std::string(identifier),
                         // The voice path plays without a click first.
                         "--autoplay-policy=no-user-gesture-required"};
  if (options.fake_capture_devices) {
    profile.folder_name += ".fake-devices";
    profile.browser_arguments += " --use-fake-device-for-media-stream";
  }
  return profile;
}

} // namespace corvane::platform::win32
