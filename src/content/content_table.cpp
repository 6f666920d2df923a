/*
 * Looks up packed entries by exact path in a linear scan and unpacks a brotli stream into a fresh
 * string on each call, leaving the table unchanged.
 */
#include "content/content_table.h"

#include <brotli/decode.h>

namespace corvane::content {

// Defined in the generated content_data.cpp.
extern const Entry kEntries[];
extern const std::size_t kEntryCount;
extern const char kCodecPolicyHash[];

std::span<const Entry> entries() {
  return {kEntries, kEntryCount};
}

const Entry* find(std::string_view path) {
  for (const Entry& entry : entries())
    if (entry.key == path) return &entry;
  return nullptr;
}

std::optional<std::string> decompress(const Entry& entry) {
  std::string out(entry.size, '\0');
  std::size_t decoded_size = out.size();
  const auto result =
      BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &decoded_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A stream that decodes to fewer bytes than recorded is refused too, since the buffer would keep
  // zero bytes at its end.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != entry.size) return std::nullopt;
  return out;
}

std::string_view codec_policy_hash() {
  return kCodecPolicyHash;
}

} // namespace corvane::content
