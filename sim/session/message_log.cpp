/*
 * Prints timestamped, single-line records to standard output when verbose, and errors to standard
 * error regardless. The three verbose methods share line(), which masks passwords, shortens the
 * text and flattens line breaks before printing.
 */
#include "session/message_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace corvane::sim {
namespace {

constexpr std::size_t longest_logged_text = 2000;

} // namespace

// Scans the text without parsing it, so broken JSON is handled too. {"Password":"a\"b","X":1}
// comes out as {"Password":"***","X":1}. Only string values are replaced; a null after the key is
// copied as it stands.
std::string mask_passwords(std::string_view text) {
  constexpr std::string_view key = "\"Password\"";
  std::string out;
  std::size_t pos = 0;
  for (std::size_t found; (found = text.find(key, pos)) != std::string_view::npos;) {
    std::size_t i = found + key.size();
    out.append(text.substr(pos, i - pos));
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
      out += text[i++];
    if (i < text.size() && text[i] == ':') {
      out += text[i++];
      while (i < text.size() &&
             (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        out += text[i++];
      if (i < text.size() && text[i] == '"') {
        // Skip the string, escapes included; an unterminated one hides the rest of the text.
        ++i;
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string.
        while (i < text.size() && text[i] != '"')
          i += text[i] == '\\' ? 2 : 1;
        // Steps past the closing quote. With no closing quote, or a backslash as the last
        // character, i would pass the end, so it is held at the text's size.
        i = std::min(i + 1, text.size());
        out += "\"***\"";
      }
    }
    pos = i;
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

void message_log::line(int connection, std::string_view direction, std::string_view text) const {
  std::string shown = mask_passwords(text);
  // The limit applies to the masked text, in bytes.
  if (shown.size() > longest_logged_text) shown = shown.substr(0, longest_logged_text) + "…";
  for (auto& c : shown)
    if (c == '\n' || c == '\r') c = ' ';
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  // direction is a view with no promised terminator, so its length is passed along with its
  // pointer.
  std::printf("%s.%03lldZ #%d %.*s %s\n", stamp, static_cast<long long>(millis), connection,
              static_cast<int>(direction.size()), direction.data(), shown.c_str());
  std::fflush(stdout);
}

void message_log::message_in(int connection, std::string_view text) const {
  if (verbose_) line(connection, "in ", text);
}
void message_log::message_out(int connection, std::string_view text) const {
  if (verbose_) line(connection, "out", text);
}
void message_log::note(int connection, std::string_view text) const {
  if (verbose_) line(connection, "--", text);
}
void message_log::error(std::string_view text) const {
  std::fprintf(stderr, "corvane-sim: %.*s\n", static_cast<int>(text.size()), text.data());
}

} // namespace corvane::sim
