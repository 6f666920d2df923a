#pragma once
// The installer's command line: what it is told about the mode, the update and the arguments
// that the new version must start with.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::update {

enum class InstallMode { passive, quiet, basic_ui };

// "passive", "quiet" or "basicUi"; an absent setting means passive.
std::optional<InstallMode> parse_install_mode(std::string_view text);

struct InstallerCommand {
  // The arguments one by one, as the installer sees them once its command line is split.
  std::vector<std::string> arguments;
  // The same arguments as one Windows command-line text, joined by single blanks.
  std::string parameter_text;
};

// Mode arguments ("/P" "/R", "/S" "/R" or none), "/UPDATE", "/ARGS", the program's own
// arguments, then the extra installer arguments (configured text, passed as written).
InstallerCommand executable_installer_command(InstallMode mode,
                                              std::span<const std::string> program_args,
                                              std::span<const std::string> extra_args);

// "/i" <package>, the mode argument, "/promptrestart", the extra arguments,
// "AUTOLAUNCHAPP=True" and LAUNCHAPPARGS="<the program's own arguments>".
InstallerCommand installer_package_command(InstallMode mode, std::string_view package_path,
                                           std::span<const std::string> program_args,
                                           std::span<const std::string> extra_args);

// One argument inside a quoted installer property value: first quoted for the new program's
// command line, then every quote doubled, as Windows Installer reads `""` inside a quoted
// value as one `"`. `a b` -> `""a b""`.
std::string escape_installer_property_value(std::string_view argument);

} // namespace corvane::update
