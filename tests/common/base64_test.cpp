/*
 * Checks base64_encode and base64_decode in both directions on short texts, and that decoding
 * refuses malformed input.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

using namespace corvane;

TEST(Base64, EncodesTheRfcVectors) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    std::string in(c.in);
    std::vector<std::uint8_t> bytes(in.begin(), in.end());
    EXPECT_EQ(base64_encode(bytes), c.out) << c.in;
    auto back = base64_decode(c.out);
    ASSERT_TRUE(back) << c.out;
    EXPECT_EQ(*back, bytes) << c.out;
  }
}

// "Zh==" has the right shape, but h is 33 (100001) and its low four bits would be dropped: it
// would decode to "f", whose one accepted spelling is "Zg==". "Zm-_" uses the URL alphabet.
TEST(Base64, RefusesAnythingButCanonicalPaddedText) {
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zm9v!", "Zm9\n", "Zh==", "Zm9=Zm9v", "====", "Zm-_"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Base64, SixteenZeroBytesAreTheStatusId) {
  std::vector<std::uint8_t> zeros(16, 0);
  EXPECT_EQ(base64_encode(zeros), "AAAAAAAAAAAAAAAAAAAAAA==");
}
