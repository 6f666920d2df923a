#pragma once
// Semantic versions (semver.org 2.0.0) and the order the updater compares them in.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release; // dot-separated identifiers without the leading "-"; empty when none
  std::string build;       // dot-separated identifiers without the leading "+"; empty when none

  // MAJOR.MINOR.PATCH[-pre-release][+build], never a leading "v".
  std::string canonical() const;
};

// Strict: no leading "v", no leading zeros in numbers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// The order an update must beat. Numbers first; then a version without pre-release ranks
// above the same version with one (1.0.0 > 1.0.0-rc.1), and pre-releases compare by the
// semver 2.0.0 identifier rules (1.0.0-alpha < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0-beta.2
// < 1.0.0-beta.11 < 1.0.0-rc.1). Build metadata takes part last, as our own choice: none
// ranks below any (1.0.0 < 1.0.0+1), and build identifiers compare by the same identifier
// rules (1.0.0+2 < 1.0.0+10 < 1.0.0+a); numerically equal identifiers written differently
// ("01" and "1") fall back to their text so that only identical versions compare equal.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

} // namespace corvane::update
