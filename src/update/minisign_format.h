#pragma once
// The minisign file formats (public key and signature files), as the minisign tool writes them.
#include <array>
#include <cstdint>
#include <string_view>

namespace corvane::update::minisign {

inline constexpr std::string_view untrusted_comment_prefix = "untrusted comment: ";
inline constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

// Algorithm tags. "Ed": Ed25519 over the file itself (legacy, `minisign -S -l`); "ED": Ed25519
// over the file's BLAKE2b-512 hash (the default since minisign 0.8). Keys always say "Ed".
inline constexpr std::array<std::uint8_t, 2> algorithm_legacy = {'E', 'd'};
inline constexpr std::array<std::uint8_t, 2> algorithm_prehashed = {'E', 'D'};

using KeyId = std::array<std::uint8_t, 8>;

// The decoded key line of a public key file.
struct PublicKeyBlob {
  std::array<std::uint8_t, 2> algorithm;
  KeyId key_id;
  std::array<std::uint8_t, 32> public_key;
};
static_assert(sizeof(PublicKeyBlob) == 42);

// The decoded signature line of a signature file.
struct SignatureBlob {
  std::array<std::uint8_t, 2> algorithm;
  KeyId key_id;
  std::array<std::uint8_t, 64> signature;
};
static_assert(sizeof(SignatureBlob) == 74);

using GlobalSignature = std::array<std::uint8_t, 64>;

inline constexpr std::size_t prehash_bytes = 64; // BLAKE2b-512

} // namespace corvane::update::minisign
