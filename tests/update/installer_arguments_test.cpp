/*
 * Checks the command lines built for two kinds of Windows installer, an executable and a Windows
 * Installer package. Some tests compare the exact text and the argument list, while the round-trip
 * tests undo the quoting with a small reference parser and expect the program's arguments back
 * unchanged. For a package the undoing has two stages in a fixed order: first the property value,
 * then the command line held inside it.
 */
#include <gtest/gtest.h>

#include "update/installer_arguments.h"

namespace update = corvane::update;
using Args = std::vector<std::string>;

namespace {

// How a Windows program splits its command line (the C runtime's rules, as documented for
// CommandLineToArgvW): the reference the quoting must round-trip through.
Args split_windows_command_line(std::string_view line) {
  Args args;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
      ++i;
    // Trailing blanks must not produce an extra empty argument.
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes, so an unclosed quote runs to the end of the
    // line.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\')
        ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Backslashes are halved only in front of a quote, and an odd one makes that quote
        // literal: five backslashes and a quote give two backslashes and a quote character.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // Inside quotes, a doubled quote gives one quote character and the quoted state stays
          // on.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // The run of backslashes may have ended at an unquoted blank or at the end of the line, so
        // both are tested again before a character is taken.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    // Pushed even when empty, because a bare pair of quotes stands for an empty argument.
    args.push_back(arg);
  }
  return args;
}

// Windows Installer reads a quoted property value with "" standing for one quote.
std::string read_property_value(std::string_view quoted) {
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"') << quoted;
  std::string value;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    value += quoted[i];
    // Skips the second quote of a pair, so ""a b"" c reads as "a b" c.
    if (quoted[i] == '"') ++i;
  }
  return value;
}

// Each entry strains one quoting rule: the empty argument needs quotes to exist at all, and the
// backslash ending "C:\my dir\" must be doubled or it would escape the closing quote.
const Args awkward_args{"plain",    "with space", "say \"hi\"",   "", "C:\\dir\\", "C:\\my dir\\",
                        "a\\\\\"b", "tab\there",  "--opt=\"x y\""};

} // namespace

TEST(InstallerArguments, ExecutableInstallerLines) {
  const Args program{"--server", "my host"};
  const Args extra{"/D=C:\\Corvane"};
  EXPECT_EQ(update::executable_installer_command(update::InstallMode::passive, program, extra)
                .parameter_text,
            "/P /R /UPDATE /ARGS --server \"my host\" /D=C:\\Corvane");
  EXPECT_EQ(
      update::executable_installer_command(update::InstallMode::quiet, program, {}).parameter_text,
      "/S /R /UPDATE /ARGS --server \"my host\"");
  // With basic_ui no mode switch is added, and /ARGS stays even when no program arguments follow.
  auto basic = update::executable_installer_command(update::InstallMode::basic_ui, {}, {});
  EXPECT_EQ(basic.parameter_text, "/UPDATE /ARGS");
  EXPECT_EQ(basic.arguments, (Args{"/UPDATE", "/ARGS"}));
}

TEST(InstallerArguments, WindowsInstallerPackageLines) {
  const std::string package =
      "C:\\Temp\\MCPTT Corvane-1.0.1-updater-ab\\MCPTT Corvane-1.0.1-installer.msi";
  static const struct {
    update::InstallMode mode;
    const char* flag;
  } modes[] = {{update::InstallMode::passive, "/passive"},
               {update::InstallMode::quiet, "/quiet"},
               {update::InstallMode::basic_ui, "/qb+"}};
  for (const auto& row : modes) {
    auto command =
        update::installer_package_command(row.mode, package, Args{"a b", "c"}, Args{"X=1"});
    // Quoting happens twice here: a b becomes "a b" for the new program, then its quotes are
    // doubled inside the quoted property value.
    EXPECT_EQ(command.parameter_text, "/i \"" + package + "\" " + row.flag +
                                          " /promptrestart X=1 AUTOLAUNCHAPP=True "
                                          "LAUNCHAPPARGS=\"\"\"a b\"\" c\"")
        << row.flag;
    EXPECT_EQ(command.arguments, (Args{"/i", package, row.flag, "/promptrestart", "X=1",
                                       "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"a b\" c"}));
  }
  EXPECT_EQ(update::installer_package_command(update::InstallMode::passive, package, {}, {})
                .parameter_text,
            "/i \"" + package + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST(InstallerArguments, ProgramArgumentsSurviveTheInstallerCommandLine) {
  auto command =
      update::executable_installer_command(update::InstallMode::passive, awkward_args, {});
  Args expected{"/P", "/R", "/UPDATE", "/ARGS"};
  expected.insert(expected.end(), awkward_args.begin(), awkward_args.end());
  EXPECT_EQ(split_windows_command_line(command.parameter_text), expected);
  EXPECT_EQ(command.arguments, expected);
}

TEST(InstallerArguments, ProgramArgumentsSurviveThePropertyValue) {
  auto command = update::installer_package_command(update::InstallMode::passive, "C:\\t\\p.msi",
                                                   awkward_args, {});
  const std::string marker = "LAUNCHAPPARGS=";
  auto at = command.parameter_text.find(marker);
  // Must stop here on a miss: npos plus the 14 characters of the marker would wrap round to 13 and
  // read from the wrong place.
  ASSERT_NE(at, std::string::npos);
  // msiexec reads the property, then the new program splits its command line.
  std::string value =
      read_property_value(std::string_view(command.parameter_text).substr(at + marker.size()));
  // The property comes last in the text, so the remainder after the marker is its whole value.
  EXPECT_EQ(split_windows_command_line(value), awkward_args);
}

TEST(InstallerArguments, InstallModeNames) {
  EXPECT_EQ(update::parse_install_mode(""), update::InstallMode::passive);
  EXPECT_EQ(update::parse_install_mode("passive"), update::InstallMode::passive);
  EXPECT_EQ(update::parse_install_mode("quiet"), update::InstallMode::quiet);
  EXPECT_EQ(update::parse_install_mode("basicUi"), update::InstallMode::basic_ui);
  // Names are case-sensitive, and an unknown one gives no mode instead of the default that an
  // empty name gets.
  EXPECT_FALSE(update::parse_install_mode("basicui"));
}
