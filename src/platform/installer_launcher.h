#pragma once
// Platform seam of the updater: starting a verified installer, and finding the program itself.
// linux/installer_launcher_linux.cpp and win32/installer_launcher_win32.cpp implement it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace corvane::platform {

struct InstallerLaunch {
  std::filesystem::path
      installer; // the written installer (executable or Windows Installer package)
  bool windows_installer_package = false; // opened through msiexec, not run itself
  std::vector<std::string> arguments;     // one by one, for systems that pass an argument vector
  std::string parameter_text;             // the same as one Windows command-line text
};

// Starts the installer without waiting for it. Fails with the system's report when it could
// not be started; the caller then keeps running.
Outcome launch_installer(const InstallerLaunch& launch);

// The running program's own file, or nothing when the system cannot tell.
std::optional<std::filesystem::path> current_executable_path();

} // namespace corvane::platform
