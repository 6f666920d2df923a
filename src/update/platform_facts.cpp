/*
 * Describes the platform the program was compiled for and derives the manifest keys from it;
 * preprocessor branches settle the facts at build time.
 */
#include "update/platform_facts.h"

namespace corvane::update {

std::optional<PlatformFacts> this_platform() {
  PlatformFacts facts;
#if defined(_WIN32)
  facts.os = "windows";
#elif defined(__linux__)
  facts.os = "linux";
#else
  return std::nullopt;
#endif
#if defined(__x86_64__) || defined(_M_X64)
  facts.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  facts.arch = "aarch64";
#else
  return std::nullopt;
#endif
#if defined(CORVANE_INSTALLER_KIND)
  facts.installer_kind = CORVANE_INSTALLER_KIND;
#endif
  return facts;
}

// The key with the installer kind goes first because `choose_platform_entry` takes the first
// match; "linux-x86_64" is an example of the general one.
std::vector<std::string> platform_keys(const PlatformFacts& facts) {
  std::vector<std::string> keys;
  std::string base = facts.os + "-" + facts.arch;
  if (facts.installer_kind) keys.push_back(base + "-" + *facts.installer_kind);
  keys.push_back(base);
  return keys;
}

} // namespace corvane::update
