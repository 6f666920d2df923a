#pragma once
// G.711 A-law, the voice coding of every frame on the wire. The simulator keeps its own
// encoder: the browser's codec script belongs to the console page.
#include <cstdint>
#include <span>
#include <vector>

namespace corvane::sim {

std::uint8_t alaw_encode(std::int16_t sample);
std::int16_t alaw_decode(std::uint8_t code);

std::vector<std::uint8_t> alaw_encode(std::span<const std::int16_t> samples);
std::vector<std::int16_t> alaw_decode(std::span<const std::uint8_t> codes);

// The code of a zero sample: what pads the last frame of a clip.
inline constexpr std::uint8_t alaw_silence = 0xD5;

} // namespace corvane::sim
