/*
 * Checks logins against an in-memory list of accounts, each holding either a plain password or a
 * salted PBKDF2 record. add_plain and load_file append to that list, and authenticate searches it,
 * passing hashed accounts to verify_password_hash. That function reads the layout hash_password
 * writes, so the two must change together. authenticate returns a pointer into the list, which
 * adding further accounts can invalidate.
 */
#include "session/credentials.h"

#include "common/base64.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <stdexcept>

namespace corvane::sim {
namespace {

constexpr int pbkdf2_iterations = 100000;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;

std::optional<std::vector<std::uint8_t>>
pbkdf2(std::string_view password, std::span<const std::uint8_t> salt, int iterations) {
  std::vector<std::uint8_t> out(hash_bytes);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1)
    return std::nullopt;
  return out;
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so texts of unequal length must leave
  // here.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The parts are views into text, which must outlive them. Empty parts are kept: "a::b" gives "a",
// "" and "b", and a text without the separator comes back as the one part.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t pos; (pos = text.find(separator, start)) != std::string_view::npos;
       start = pos + 1)
    parts.push_back(text.substr(start, pos - start));
  parts.push_back(text.substr(start));
  return parts;
}

} // namespace

std::string hash_password(std::string_view password) {
  std::vector<std::uint8_t> salt(salt_bytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
    throw std::runtime_error("no random bytes for a salt");
  auto hash = pbkdf2(password, salt, pbkdf2_iterations);
  if (!hash) throw std::runtime_error("PBKDF2 failed");
  return "pbkdf2-sha256:" + std::to_string(pbkdf2_iterations) + ":" + base64_encode(salt) + ":" +
         base64_encode(*hash);
}

bool verify_password_hash(std::string_view record, std::string_view password) {
  auto parts = split(record, ':');
  if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return false;
  int iterations = 0;
  for (char c : parts[1]) {
    // The limit is tested before each multiplication: 10,000,000 may still take one more digit,
    // giving at most 100,000,009, which fits an int; a digit after that is refused.
    if (c < '0' || c > '9' || iterations > 10'000'000) return false;
    iterations = iterations * 10 + (c - '0');
  }
  auto salt = base64_decode(parts[2]);
  auto expected = base64_decode(parts[3]);
  if (iterations < 1 || !salt || !expected || expected->size() != hash_bytes) return false;
  auto actual = pbkdf2(password, *salt, iterations);
  return actual && CRYPTO_memcmp(actual->data(), expected->data(), hash_bytes) == 0;
}

std::string credential_store::next_user_id() const {
  // The first account gets U-1001 and the second U-1002. Ids stay distinct because accounts are
  // only ever appended.
  return "U-" + std::to_string(1001 + accounts_.size());
}

std::optional<std::string> credential_store::add_plain(std::string_view entry) {
  auto colon = entry.find(':');
  if (colon == std::string_view::npos || colon == 0) return "a user must be given as NAME:PASSWORD";
  // The split is at the first colon, so a password may contain colons: "ann:a:b" gives the login
  // "ann" and the password "a:b".
  user_account account{std::string(entry.substr(0, colon)), next_user_id(),
                       std::string(entry.substr(colon + 1)), std::nullopt};
  accounts_.push_back(std::move(account));
  return std::nullopt;
}

std::optional<std::string> credential_store::load_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot read the users file " + path;
  std::vector<user_account> loaded;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    auto colon = line.find(':');
    std::string record = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (colon == 0 || colon == std::string::npos || split(record, ':').size() != 4 ||
        !record.starts_with("pbkdf2-sha256:"))
      return path + ":" + std::to_string(number) +
             ": expected login:pbkdf2-sha256:ITERATIONS:SALT:HASH (make one with --hash-password)";
    loaded.push_back({line.substr(0, colon), "", std::nullopt, record});
  }
  // Nothing reaches accounts_ until every line has passed, so a bad line leaves the store as it
  // was. Each id is taken just before its account is appended, because next_user_id counts the
  // accounts already stored.
  for (auto& account : loaded) {
    account.user_id = next_user_id();
    accounts_.push_back(std::move(account));
  }
  return std::nullopt;
}

const user_account* credential_store::authenticate(std::string_view login,
                                                   const std::string* password) const {
  if (!password) return nullptr;
  for (const auto& account : accounts_) {
    if (account.login != login) continue;
    bool match = account.plain_password ? equal_in_constant_time(*account.plain_password, *password)
                                        : verify_password_hash(*account.password_hash, *password);
    // A wrong password does not end the search: among accounts sharing a login, the first whose
    // password matches is returned.
    if (match) return &account;
  }
  return nullptr;
}

} // namespace corvane::sim
