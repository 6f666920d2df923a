#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks): the only form the dispatch
// wire uses, and the form of the data: URLs the content packer inlines into style sheets.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

std::string base64_encode(std::span<const std::uint8_t> bytes);
// None for anything but canonical padded base64: wrong length, a stray character, bad padding.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

} // namespace corvane
