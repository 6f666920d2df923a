/*
 * Picks URIs and PEM text apart by plain string search, for the checks on what belongs to the
 * shell and which certificate is accepted. The two URI functions stand alone; both certificate
 * functions go through certificate_bodies, so they agree on what counts as a block. Nothing here
 * decodes the base64 or reads a certificate's fields.
 */
#include "platform/win32/web_origin.h"

#include <vector>

namespace corvane::platform::win32 {

namespace {

constexpr std::string_view begin_marker = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view end_marker = "-----END CERTIFICATE-----";

bool is_base64_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/' || c == '=';
}

// The base64 text of every certificate block, whitespace dropped. A block with anything but
// base64 and whitespace in it is not a certificate and is left out.
std::vector<std::string> certificate_bodies(std::string_view pem) {
  std::vector<std::string> bodies;
  std::size_t at = 0;
  while ((at = pem.find(begin_marker, at)) != std::string_view::npos) {
    const std::size_t start = at + begin_marker.size();
    const std::size_t end = pem.find(end_marker, start);
    // A block without its end marker ends the search; the blocks found before it are kept.
    if (end == std::string_view::npos) break;
    std::string body;
    bool valid = true;
    for (char c : pem.substr(start, end - start)) {
      if (is_base64_character(c))
        body.push_back(c);
      else if (c != '\r' && c != '\n' && c != ' ' && c != '\t')
        valid = false;
    }
    if (valid && !body.empty()) bodies.push_back(std::move(body));
    at = end + end_marker.size();
  }
  return bodies;
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::optional<std::string> path_within_origin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || !uri.starts_with(origin)) return std::nullopt;
  std::string_view path = uri.substr(origin.size());
  if (!path.starts_with('/')) return std::nullopt;
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

std::string host_of(std::string_view uri) {
  const std::size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = uri.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority = authority.substr(at + 1);
  std::string_view host;
  // An IPv6 literal has colons of its own, so the brackets, not the first colon, bound it:
  // "[::1]:443" gives "::1".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return {};
    host = authority.substr(1, close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  std::string result;
  for (char c : host)
    result.push_back(lower(c));
  return result;
}

bool holds_certificate(std::string_view pem) {
  return !certificate_bodies(pem).empty();
}

bool is_trusted_certificate(std::string_view pem, std::string_view trusted_pem) {
  const std::vector<std::string> presented = certificate_bodies(pem);
  // front() below needs at least one entry; text without a certificate block matches nothing.
  if (presented.empty()) return false;
  for (const std::string& trusted : certificate_bodies(trusted_pem))
    if (trusted == presented.front()) return true;
  return false;
}

} // namespace corvane::platform::win32
