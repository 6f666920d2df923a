#pragma once
// The voice frame on the wire: a 12-byte RTP-style header (version 2, payload type 106,
// sequence number, zero timestamp, SSRC; all big-endian) and one A-law code per sample,
// carried base64-encoded in a "VOICE_PACKET"'s "Data".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

inline constexpr std::size_t voice_header_bytes = 12;
inline constexpr std::uint8_t voice_version_byte = 0x80;
inline constexpr std::uint8_t voice_payload_kind = 106;

// Samples in one frame: rate [Hz] / 1000 * length [ms]; 8000 Hz and 20 ms give 160.
// None when the pair gives no whole positive count (11025 Hz with 20 ms gives 220.5).
std::optional<std::size_t> frame_sample_count(int sample_rate_hz, int frame_ms);

// Numbers the frames of one talker: sequence numbers run on and wrap at 65535 -> 0.
class voice_frame_builder {
public:
  voice_frame_builder(std::uint32_t ssrc, std::uint16_t first_sequence)
      : ssrc_(ssrc), next_sequence_(first_sequence) {}

  // The whole frame (header + payload) for one frame of A-law codes.
  std::vector<std::uint8_t> build(std::span<const std::uint8_t> alaw_payload);
  // The same, base64-encoded as it goes into "Data".
  std::string build_data(std::span<const std::uint8_t> alaw_payload);

  std::uint16_t next_sequence() const { return next_sequence_; }
  std::uint32_t ssrc() const { return ssrc_; }

private:
  std::uint32_t ssrc_;
  std::uint16_t next_sequence_;
};

// The longest "Data" text accepted from a console whose frames hold `frame_samples` samples:
// the base64 of twice a whole frame (header and payload). The slack lets a console whose frame
// length rounds differently through; anything longer is no frame of this configuration and is
// refused before it is decoded, recorded or queued for others.
std::size_t largest_voice_data_length(std::size_t frame_samples);

struct parsed_voice_frame {
  std::uint16_t sequence = 0;
  std::uint32_t ssrc = 0;
  std::vector<std::uint8_t> payload;
};

// Reads a "Data" text as a console sends it. None when it is no base64 or shorter than the
// header. The header is not checked further: the console reads received frames the same way.
std::optional<parsed_voice_frame> parse_voice_data(std::string_view data);

} // namespace corvane::sim
