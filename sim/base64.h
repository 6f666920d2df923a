#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks): the only form the wire uses.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None for anything but canonical padded base64: wrong length, a stray character, bad padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace corvane::sim
