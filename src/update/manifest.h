#pragma once
// The update manifest served at the endpoint, and the choice of this platform's entry.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "update/semver.h"

namespace corvane::update {

struct PlatformEntry {
  std::string url;       // absolute address of the package
  std::string signature; // base64 of the minisign signature file
};

struct Manifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date; // RFC 3339, checked
  // Static form: one entry per platform key. Flat form: `platforms` is empty and `flat` serves
  // every platform.
  std::map<std::string, PlatformEntry> platforms;
  std::optional<PlatformEntry> flat;
};

// Reads a manifest from its JSON text. Any malformed part, even an entry for another
// platform, makes the whole manifest invalid.
Result<Manifest> read_manifest(std::string_view json_text);

// The flat entry, or the first of `keys` present in the static form.
Result<PlatformEntry> choose_platform_entry(const Manifest& manifest,
                                            const std::vector<std::string>& keys);

} // namespace corvane::update
