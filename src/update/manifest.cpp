/*
 * Turns the manifest's JSON text into a checked structure and picks one package entry from it.
 * Reading stops at the first fault and returns it as an error, so a manifest that comes back has a
 * parsed version and entries with an absolute address and a signature text. Both JSON forms go
 * through the same entry reader, and the form found decides whether the map or the flat entry is
 * filled. The choice then works on that structure alone, with the caller's keys in order of
 * preference.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "update/absolute_url.h"
#include "update/rfc3339.h"

namespace corvane::update {
namespace {

using nlohmann::json;

// A listed optional field: absent or null means not given; any other non-string is an error.
Result<std::optional<std::string>> optional_string(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("manifest field \"") + name + "\" is not a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<PlatformEntry> read_entry(const json& object, const std::string& where) {
  // Both fields are read before either is required, so a signature of the wrong type is reported
  // even when the address is absent. An empty signature string passes here, as only its presence
  // is checked.
  auto url = optional_string(object, "url");
  if (!url.ok()) return url.error();
  auto signature = optional_string(object, "signature");
  if (!signature.ok()) return signature.error();
  if (!url.value()) return fail("manifest " + where + " has no \"url\"");
  if (!signature.value()) return fail("manifest " + where + " has no \"signature\"");
  if (!is_absolute_url(*url.value()))
    return fail("manifest " + where + " \"url\" is not an absolute address");
  return PlatformEntry{*url.value(), *signature.value()};
}

} // namespace

Result<Manifest> read_manifest(std::string_view json_text) {
  // With exceptions off, a syntax error yields a discarded value, which has to be tested before
  // any other use.
  json document = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return fail("the update manifest is not valid JSON");
  if (!document.is_object()) return fail("the update manifest is not a JSON object");

  Manifest manifest;
  auto version = optional_string(document, "version");
  if (!version.ok()) return version.error();
  // "name" stands in only when "version" is absent or null; a "version" of another type has
  // already failed, and an empty one goes on to the version check.
  if (!version.value()) {
    version = optional_string(document, "name");
    if (!version.ok()) return version.error();
  }
  if (!version.value()) return fail("the update manifest has no \"version\"");
  std::string_view version_text = *version.value();
  // Every leading "v" is dropped, so "v1.4.0" is parsed as "1.4.0"; the error below still quotes
  // the text as served.
  while (!version_text.empty() && version_text.front() == 'v')
    version_text.remove_prefix(1);
  auto parsed = parse_semver(version_text);
  if (!parsed)
    return fail("manifest version \"" + *version.value() + "\" is not a semantic version");
  manifest.version = *parsed;

  auto notes = optional_string(document, "notes");
  if (!notes.ok()) return notes.error();
  manifest.notes = notes.value();
  auto pub_date = optional_string(document, "pub_date");
  if (!pub_date.ok()) return pub_date.error();
  if (pub_date.value() && !is_rfc3339_date_time(*pub_date.value()))
    return fail("manifest \"pub_date\" is not an RFC 3339 date and time");
  manifest.pub_date = pub_date.value();

  auto platforms = document.find("platforms");
  // Any object here selects the static form, even an empty one, and top-level "url" and
  // "signature" are then not read. With `{}` the manifest is valid but has no entry to choose.
  if (platforms != document.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return fail("manifest \"platforms\" is not an object");
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object()) return fail("manifest platform \"" + key + "\" is not an object");
      auto entry = read_entry(value, "platform \"" + key + "\"");
      if (!entry.ok()) return entry.error();
      manifest.platforms.emplace(key, std::move(entry).value());
    }
  } else {
    auto entry = read_entry(document, "(flat form)");
    if (!entry.ok()) return entry.error();
    manifest.flat = std::move(entry).value();
  }
  return manifest;
}

Result<PlatformEntry> choose_platform_entry(const Manifest& manifest,
                                            const std::vector<std::string>& keys) {
  if (manifest.flat) return *manifest.flat;
  // The order of the keys decides, not the order of the map: a more specific key must come before
  // a general one to win.
  for (const auto& key : keys)
    if (auto it = manifest.platforms.find(key); it != manifest.platforms.end()) return it->second;
  std::string tried;
  for (const auto& key : keys)
    tried += (tried.empty() ? "" : ", ") + key;
  return fail("the update manifest has no entry for this platform (" + tried + ")");
}

} // namespace corvane::update
