#pragma once
// Who may sign in. Users come from `--user NAME:PASSWORD` (the demo user by default) or from a
// users file whose lines hold only a salted PBKDF2 hash of each password, never the password
// itself: `login:pbkdf2-sha256:ITERATIONS:SALT_B64:HASH_B64`, made by `--hash-password`.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

struct user_account {
  std::string login;
  std::string user_id;
  // Exactly one of the two is set.
  std::optional<std::string> plain_password;
  std::optional<std::string> password_hash;
};

class credential_store {
public:
  // Returns the error of a bad entry; the store is unchanged then.
  std::optional<std::string> add_plain(std::string_view login_colon_password);
  std::optional<std::string> load_file(const std::string& path);

  // The account when the login and password match; a null password never matches.
  const user_account* authenticate(std::string_view login, const std::string* password) const;

  const std::vector<user_account>& accounts() const { return accounts_; }
  bool empty() const { return accounts_.empty(); }

private:
  std::string next_user_id() const;
  std::vector<user_account> accounts_;
};

// The users-file record for one password (a fresh random salt every time).
std::string hash_password(std::string_view password);
bool verify_password_hash(std::string_view record, std::string_view password);

} // namespace corvane::sim
