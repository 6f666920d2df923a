#pragma once
// Verification of an update package against its minisign signature and the built-in key.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/minisign_format.h"

namespace corvane::update::minisign {

struct PublicKey {
  PublicKeyBlob blob;
};

struct Signature {
  SignatureBlob blob;
  std::string trusted_comment; // without its prefix and line end
  GlobalSignature global_signature;
};

// `base64_text` is the standard base64 (with padding) of a whole public key file.
Result<PublicKey> parse_public_key(std::string_view base64_text);
// `base64_text` is the standard base64 (with padding) of a whole signature file.
Result<Signature> parse_signature(std::string_view base64_text);

// In minisign's order: algorithm, key id, the signature over the package (or its BLAKE2b-512
// hash), then the global signature over signature and trusted comment.
Outcome verify(std::span<const std::uint8_t> package, const Signature& signature,
               const PublicKey& key);

// Parses both texts and verifies; any failure is one line saying what did not match.
Outcome verify_package(std::span<const std::uint8_t> package, std::string_view signature_base64,
                       std::string_view pubkey_base64);

} // namespace corvane::update::minisign
