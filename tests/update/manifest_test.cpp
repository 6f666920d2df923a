/*
 * Checks how an update manifest is read and how a download entry is picked from it. Reading
 * accepts a flat form, with url and signature at the top level, and a static form with a platforms
 * object, and it validates the whole document. Choosing then works on a manifest that was read
 * successfully and tries the caller's platform keys in order, so a manifest can be valid and still
 * offer nothing for this platform.
 */
#include <gtest/gtest.h>

#include "update/manifest.h"

namespace update = corvane::update;

namespace {
// Order is preference: the more specific key comes first and the plain one is the fallback.
const std::vector<std::string> windows_keys{"windows-x86_64-nsis", "windows-x86_64"};
}

TEST(Manifest, ReadsOrRefusesEachForm) {
  // Once platforms is present the top-level url is not even validated, but every platform entry
  // is: a darwin entry without a signature makes the manifest invalid although the windows entry
  // is complete.
  static const struct {
    const char* name;
    const char* json;
    const char* version; // nullptr: the manifest is invalid
  } cases[] = {
      {"flat", R"({"version":"1.0.1","url":"https://h/p","signature":"s"})", "1.0.1"},
      {"leading v dropped", R"({"version":"vv2.0.0","url":"https://h/p","signature":"s"})",
       "2.0.0"},
      {"name instead of version", R"({"name":"v2.0.0","url":"https://h/p","signature":"s"})",
       "2.0.0"},
      {"version wins over name",
       R"({"version":"3.0.0","name":"2.0.0","url":"https://h/p","signature":"s"})", "3.0.0"},
      {"unknown fields ignored",
       R"({"version":"1.0.1","url":"https://h/p","signature":"s","x":[1]})", "1.0.1"},
      {"notes and date",
       R"({"version":"1.0.1","notes":"n","pub_date":"2026-01-02T03:04:05Z","url":"https://h/p","signature":"s"})",
       "1.0.1"},
      {"static form ignores top-level url",
       R"({"version":"1.0.1","url":"not a url","platforms":{"linux-x86_64":{"url":"https://h/l","signature":"s"}}})",
       "1.0.1"},
      {"no version", R"({"url":"https://h/p","signature":"s"})", nullptr},
      {"not semver", R"({"version":"1.0","url":"https://h/p","signature":"s"})", nullptr},
      {"version not a string", R"({"version":101,"url":"https://h/p","signature":"s"})", nullptr},
      {"bad pub_date",
       R"({"version":"1.0.1","pub_date":"16/12/2026","url":"https://h/p","signature":"s"})",
       nullptr},
      {"flat without signature", R"({"version":"1.0.1","url":"https://h/p"})", nullptr},
      {"flat without url", R"({"version":"1.0.1","signature":"s"})", nullptr},
      {"relative url", R"({"version":"1.0.1","url":"/updates/p.exe","signature":"s"})", nullptr},
      {"other platform without signature",
       R"({"version":"1.0.1","platforms":{"windows-x86_64":{"url":"https://h/w","signature":"s"},"darwin-aarch64":{"url":"https://h/d"}}})",
       nullptr},
      {"platform url not absolute",
       R"({"version":"1.0.1","platforms":{"windows-x86_64":{"url":"p.exe","signature":"s"}}})",
       nullptr},
      {"platforms not an object", R"({"version":"1.0.1","platforms":[]})", nullptr},
      {"not an object", R"(["1.0.1"])", nullptr},
      {"not JSON", R"({"version":"1.0.1",)", nullptr},
  };
  for (const auto& row : cases) {
    auto manifest = update::read_manifest(row.json);
    // EXPECT lets the remaining rows run after a mismatch. The error is read only when reading
    // failed.
    EXPECT_EQ(manifest.ok(), row.version != nullptr)
        << row.name << (manifest.ok() ? "" : ": " + manifest.error().message);
    // Both checks are needed: value() requires a success, and a null version cannot be compared as
    // a string.
    if (manifest.ok() && row.version) {
      EXPECT_EQ(manifest.value().version.canonical(), row.version) << row.name;
    }
  }
}

TEST(Manifest, PlatformEntryFollowsKeyOrder) {
  // The plain key is written first in the JSON, so getting the nsis entry shows that the order of
  // the caller's keys decides.
  auto both = update::read_manifest(
      R"({"version":"1.0.1","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"a"},
          "windows-x86_64-nsis":{"url":"https://h/nsis","signature":"b"}}})");
  ASSERT_TRUE(both.ok());
  auto entry = update::choose_platform_entry(both.value(), windows_keys);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry.value().url, "https://h/nsis");

  auto plain_only = update::read_manifest(
      R"({"version":"1.0.1","platforms":{"windows-x86_64":{"url":"https://h/plain","signature":"a"}}})");
  ASSERT_TRUE(plain_only.ok());
  EXPECT_EQ(update::choose_platform_entry(plain_only.value(), windows_keys).value().url,
            "https://h/plain");

  auto flat =
      update::read_manifest(R"({"version":"1.0.1","url":"https://h/flat","signature":"f"})");
  ASSERT_TRUE(flat.ok());
  // A flat manifest names no platform, so its single entry is returned even for a key it never
  // mentions.
  EXPECT_EQ(update::choose_platform_entry(flat.value(), {"linux-x86_64"}).value().signature, "f");

  auto foreign = update::read_manifest(
      R"({"version":"1.0.1","platforms":{"darwin-aarch64":{"url":"https://h/d","signature":"d"}}})");
  ASSERT_TRUE(foreign.ok());
  auto missing = update::choose_platform_entry(foreign.value(), windows_keys);
  ASSERT_FALSE(missing.ok());
  // The message lists the keys that were tried, in their order, which tells the reader what the
  // manifest would have needed.
  EXPECT_NE(missing.error().message.find("windows-x86_64-nsis, windows-x86_64"), std::string::npos);
}
