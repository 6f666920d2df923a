/*
 * Converts bytes to base64 text and back, three bytes to four characters at a time. Both
 * directions rest on one alphabet: the encoder indexes it, and the decoder looks characters up in
 * a reverse table built from it at compile time. The decoder accepts just the text the encoder
 * would write for the same bytes.
 */
#include "common/base64.h"

#include <array>

namespace corvane {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each character's six bits, or not_in_alphabet.
constexpr std::uint8_t not_in_alphabet = 0xff;
constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table)
    v = not_in_alphabet;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr auto reverse = make_reverse();

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Bytes 1, 2, 3 make 0x010203, whose six-bit groups 0, 16, 8, 3 are written "AQID".
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // An empty text passes and decodes to no bytes.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=')
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding may stand only at the end of the last group; elsewhere "=" is not in the table and
      // is refused.
      bool pad_slot = last && k >= 4 - padding;
      if (pad_slot) {
        if (c != '=') return std::nullopt;
        n <<= 6;
        continue;
      }
      // char may be signed, so the cast keeps the index within 0..255.
      const std::uint8_t v = reverse[static_cast<unsigned char>(c)];
      if (v == not_in_alphabet) return std::nullopt;
      n = (n << 6) | v;
    }
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(n));
    // Canonical form only: the bits under the padding must be zero.
    if (last && padding == 1 && (n & 0xFF) != 0) return std::nullopt;
    // "AQ==" gives n = 0x010000 and passes as the byte 1; "AR==" gives 0x011000 and is refused.
    if (last && padding == 2 && (n & 0xFFFF) != 0) return std::nullopt;
  }
  return out;
}

} // namespace corvane
