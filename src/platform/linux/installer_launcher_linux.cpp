/*
 * Starts an installer as a separate child process without waiting for it, and finds the running
 * program's own file through the /proc link.
 */
#include "platform/installer_launcher.h"

#include <cerrno>
#include <cstring>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace corvane::platform {

Outcome launch_installer(const InstallerLaunch& launch) {
  if (launch.windows_installer_package)
    return fail("could not start the installer: Windows Installer packages need Windows");
  const std::string program = launch.installer.string();
  // The entries borrow the text of `program` and `launch`, so both must stay alive and unchanged
  // until posix_spawn returns.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : launch.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Its own session, so that the installer outlives this process and its terminal.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // The error number comes back as the return value, not through errno, hence strerror(error)
  // below.
  int error = posix_spawn(&child, program.c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0)
    return fail("could not start the installer: " + std::string(std::strerror(error)));
  return Done{};
}

std::optional<std::filesystem::path> current_executable_path() {
  std::error_code error;
  // With the error_code overload a failed read ends in nullopt instead of an exception.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

} // namespace corvane::platform
