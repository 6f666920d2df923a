// The Windows pieces of the updater under Wine: platform facts, the program's own path, and the
// hand-over starting an installer (in a directory whose name holds blanks) through the shell's
// "open" with arguments that must arrive intact. Prints "ok" and exits 0 when all hold.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/installer_launcher.h"
#include "update/installer_arguments.h"
#include "update/platform_facts.h"

namespace update = corvane::update;
namespace fs = std::filesystem;

namespace {

int failures = 0;

// Counts a failure and carries on, so one run reports each check that fails; the count decides the
// exit code.
void expect(bool condition, const std::string& what) {
  if (!condition) {
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) return std::printf("usage: handover_probe <recording installer.exe>\n"), 2;

  auto facts = update::this_platform();
  expect(facts && facts->os == "windows" && facts->arch == "x86_64", "platform facts");
  // The order matters: the key with the installer kind comes before the general one.
  expect(facts && update::platform_keys(*facts) ==
                      std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"},
         "platform keys with the recorded kind");
  auto self = corvane::platform::current_executable_path();
  expect(self && self->filename() == "handover_probe.exe", "the program's own path");

  const fs::path directory = fs::temp_directory_path() / "MCPTT Corvane-1.0.1-updater-wine";
  fs::create_directories(directory);
  const fs::path installer = directory / "MCPTT Corvane-1.0.1-installer.exe";
  fs::copy_file(argv[1], installer, fs::copy_options::overwrite_existing);
  const fs::path record = directory / "record.txt";
  // The wait below takes the existence of this file as the sign that the installer ran, so a
  // record left by an earlier run would be read as this one's.
  fs::remove(record);
  // Must be set before the launch, because the recording installer finds its output path in the
  // environment.
  SetEnvironmentVariableW(L"CORVANE_TEST_INSTALLER_RECORD", record.wstring().c_str());

  // These are the hard cases for Windows quoting: blanks, inner quotes, an empty argument, and a
  // trailing backslash that could escape a closing quote.
  const std::vector<std::string> program_args{"plain", "two words",    "say \"hi\"",
                                              "",      "C:\\my dir\\", "tail\\"};
  auto command =
      update::executable_installer_command(update::InstallMode::passive, program_args, {});
  corvane::platform::InstallerLaunch launch{installer, false, command.arguments,
                                            command.parameter_text};
  auto started = corvane::platform::launch_installer(launch);
  expect(started.ok(), "the installer starts");
  // Waits at most 100 times 100 ms, about 10 seconds. The recorder writes a temporary file and
  // renames it, so the record is complete once it appears.
  for (int i = 0; i < 100 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::ifstream in(record, std::ios::binary);
  std::vector<std::string> received;
  // One argument per line; the empty argument arrives as an empty line, which getline keeps.
  for (std::string line; std::getline(in, line);)
    received.push_back(line);
  expect(received == command.arguments, "the installer received every argument intact");

  corvane::platform::InstallerLaunch missing{directory / "absent.exe", false, {}, ""};
  auto refused = corvane::platform::launch_installer(missing);
  expect(!refused.ok() && refused.error().message.starts_with("could not start the installer: "),
         "a missing installer is reported");

  // Windows does not delete a file this stream still holds open, so it is closed before the
  // directory is removed.
  in.close();
  fs::remove_all(directory);
  std::printf(failures ? "%d failed\n" : "ok\n", failures);
  return failures ? 1 : 0;
}
