// The pure pieces of the check: endpoint placeholders, platform keys, response headers, the
// publication date and the manifest's absolute addresses.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "update/absolute_url.h"
#include "update/endpoint_address.h"
#include "update/http_client.h"
#include "update/platform_facts.h"
#include "update/rfc3339.h"

namespace update = corvane::update;

TEST(EndpointAddress, FillsPlaceholdersInBothSpellings) {
  // The version mixes characters that may stay in an address with ones that may not: a plus sign,
  // a control byte and a two-byte UTF-8 letter. Each byte is escaped by itself, which gives `%2B`,
  // `%01` and `%C3%A9`, while digits, dots and hyphens stay.
  const update::EndpointFacts facts{"1.0.0-rc.1+build.7\x01\xC3\xA9", "windows", "x86_64", "nsis"};
  EXPECT_EQ(update::expand_endpoint(
                "https://h/u/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", facts),
            "https://h/u/windows/x86_64/1.0.0-rc.1%2Bbuild.7%01%C3%A9?k=nsis");
  // An address may already have its braces percent-encoded, and both spellings must work, even
  // side by side in one address.
  EXPECT_EQ(update::expand_endpoint("https://h/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D/"
                                    "%7B%7Bbundle_type%7D%7D/{{target}}",
                                    facts),
            "https://h/windows-x86_64/nsis/windows");
  EXPECT_EQ(update::expand_endpoint("https://h/updates/latest.json", facts),
            "https://h/updates/latest.json");
  // A name that is not known and a word in single braces are left exactly as written, without an
  // error.
  EXPECT_EQ(update::expand_endpoint("https://h/{{unknown}}/{target}", facts),
            "https://h/{{unknown}}/{target}");
}

TEST(PlatformKeys, KindFirstThenSystemAndProcessor) {
  // The order is the order of preference: the entry for the exact installer kind comes before the
  // general one. Without a kind there is just the general key.
  EXPECT_EQ(update::platform_keys({"windows", "x86_64", "nsis"}),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(update::platform_keys({"linux", "x86_64", std::nullopt}),
            (std::vector<std::string>{"linux-x86_64"}));
  auto here = update::this_platform();
  ASSERT_TRUE(here);
  // Ties this test to a Linux build.
  EXPECT_EQ(here->os, "linux");
  EXPECT_FALSE(here->installer_kind) << "Linux builds record no installer kind";
}

TEST(ResponseHead, ContentLengthAcceptsOnlyPlainDecimal) {
  // One leading plus is accepted, a second is not. The largest 64-bit value, 18446744073709551615,
  // must come through whole, and one more must give no length instead of wrapping round to 0.
  // Trailing characters and inner spaces void the whole value, so `12a` is not read as 12.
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
  // For a status with a standard phrase the server's own words are ignored, and an empty phrase is
  // filled in.
  EXPECT_EQ(update::reason_phrase(404, "Nope"), "Not Found");
  EXPECT_EQ(update::reason_phrase(500, ""), "Internal Server Error");
  // 599 has no standard phrase, so the server's words are used, but without the carriage return
  // and line feed: the result has to stay on one line.
  EXPECT_EQ(update::reason_phrase(599, "Odd\r\nX-Injected: 1"), "OddX-Injected: 1");
}

TEST(PublicationDate, Rfc3339DateTimeOnly) {
  // The pairs sit close to the edges of the format. 29 February is valid in 2024 but not in 2023,
  // and second 60 is allowed for a leap second. A fraction needs at least one digit after the dot,
  // an offset needs its colon, and a time without any offset is refused. Lower-case t and z are
  // fine, but a space in place of the T is not.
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

// The address rule runs on Windows too, where there is no libcurl: on Linux it must give the
// same verdict as libcurl's own parser (which the Linux build used before), except where libcurl
// repairs an address that the standard rejects.
TEST(AbsoluteUrl, AgreesWithLibcurl) {
  struct Case {
    const char* text;
    bool absolute;
    // Unset in most rows, where libcurl and the rule agree. It is set only where libcurl accepts
    // an address that the rule must refuse.
    bool libcurl_repairs = false; // libcurl accepts it all the same
  };
  // An empty port after the colon is allowed, but 99999 is above the highest port, 65535. An
  // unknown scheme is fine as long as it is well formed, because the rule judges the form of the
  // address and not whether it can be fetched.
  const Case cases[] = {
      {"https://h/p", true},
      {"https://updates.example.net/MCPTT%20Corvane-1.0.1-setup.exe", true},
      {"HTTPS://H", true},
      {"https://127.0.0.1:21814/package?x=1#f", true},
      {"https://user:pw@h:8443/p", true},
      {"https://[::1]:443/p", true},
      {"ftp://h/p", true},
      {"x-custom+v1.2://host/p", true},
      {"https://h:/p", true},
      {"not a url", false},
      {"/updates/p.exe", false},
      {"p.exe", false},
      {"", false},
      {"https://", false},
      {"https:///p", false, true}, // libcurl takes "p" as the host
      {"https://h:99999/p", false},
      {"https://h:12ab/p", false},
      {"https://h p/", false},
      {"https://h/p q", false},
      {"https://h/p\tq", false},
      {"1https://h/p", false, true}, // a scheme begins with a letter
      {"ht tp://h/p", false},
      {"https://[::1/p", false},
      {"https://h<x>/p", false},
  };
  for (const Case& c : cases) {
    // The smart pointer frees the libcurl handle at the end of each row, also when a check fails.
    // A new handle for each row matters too, since libcurl keeps the parts set earlier.
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    // Without the flag libcurl would refuse schemes it cannot transfer, and the `x-custom+v1.2`
    // row would fail for a reason that has nothing to do with its form.
    const bool curl_verdict =
        curl_url_set(url.get(), CURLUPART_URL, c.text, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    // This first check pins libcurl's own behaviour, repairs included, so a row's claim about
    // libcurl is tested and not just assumed. The second check holds the rule to the expected
    // verdict.
    EXPECT_EQ(curl_verdict, c.absolute || c.libcurl_repairs) << "libcurl on " << c.text;
    EXPECT_EQ(update::is_absolute_url(c.text), c.absolute) << c.text;
  }
}
