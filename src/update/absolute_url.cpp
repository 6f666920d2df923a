/*
 * Checks an address without decoding it: forbidden bytes first, then the scheme, the "//" and the
 * authority. User information is cut off the authority before it is split into host and port,
 * which valid_host and valid_port judge separately. What follows the authority is covered only by
 * the check for forbidden bytes.
 */
#include "update/absolute_url.h"

namespace corvane::update {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Characters that no part of an address may hold as they stand.
bool is_forbidden(char c) {
  // A plain char may be signed; bytes from 0x80 up would then be negative and count as blanks.
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte == 0x7F;
}

bool valid_port(std::string_view port) {
  if (port.empty()) return true; // "host:" means the scheme's default port
  // Five digits keep the value at 99999 or less, so the sum cannot overflow.
  if (port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') { // an IPv6 literal
    if (host.size() < 3 || host.back() != ']') return false;
    for (char c : host.substr(1, host.size() - 2))
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
            c == '.' || c == '%'))
        return false;
    return true;
  }
  for (char c : host)
    if (c == '[' || c == ']' || c == '<' || c == '>' || c == '"' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}' || c == '@' || c == ':')
      return false;
  return true;
}

} // namespace

bool is_absolute_url(std::string_view text) {
  for (char c : text)
    if (is_forbidden(c)) return false;
  const auto colon = text.find(':');
  // Empty text has no colon, so front() is reached only with something to read.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) return false;
  const std::string_view scheme = text.substr(0, colon);
  for (char c : scheme)
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return false;
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  std::string_view host = authority;
  std::string_view port;
  // In "[::1]:8080" the last colon follows the bracket, giving host "[::1]" and port "8080"; in
  // "[::1]" it lies inside, so the whole stays the host.
  const auto port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (authority.front() != '[' || authority.find(']') < port_colon)) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  return valid_host(host) && valid_port(port);
}

} // namespace corvane::update
