// The pure pieces of the check: endpoint placeholders, platform keys, response headers and the
// publication date.
#include <gtest/gtest.h>

#include "update/endpoint_address.h"
#include "update/http_client.h"
#include "update/platform_facts.h"
#include "update/rfc3339.h"

namespace update = corvane::update;

TEST(EndpointAddress, FillsPlaceholdersInBothSpellings) {
  const update::EndpointFacts facts{"1.0.0-rc.1+build.7\x01\xC3\xA9", "windows", "x86_64", "nsis"};
  EXPECT_EQ(update::expand_endpoint(
                "https://h/u/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", facts),
            "https://h/u/windows/x86_64/1.0.0-rc.1%2Bbuild.7%01%C3%A9?k=nsis");
  EXPECT_EQ(update::expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
                                    "%7B%7Bbundle_type%7D%7D/{{target}}",
                                    facts),
            "https://h/windows-x86_64/nsis/windows");
  EXPECT_EQ(update::expand_endpoint("https://h/updates/latest.json", facts),
            "https://h/updates/latest.json");
  EXPECT_EQ(update::expand_endpoint("https://h/{{unknown}}/{target}", facts),
            "https://h/{{unknown}}/{target}");
}

TEST(PlatformKeys, KindFirstThenSystemAndProcessor) {
  EXPECT_EQ(update::platform_keys({"windows", "x86_64", "nsis"}),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(update::platform_keys({"linux", "x86_64", std::nullopt}),
            (std::vector<std::string>{"linux-x86_64"}));
  auto here = update::this_platform();
  ASSERT_TRUE(here);
  EXPECT_EQ(here->os, "linux");
  EXPECT_FALSE(here->installer_kind) << "Linux builds record no installer kind";
}

TEST(ResponseHead, ContentLengthAcceptsOnlyPlainDecimal) {
  static const struct {
    const char* value;
    std::optional<std::uint64_t> length;
  } cases[] = {
      {"0", 0},
      {"123", 123},
      {"+123", 123},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& row : cases)
    EXPECT_EQ(update::parse_content_length(row.value), row.length) << '"' << row.value << '"';
}

TEST(ResponseHead, ReasonPhraseIsStandardOrTheServersPrintableWords) {
  EXPECT_EQ(update::reason_phrase(404, "Nope"), "Not Found");
  EXPECT_EQ(update::reason_phrase(500, ""), "Internal Server Error");
  EXPECT_EQ(update::reason_phrase(599, "Odd\r\nX-Injected: 1"), "OddX-Injected: 1");
}

TEST(PublicationDate, Rfc3339DateTimeOnly) {
  static const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {"2026-12-16T10:44:00Z", true},
      {"2026-12-16t10:44:00z", true},
      {"2026-12-16T10:44:00.123456+01:00", true},
      {"2024-02-29T00:00:00-05:30", true},
      {"2016-12-31T23:59:60Z", true},
      {"2023-02-29T00:00:00Z", false},
      {"2026-13-01T00:00:00Z", false},
      {"2026-12-16T24:00:00Z", false},
      {"2026-12-16T10:44:00", false},
      {"2026-12-16 10:44:00Z", false},
      {"2026-12-16T10:44:00.Z", false},
      {"2026-12-16T10:44:00+0100", false},
      {"2026-12-16", false},
      {"yesterday", false},
      {"", false},
  };
  for (const auto& row : cases)
    EXPECT_EQ(update::is_rfc3339_date_time(row.text), row.valid) << row.text;
}
