#pragma once
// The web content compiled into the shell: seven entries, each one raw brotli stream,
// decompressed per request. Keys are request paths with their leading "/".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::content {

struct Entry {
  std::string_view key;          // "/index.html"
  std::string_view content_type; // sent with the response; the logos are JPEG under .png names
  const std::uint8_t* compressed;
  std::size_t compressed_size; // [bytes] of the brotli stream
  std::size_t size;            // [bytes] once decompressed
};

// Every entry, in the order the build packed them.
std::span<const Entry> entries();

// The entry for a request path, or nullptr when the path is not in the table.
const Entry* find(std::string_view path);

// The decompressed bytes of an entry; std::nullopt only if the stream is corrupt.
std::optional<std::string> decompress(const Entry& entry);

// SHA-256 of the codec script in the policy-hash form "'sha256-<base64>'". No content-security
// policy is set, so nothing enforces it; it is kept for the day one is.
std::string_view codec_policy_hash();

} // namespace corvane::content
