#include "voice/alaw.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace corvane::sim;

namespace {

// An independent A-law decoder written from ITU-T G.711 Table 1a: code -> segment and
// quantisation interval -> the decision value in the middle of the interval.
int g711_decode(std::uint8_t code) {
  int a = code ^ 0x55;
  int sign = (a & 0x80) ? 1 : -1;
  int segment = (a >> 4) & 7;
  int interval = a & 15;
  int step = segment == 0 ? 2 : (1 << segment);     // in 12-bit units
  int start = segment == 0 ? 0 : (16 << segment);   // first value of the segment
  int value12 = start + interval * step + step / 2; // middle of the interval
  return sign * value12 * 8;                        // to 16 bits
}

} // namespace

TEST(Alaw, DecodesEveryCodeLikeTheStandardTable) {
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(alaw_decode(static_cast<std::uint8_t>(code)),
              g711_decode(static_cast<std::uint8_t>(code)))
        << "code 0x" << std::hex << code;
}

TEST(Alaw, ReEncodesEveryDecodedCodeToItself) {
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(alaw_encode(alaw_decode(static_cast<std::uint8_t>(code))), code)
        << "code 0x" << std::hex << code;
}

TEST(Alaw, PinsTheExtremesAndZero) {
  const struct {
    std::int16_t sample;
    std::uint8_t code;
  } cases[] = {{0, 0xD5},     {-1, 0x55},     {8, 0xD5},     {16, 0xD4},
               {32767, 0xAA}, {-32768, 0x2A}, {-32767, 0x2A}};
  for (const auto& c : cases)
    EXPECT_EQ(alaw_encode(c.sample), c.code) << "sample " << c.sample;
}

TEST(Alaw, EncodingErrorStaysWithinOneStepEverywhere) {
  for (int s = -32768; s <= 32767; ++s) {
    auto back = alaw_decode(alaw_encode(static_cast<std::int16_t>(s)));
    int magnitude = std::abs(s);
    // The step doubles with each segment: 16 (two lowest segments) up to 1024 at the top.
    int step =
        magnitude < 512 ? 16 : 16 << (31 - __builtin_clz(static_cast<unsigned>(magnitude >> 8)));
    ASSERT_LE(std::abs(back - s), step) << "sample " << s;
    if (std::abs(s) > 16) {
      ASSERT_EQ(back < 0, s < 0) << "sign of sample " << s;
    }
  }
}
