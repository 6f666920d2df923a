#include "voice/alaw.h"

namespace corvane::sim {

// G.711 works on the top 13 bits of the sample. The 13-bit magnitude falls into one of eight
// segments; the code holds the segment (3 bits) and four bits of mantissa, and every even bit
// is inverted on the wire (XOR 0x55). Example: 0 -> 0xD5, 32767 -> 0xAA, -32768 -> 0x2A.
std::uint8_t alaw_encode(std::int16_t sample) {
  int value = sample >> 3;
  std::uint8_t sign_mask = 0xD5; // positive: sign bit set after inversion
  if (value < 0) {
    sign_mask = 0x55;
    value = -value - 1;
  }
  int segment = 0;
  for (int limit = 0x1F; segment < 8 && value > limit; limit = (limit << 1) | 1)
    ++segment;
  if (segment >= 8) return static_cast<std::uint8_t>(0x7F ^ sign_mask);
  int mantissa = segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
  return static_cast<std::uint8_t>(((segment << 4) | mantissa) ^ sign_mask);
}

std::int16_t alaw_decode(std::uint8_t code) {
  int inverted = code ^ 0x55;
  int mantissa = inverted & 0x0F;
  int segment = (inverted & 0x70) >> 4;
  // Reconstruct at the middle of the quantisation step.
  int magnitude = (mantissa << 4) + 8;
  if (segment >= 1) magnitude += 0x100;
  if (segment > 1) magnitude <<= segment - 1;
  return static_cast<std::int16_t>((inverted & 0x80) ? magnitude : -magnitude);
}

std::vector<std::uint8_t> alaw_encode(std::span<const std::int16_t> samples) {
  std::vector<std::uint8_t> codes;
  codes.reserve(samples.size());
  for (auto s : samples)
    codes.push_back(alaw_encode(s));
  return codes;
}

std::vector<std::int16_t> alaw_decode(std::span<const std::uint8_t> codes) {
  std::vector<std::int16_t> samples;
  samples.reserve(codes.size());
  for (auto c : codes)
    samples.push_back(alaw_decode(c));
  return samples;
}

} // namespace corvane::sim
