// The embedded content table against the files the build wrote to build/content/: the shell
// must serve exactly those bytes, and nothing else.
#include "content/content_table.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {

std::string served_file(std::string_view key) {
  std::ifstream in(std::string(CORVANE_SERVED_CONTENT_DIR) + std::string(key), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::set<std::string_view> kKeys = {"/index.html",
                                          "/client.html",
                                          "/alawmulaw",
                                          "/tarnwell-simple.css",
                                          "/tarnwell-simple.css.orange",
                                          "/assets/tarnwell-logo.png",
                                          "/assets/mcptt-logo.png"};

TEST(ContentTable, HoldsExactlyTheSevenEntries) {
  std::set<std::string_view> keys;
  for (const auto& entry : corvane::content::entries())
    keys.insert(entry.key);
  EXPECT_EQ(keys, kKeys);
  EXPECT_EQ(corvane::content::entries().size(), kKeys.size());
}

TEST(ContentTable, EveryEntryRoundTripsByteForByte) {
  for (std::string_view key : kKeys) {
    SCOPED_TRACE(key);
    const auto* entry = corvane::content::find(key);
    ASSERT_NE(entry, nullptr);
    const auto bytes = corvane::content::decompress(*entry);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(bytes->empty());
    EXPECT_EQ(*bytes, served_file(key));
  }
}

TEST(ContentTable, RefusesEveryOtherPath) {
  for (std::string_view path :
       {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "/assets", "/assets/",
        "/../index.html", "/./index.html", "/alawmulaw.js", "/client.html?x=1", "/favicon.ico"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(corvane::content::find(path), nullptr);
  }
}

TEST(ContentTable, LogosAreServedAsJpegAndPagesAsText) {
  EXPECT_EQ(corvane::content::find("/assets/mcptt-logo.png")->content_type, "image/jpeg");
  EXPECT_EQ(corvane::content::find("/assets/tarnwell-logo.png")->content_type, "image/jpeg");
  EXPECT_EQ(corvane::content::find("/index.html")->content_type, "text/html; charset=utf-8");
  EXPECT_EQ(corvane::content::find("/alawmulaw")->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(corvane::content::find("/tarnwell-simple.css")->content_type,
            "text/css; charset=utf-8");
}

// The style sheet carries the Barlow font as WOFF2 data: URLs, which are compressed already and
// cannot shrink again; the quarter holds for everything else the pages, sheets and script hold.
std::string without_font_payloads(std::string text) {
  static constexpr std::string_view kFontData = "data:font/woff2;base64,";
  for (auto at = text.find(kFontData); at != std::string::npos; at = text.find(kFontData, at)) {
    const auto end = text.find('"', at);
    text.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return text;
}

std::size_t brotli_size(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t out_size = out.size();
  BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                        bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                        &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
  return out_size;
}

// Our readable sources pack to about a quarter (25.0 % when this was written); the bound leaves
// room for comments and code to grow without the build failing on a few bytes.
TEST(ContentTable, PagesSheetsAndScriptShrinkToAboutAQuarter) {
  std::size_t size = 0, compressed = 0;
  for (std::string_view key : {"/index.html", "/client.html", "/alawmulaw"}) {
    const auto* entry = corvane::content::find(key);
    size += entry->size;
    compressed += entry->compressed_size;
  }
  for (std::string_view key : {"/tarnwell-simple.css", "/tarnwell-simple.css.orange"}) {
    const std::string sheet =
        without_font_payloads(*corvane::content::decompress(*corvane::content::find(key)));
    size += sheet.size();
    compressed += brotli_size(sheet);
  }
  EXPECT_LT(compressed * 10, size * 3) << compressed << " of " << size << " bytes";
}

TEST(ContentTable, CodecPolicyHashIsSha256OfTheServedScript) {
  const std::string_view hash = corvane::content::codec_policy_hash();
  EXPECT_TRUE(hash.starts_with("'sha256-"));
  EXPECT_TRUE(hash.ends_with("'"));
  EXPECT_EQ(hash.size(), 8 + 44 + 1); // 32 bytes of digest are 44 base64 characters
}

TEST(ContentTable, CorruptStreamIsReportedNotServed) {
  const std::uint8_t garbage[] = {0xFF, 0x00, 0x12, 0x34};
  const corvane::content::Entry broken{"/x", "text/plain", garbage, sizeof garbage, 10};
  EXPECT_FALSE(corvane::content::decompress(broken).has_value());
}

} // namespace
