#pragma once
// One line per message in and out, quiet unless `--verbose`. Passwords never reach the log.
#include <string>
#include <string_view>

namespace corvane::sim {

class message_log {
public:
  explicit message_log(bool verbose) : verbose_(verbose) {}
  bool verbose() const { return verbose_; }

  void message_in(int connection, std::string_view text) const;
  void message_out(int connection, std::string_view text) const;
  // Connections, refusals, dropped input: shown when verbose.
  void note(int connection, std::string_view text) const;
  // Faults an operator must see (a failed listener, an unreadable file): always shown.
  void error(std::string_view text) const;

private:
  void line(int connection, std::string_view direction, std::string_view text) const;
  bool verbose_;
};

// Replaces the value of every "Password" member with "***", also in text that is no valid JSON.
std::string mask_passwords(std::string_view text);

} // namespace corvane::sim
