/*
 * Tests the binary voice frame and its base64 form. A builder holds the stream's ssrc and a
 * running sequence number, puts a 12-byte header before each payload, and the parser takes the
 * text apart again. Two helpers are covered as well: the sample count for a rate and frame length,
 * and the longest text accepted for a frame size. The sizes in the tests follow from that header
 * and from base64 turning every 3 bytes into 4 characters.
 */
#include "common/base64.h"
#include "voice/alaw.h"
#include "voice/voice_frame.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::sim;

TEST(VoiceFrame, HeaderFieldsAreBigEndianAndTheTimestampStaysZero) {
  voice_frame_builder builder(0xA1B2C3D4, 0x0102);
  std::vector<std::uint8_t> payload(160, 0x33);
  auto frame = builder.build(payload);
  // 12 header bytes and 160 payload bytes.
  ASSERT_EQ(frame.size(), 172u);
  // Bytes 2 and 3 hold the sequence number and bytes 8 to 11 the ssrc, high byte first; the four
  // between them are the timestamp.
  const std::uint8_t header[12] = {0x80, 106, 0x01, 0x02, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4};
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(frame[i], header[i]) << "byte " << i;
  EXPECT_TRUE(std::all_of(frame.begin() + 12, frame.end(), [](auto b) { return b == 0x33; }));
}

TEST(VoiceFrame, SequenceNumbersRunOnAndWrapAt65535) {
  voice_frame_builder builder(1, 65534);
  std::vector<std::uint8_t> payload(4, alaw_silence);
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    auto frame = builder.build(payload);
    // Joins the two sequence bytes: 0xFF and 0xFE give 65534. The one builder is used for all
    // three frames, since the count lives in it.
    seen.push_back(frame[2] << 8 | frame[3]);
  }
  EXPECT_EQ(seen, (std::vector<int>{65534, 65535, 0}));
}

TEST(VoiceFrame, DataOf160SamplesIs232CharactersAndReadsBack) {
  voice_frame_builder builder(4294967295u, 7);
  std::vector<std::uint8_t> payload(160);
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<std::uint8_t>(i);
  auto data = builder.build_data(payload);
  // 172 bytes make 58 groups of three, the last one padded, and 58 times 4 is 232.
  EXPECT_EQ(data.size(), 232u);
  auto parsed = parse_voice_data(data);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->sequence, 7);
  EXPECT_EQ(parsed->ssrc, 4294967295u);
  EXPECT_EQ(parsed->payload, payload);
}

TEST(VoiceFrame, DataThatCarriesNoFrameIsRefused) {
  // Eleven bytes are one short of a header. The twelve further down are exactly a header, which
  // counts as a frame with an empty payload and not as an error.
  std::vector<std::uint8_t> eleven(11, 0);
  for (const std::string& bad :
       {std::string("not base64!"), base64_encode(eleven), std::string("")})
    EXPECT_FALSE(parse_voice_data(bad)) << bad;
  std::vector<std::uint8_t> header_only(12, 0);
  auto empty_payload = parse_voice_data(base64_encode(header_only));
  ASSERT_TRUE(empty_payload);
  EXPECT_TRUE(empty_payload->payload.empty());
}

TEST(VoiceFrame, SampleCountNeedsAWholePositiveNumber) {
  EXPECT_EQ(frame_sample_count(8000, 20), 160u);
  EXPECT_EQ(frame_sample_count(16000, 10), 160u);
  // 11025 Hz for 20 ms would be 220.5 samples, and half a sample cannot be sent, so there is no
  // count.
  EXPECT_EQ(frame_sample_count(11025, 20), std::nullopt);
  EXPECT_EQ(frame_sample_count(8000, 0), std::nullopt);
  EXPECT_EQ(frame_sample_count(-8000, 20), std::nullopt);
}

TEST(VoiceFrame, DataLongerThanTwoFramesOfTheConfigurationIsTooLong) {
  // For frames of 160 samples, 332 samples and a header are 344 bytes, exactly two frames of 172,
  // or 460 characters. With 340 samples it is 352 bytes and 472 characters, which must be over the
  // limit. Sending 15000 samples shows that the limit follows the configured frame and not the one
  // received.
  const struct {
    std::size_t samples;
    std::size_t frame_samples_sent;
    bool accepted;
  } cases[] = {
      {160, 160, true},    // 8000 Hz, 20 ms: 232 characters
      {160, 332, true},    // twice the frame, header included: within the slack
      {160, 340, false},   // beyond it, past base64's rounding
      {160, 15000, false}, // a frame of a far larger configuration
      {960, 960, true},    // 48000 Hz, 20 ms
  };
  for (const auto& c : cases) {
    voice_frame_builder builder(1, 1);
    std::vector<std::uint8_t> payload(c.frame_samples_sent, alaw_silence);
    const auto data = builder.build_data(payload);
    // Compares two truth values, so a limit that is too generous fails the test just like one that
    // is too strict.
    EXPECT_EQ(data.size() <= largest_voice_data_length(c.samples), c.accepted)
        << c.frame_samples_sent << " samples sent for frames of " << c.samples;
  }
}
