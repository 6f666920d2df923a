/*
 * Checks the version parser against a table of valid and malformed texts, then the comparison
 * against a chain of versions in ascending order. The chain is parsed with the same parser, so a
 * parsing fault can fail both tests. Build metadata takes part in the order here, although
 * Semantic Versioning ignores it for precedence.
 */
#include <gtest/gtest.h>

#include "update/semver.h"

using corvane::update::compare_versions;
using corvane::update::parse_semver;

TEST(SemanticVersion, ParsesValidAndRejectsMalformedTexts) {
  static const struct {
    const char* text;
    bool valid;
    const char* canonical;
  } cases[] = {
      {"1.0.0", true, "1.0.0"},
      {"0.0.0", true, "0.0.0"},
      {"10.20.30", true, "10.20.30"},
      {"1.0.1-beta", true, "1.0.1-beta"},
      {"1.0.0-alpha.1+build.5", true, "1.0.0-alpha.1+build.5"},
      {"1.0.0+0017", true, "1.0.0+0017"}, // build identifiers may lead with zeros
      {"1.0.0-x-y.--", true, "1.0.0-x-y.--"},
      {"18446744073709551615.0.0", true, "18446744073709551615.0.0"},
      {"18446744073709551616.0.0", false, ""}, // overflows 64 bits
      {"v1.0.0", false, ""},                   // the manifest reader drops the "v", not this
      {"1.0", false, ""},
      {"1.0.0.0", false, ""},
      {"01.0.0", false, ""},
      {"1.0.0-01", false, ""}, // numeric pre-release identifiers may not lead with zeros
      {"1.0.0-", false, ""},
      {"1.0.0+", false, ""},
      {"1.0.0-a..b", false, ""},
      {"1.0.0-a_b", false, ""},
      {"1.0.0 ", false, ""},
      {"", false, ""},
      {"-1.0.0", false, ""},
  };
  for (const auto& row : cases) {
    auto parsed = parse_semver(row.text);
    EXPECT_EQ(parsed.has_value(), row.valid) << row.text;
    // Reads the result only when there is one; a wrong verdict was already reported above, and the
    // loop goes on to the next row.
    if (parsed && row.valid) {
      EXPECT_EQ(parsed->canonical(), row.canonical) << row.text;
    }
  }
}

// Build identifiers made of digits compare as numbers, so +2 ranks below +10, and +01 ranks just
// below +1 instead of being equal to it.
TEST(SemanticVersion, OrdersEveryPairOfAnAscendingChain) {
  // Each entry ranks strictly above all before it.
  static const char* ascending[] = {
      "0.9.9",        "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",   "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0-rc.1+b", "1.0.0",        "1.0.0+01",      "1.0.0+1",
      "1.0.0+2",      "1.0.0+10",     "1.0.0+10.a",    "1.0.0+a",
      "1.0.1-beta",   "1.0.1",        "1.1.0",         "2.0.0",
      "10.0.0",
  };
  const std::size_t count = std::size(ascending);
  for (std::size_t i = 0; i < count; ++i) {
    for (std::size_t j = 0; j < count; ++j) {
      auto a = parse_semver(ascending[i]), b = parse_semver(ascending[j]);
      ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[j];
      // Comparing the indexes gives the expected answer for both directions and for each entry
      // with itself: i = 2, j = 5 expects less.
      auto expected = i <=> j;
      EXPECT_EQ(compare_versions(*a, *b), expected) << ascending[i] << " vs " << ascending[j];
    }
  }
}
