#pragma once
// What the updater knows about the build it runs in: the names used in the platform keys of
// the manifest and in the endpoint placeholders.
#include <optional>
#include <string>
#include <vector>

namespace corvane::update {

struct PlatformFacts {
  std::string os;   // "windows", "linux"
  std::string arch; // "x86_64", "aarch64", ...
  // How this build was packaged ("nsis", "msi", ...), recorded at packaging time through the
  // CORVANE_INSTALLER_KIND compile definition. Linux builds record none.
  std::optional<std::string> installer_kind;
};

// The facts of this build, or nothing when the system or processor is not supported.
std::optional<PlatformFacts> this_platform();

// Manifest keys tried in order: "<os>-<arch>-<kind>" (only when a kind is recorded), then
// "<os>-<arch>". Example: windows-x86_64-nsis, windows-x86_64.
std::vector<std::string> platform_keys(const PlatformFacts& facts);

} // namespace corvane::update
