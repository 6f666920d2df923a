#pragma once
// From a verified package to an installer ready to start: the package kind, the update
// directory, the written installer and its command line. Starting it is the launcher's job.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/installer_launcher.h"
#include "update/installer_arguments.h"

namespace corvane::update {

struct HandOverPlan {
  std::string product_name; // "MCPTT Corvane"
  std::string version;      // the offered version, canonical
  // "windows": MZ and MSI packages, or a ZIP holding a ".exe"/".msi". "linux": an ELF
  // package, or a ZIP holding exactly one ELF file, whatever its name.
  std::string os;
  InstallMode mode = InstallMode::passive;
  std::vector<std::string> program_args; // the process's arguments, without its path
  std::vector<std::string> extra_args;   // the configured extra installer arguments
  std::filesystem::path temp_root;       // the system's temporary directory
};

struct PreparedInstaller {
  std::filesystem::path directory; // the new update directory holding the installer
  platform::InstallerLaunch launch;
};

// Writes the installer of a verified package into a new update directory. On failure nothing
// is left behind.
Result<PreparedInstaller> prepare_installer(std::span<const std::uint8_t> package,
                                            const HandOverPlan& plan);

} // namespace corvane::update
