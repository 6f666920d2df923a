/*
 * Checks a package against a minisign signature and a public key. Both arrive as base64 of a whole
 * text file, so decoding has two layers: the outer one gives the file's lines, and the inner one
 * turns a key or signature line into a fixed-size block of bytes. Parsing settles the form of the
 * files, while the verifying step compares algorithm and key id and does the cryptography. The
 * package is accepted only when both its own signature and the global one over the trusted comment
 * hold.
 */
#include "update/minisign_verify.h"

#include <cstring>
#include <optional>
#include <sodium.h>
#include <vector>

#include "update/sodium_ready.h"

namespace corvane::update::minisign {
namespace {

// Strict standard base64 with padding; the whole text must be consumed.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for the largest result, with some to spare: 56 characters give 56 / 4 * 3 + 3 = 45 bytes,
  // of which a 42-byte key block uses 42.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium may stop at a foreign character and still report success, so
  // the end position must be compared as well. No characters are set to be ignored, so a line
  // break inside the text is refused.
  if (text.empty() ||
      sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// Decodes each sequence to its code point so that overlong forms, surrogates and values above
// 0x10FFFF can be refused. For example, E2 82 AC builds up 0x2, 0x82 and then 0x20AC, which is
// accepted.
bool is_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    std::uint32_t code_point;
    if (c < 0x80) {
      ++i;
      // Lead bytes C0 and C1 fall through to the refusal below, as they could only start overlong
      // forms; two-byte sequences therefore need no range check later.
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1, code_point = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, code_point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3, code_point = c & 0x07;
    } else {
      return false;
    }
    // A sequence takes `extra` + 1 bytes. If E2 82 ends the text, 2 bytes are left and `extra` is
    // 2, so it is refused before the loop could read past the end.
    if (s.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto continuation = static_cast<unsigned char>(s[i + k]);
      if ((continuation & 0xC0) != 0x80) return false;
      code_point = (code_point << 6) | (continuation & 0x3F);
    }
    if (extra == 2 && (code_point < 0x800 || (code_point >= 0xD800 && code_point <= 0xDFFF)))
      return false; // overlong, or a UTF-16 surrogate
    if (extra == 3 && (code_point < 0x10000 || code_point > 0x10FFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Lines of a decoded file. Line ends are "\n" or "\r\n"; a final line end is optional, and
// nothing but empty lines may follow the expected ones.
std::optional<std::vector<std::string_view>> file_lines(std::string_view text,
                                                        std::size_t expected) {
  // The lines are views into `text`, so the caller must keep the decoded string alive while using
  // them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  // Empty lines are dropped only beyond the expected count; an expected line that is empty stays
  // and is left to the caller's checks.
  while (lines.size() > expected && lines.back().empty())
    lines.pop_back();
  if (lines.size() != expected) return std::nullopt;
  return lines;
}

std::optional<std::string> decode_text_file(std::string_view base64_text) {
  auto bytes = decode_base64(base64_text);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

template <class Blob> std::optional<Blob> decode_blob(std::string_view line) {
  auto bytes = decode_base64(line);
  // The exact size matters because the bytes are copied straight over the block, whose members are
  // plain byte arrays in the order of the format.
  if (!bytes || bytes->size() != sizeof(Blob)) return std::nullopt;
  Blob blob;
  std::memcpy(&blob, bytes->data(), sizeof blob);
  return blob;
}

} // namespace

// The first line is checked for its prefix only; its wording is not used.
Result<PublicKey> parse_public_key(std::string_view base64_text) {
  auto text = decode_text_file(base64_text);
  if (!text) return fail("the update public key is not base64 of a text file");
  auto lines = file_lines(*text, 2);
  if (!lines || !(*lines)[0].starts_with(untrusted_comment_prefix))
    return fail("the update public key is not a minisign public key file");
  auto blob = decode_blob<PublicKeyBlob>((*lines)[1]);
  if (!blob) return fail("the update public key line is malformed");
  if (blob->algorithm != algorithm_legacy)
    return fail("the update public key is not an Ed25519 key");
  return PublicKey{*blob};
}

Result<Signature> parse_signature(std::string_view base64_text) {
  auto text = decode_text_file(base64_text);
  if (!text) return fail("the package signature is not base64 of a text file");
  auto lines = file_lines(*text, 4);
  if (!lines || !(*lines)[0].starts_with(untrusted_comment_prefix) ||
      !(*lines)[2].starts_with(trusted_comment_prefix))
    return fail("the package signature is not a minisign signature file");
  auto blob = decode_blob<SignatureBlob>((*lines)[1]);
  if (!blob) return fail("the package signature line is malformed");
  auto global = decode_blob<GlobalSignature>((*lines)[3]);
  if (!global) return fail("the package global signature line is malformed");
  // Copied into a string of its own, because the line is a view into `text`, which ends with this
  // function.
  std::string trusted((*lines)[2].substr(trusted_comment_prefix.size()));
  return Signature{*blob, std::move(trusted), *global};
}

Outcome verify(std::span<const std::uint8_t> package, const Signature& signature,
               const PublicKey& key) {
  ensure_sodium();
  const auto& algorithm = signature.blob.algorithm;
  const bool prehashed = algorithm == algorithm_prehashed;
  if (!prehashed && algorithm != algorithm_legacy)
    return fail("the package signature uses an unsupported algorithm");
  // Comparing ids first lets a wrong key be named as such, before the package is hashed.
  if (signature.blob.key_id != key.blob.key_id)
    return fail("the package was signed with a different key");

  const auto* pk = key.blob.public_key.data();
  int verified;
  if (prehashed) {
    std::array<std::uint8_t, prehash_bytes> hash;
    // Without a key and with a 64-byte output this is BLAKE2b-512. The output length enters the
    // hash itself, so another size would give a different hash, not a shortened one.
    crypto_generichash(hash.data(), hash.size(), package.data(), package.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature.blob.signature.data(), hash.data(), hash.size(), pk);
  } else {
    verified = crypto_sign_verify_detached(signature.blob.signature.data(), package.data(),
                                           package.size(), pk);
  }
  if (verified != 0) return fail("the package signature does not verify");

  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix: a 10-byte comment makes 74 bytes. Adding the prefix or a line end would make the check
  // fail.
  std::vector<std::uint8_t> signed_comment(signature.blob.signature.begin(),
                                           signature.blob.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), pk) != 0)
    return fail("the package signature's trusted comment does not verify");
  return Done{};
}

Outcome verify_package(std::span<const std::uint8_t> package, std::string_view signature_base64,
                       std::string_view pubkey_base64) {
  // The key is parsed first, so if both texts are malformed the error is about the key.
  auto key = parse_public_key(pubkey_base64);
  if (!key.ok()) return key.error();
  auto signature = parse_signature(signature_base64);
  if (!signature.ok()) return signature.error();
  return verify(package, signature.value(), key.value());
}

} // namespace corvane::update::minisign
