#pragma once
// The updater: built afresh for every cycle of the update loop from the settings, it checks the
// endpoints for a newer version, downloads the package into memory, verifies its signature and
// hands it over to the installer.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/installer_launcher.h"
#include "update/http_client.h"
#include "update/installer_arguments.h"
#include "update/platform_facts.h"
#include "update/semver.h"
#include "update/updater_settings.h"

namespace corvane::update {

struct OfferedUpdate {
  SemVer version;
  std::string download_url;
  std::string signature; // base64 of the minisign signature file
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string manifest_json; // the whole manifest as received
};

// What the hand-over does once the installer is written; tests replace these.
struct InstallHooks {
  // Before the installer starts, and after it could not be started.
  std::function<void()> release_before_launch = [] {};
  std::function<void()> resume_after_failed_launch = [] {};
  std::function<Outcome(const platform::InstallerLaunch&)> launch = platform::launch_installer;
  std::function<void()> cleanup_before_exit = [] {};
  // Ends the process at once with exit code 0, without waiting for the installer.
  std::function<void()> end_process = default_end_process;

  static void default_end_process();
};

struct UpdaterContext {
  std::string product_name;      // "MCPTT Corvane", used in temporary names
  std::string running_version;   // the program's own version
  std::vector<std::string> args; // the process's arguments, without the program's path
  std::optional<PlatformFacts> platform = this_platform();
  std::filesystem::path temp_root; // empty: the system's temporary directory
  InstallHooks hooks;
};

// After every received piece: its length in bytes, and the total when the server announced it.
using ProgressCallback = std::function<void(std::size_t piece, std::optional<std::uint64_t> total)>;
using FinishedCallback = std::function<void()>;

class Updater {
public:
  // Fails when no endpoint is set, an endpoint is not https (unless plain http is allowed),
  // the system or processor is not supported, or the program cannot find itself.
  static Result<Updater> build(const UpdaterSettings& settings, UpdaterContext context);

  // No update (nothing newer, or a 204 answer), an offered update, or a failure.
  Result<std::optional<OfferedUpdate>> check() const;

  // The package in memory, returned only once its signature has verified.
  Result<std::vector<std::uint8_t>> download(const OfferedUpdate& update,
                                             const ProgressCallback& progress,
                                             const FinishedCallback& finished) const;

  // Writes and starts the installer of a verified package, then cleans up and ends the
  // process. Returns success only when `end_process` returns.
  Outcome install(const OfferedUpdate& update, std::span<const std::uint8_t> verified) const;

  Outcome download_and_install(const OfferedUpdate& update, const ProgressCallback& progress,
                               const FinishedCallback& finished) const;

  const std::vector<std::string>& platform_keys() const { return platform_keys_; }

private:
  Updater(UpdaterSettings settings, UpdaterContext context, SemVer running, InstallMode mode);

  UpdaterSettings settings_;
  UpdaterContext context_;
  SemVer running_;
  InstallMode mode_;
  std::vector<std::string> platform_keys_;
  HttpClient http_;
};

} // namespace corvane::update
