/*
 * Builds and reads the voice frames that travel base64-encoded, and works out their sample count
 * and the longest text to accept. The builder carries its sequence number from call to call, and
 * parse_voice_data takes back out the sequence number, SSRC and payload that build put in.
 */
#include "voice/voice_frame.h"

#include "common/base64.h"

namespace corvane::sim {

std::optional<std::size_t> frame_sample_count(int sample_rate_hz, int frame_ms) {
  if (sample_rate_hz <= 0 || frame_ms <= 0) return std::nullopt;
  long long product = static_cast<long long>(sample_rate_hz) * frame_ms;
  if (product % 1000 != 0) return std::nullopt;
  return static_cast<std::size_t>(product / 1000);
}

std::size_t largest_voice_data_length(std::size_t frame_samples) {
  const std::size_t frame_bytes = 2 * (voice_header_bytes + frame_samples);
  // Adding 2 rounds up to whole groups of three bytes: 160 samples give 344 bytes, 115 groups and
  // 460 characters.
  return 4 * ((frame_bytes + 2) / 3);
}

std::vector<std::uint8_t> voice_frame_builder::build(std::span<const std::uint8_t> alaw_payload) {
  std::vector<std::uint8_t> frame(voice_header_bytes + alaw_payload.size(), 0);
  // Each call uses up a number, through build_data too, so building a frame twice leaves a gap.
  std::uint16_t sequence = next_sequence_++;
  frame[0] = voice_version_byte;
  frame[1] = voice_payload_kind;
  frame[2] = static_cast<std::uint8_t>(sequence >> 8);
  frame[3] = static_cast<std::uint8_t>(sequence);
  // Bytes 4..7 (the RTP timestamp) stay zero, as the console leaves them.
  frame[8] = static_cast<std::uint8_t>(ssrc_ >> 24);
  frame[9] = static_cast<std::uint8_t>(ssrc_ >> 16);
  frame[10] = static_cast<std::uint8_t>(ssrc_ >> 8);
  frame[11] = static_cast<std::uint8_t>(ssrc_);
  std::copy(alaw_payload.begin(), alaw_payload.end(), frame.begin() + voice_header_bytes);
  return frame;
}

std::string voice_frame_builder::build_data(std::span<const std::uint8_t> alaw_payload) {
  return base64_encode(build(alaw_payload));
}

std::optional<parsed_voice_frame> parse_voice_data(std::string_view data) {
  auto bytes = base64_decode(data);
  if (!bytes || bytes->size() < voice_header_bytes) return std::nullopt;
  parsed_voice_frame frame;
  frame.sequence = static_cast<std::uint16_t>(((*bytes)[2] << 8) | (*bytes)[3]);
  // The cast comes before the shift by 24, which could otherwise reach the sign bit of an int.
  frame.ssrc = (static_cast<std::uint32_t>((*bytes)[8]) << 24) | ((*bytes)[9] << 16) |
               ((*bytes)[10] << 8) | (*bytes)[11];
  frame.payload.assign(bytes->begin() + voice_header_bytes, bytes->end());
  return frame;
}

} // namespace corvane::sim
