/*
 * Builds an installer's command line in two parallel forms: a list of separate arguments and one
 * joined text. A mode, which may come from the text of a setting, is turned into switches by one
 * of two builders, for an executable installer or for an installer package. Both builders fill the
 * list and the text in the same order, so a change to one form needs the matching change in the
 * other. The program's arguments are quoted for the text but stay plain in the executable
 * installer's list.
 */
#include "update/installer_arguments.h"

#include "common/command_line.h"

namespace corvane::update {
namespace {

std::vector<std::string> mode_arguments_for_executable(InstallMode mode) {
  switch (mode) {
  case InstallMode::passive:
    return {"/P", "/R"};
  case InstallMode::quiet:
    return {"/S", "/R"};
  case InstallMode::basic_ui:
    return {};
  }
  return {};
}

std::string mode_argument_for_package(InstallMode mode) {
  switch (mode) {
  case InstallMode::passive:
    return "/passive";
  case InstallMode::quiet:
    return "/quiet";
  case InstallMode::basic_ui:
    return "/qb+";
  }
  // Reached only for a value outside the enum, which is then treated as passive.
  return "/passive";
}

void append(std::string& text, std::string_view piece) {
  if (!text.empty()) text += ' ';
  text += piece;
}

} // namespace

// Matching is exact and case-sensitive: "Quiet" gives no value instead of falling back to passive.
std::optional<InstallMode> parse_install_mode(std::string_view text) {
  if (text.empty() || text == "passive") return InstallMode::passive;
  if (text == "quiet") return InstallMode::quiet;
  if (text == "basicUi") return InstallMode::basic_ui;
  return std::nullopt;
}

std::string escape_installer_property_value(std::string_view argument) {
  std::string escaped;
  // The quotes added around the argument are doubled too: `a b` first becomes `"a b"`, then `""a
  // b""`.
  for (char c : quote_command_line_argument(argument)) {
    escaped += c;
    if (c == '"') escaped += '"';
  }
  return escaped;
}

InstallerCommand executable_installer_command(InstallMode mode,
                                              std::span<const std::string> program_args,
                                              std::span<const std::string> extra_args) {
  InstallerCommand command;
  command.arguments = mode_arguments_for_executable(mode);
  command.arguments.push_back("/UPDATE");
  command.arguments.push_back("/ARGS");
  // This loop must run before the program's arguments join the list: the switches enter the text
  // as they are, while those arguments need quoting.
  for (const auto& argument : command.arguments)
    append(command.parameter_text, argument);
  for (const auto& argument : program_args) {
    command.arguments.push_back(argument);
    append(command.parameter_text, quote_command_line_argument(argument));
  }
  for (const auto& argument : extra_args) {
    command.arguments.push_back(argument);
    append(command.parameter_text, argument);
  }
  return command;
}

InstallerCommand installer_package_command(InstallMode mode, std::string_view package_path,
                                           std::span<const std::string> program_args,
                                           std::span<const std::string> extra_args) {
  InstallerCommand command;
  command.arguments = {"/i", std::string(package_path), mode_argument_for_package(mode),
                       "/promptrestart"};
  // The product name holds a blank, so the package path is always quoted.
  command.parameter_text = "/i " + quote_command_line_argument(package_path) + " " +
                           command.arguments[2] + " /promptrestart";
  for (const auto& argument : extra_args) {
    command.arguments.push_back(argument);
    append(command.parameter_text, argument);
  }
  command.arguments.push_back("AUTOLAUNCHAPP=True");
  append(command.parameter_text, "AUTOLAUNCHAPP=True");
  std::string launch_args, launch_args_escaped;
  // The list takes the value as it reads once the doubling is undone; the text takes the doubled
  // form, because there the value stands inside quotes.
  for (const auto& argument : program_args) {
    append(launch_args, quote_command_line_argument(argument));
    append(launch_args_escaped, escape_installer_property_value(argument));
  }
  command.arguments.push_back("LAUNCHAPPARGS=" + launch_args);
  // The outer quotes are written even without program arguments, which gives `LAUNCHAPPARGS=""`.
  append(command.parameter_text, "LAUNCHAPPARGS=\"" + launch_args_escaped + "\"");
  return command;
}

} // namespace corvane::update
