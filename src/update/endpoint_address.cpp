/*
 * Fills in an endpoint address one placeholder at a time, replacing the plain spelling and then
 * the percent-encoded one. The version is encoded beforehand; the other three values go in as
 * given, and an unknown placeholder stays in the text.
 */
#include "update/endpoint_address.h"

#include <array>
#include <utility>

namespace corvane::update {
namespace {

std::string percent_encode_version(std::string_view version) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 0x20 || c == 0x7F || c == '+' || c >= 0x80) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a value containing the pattern cannot loop
  // forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

} // namespace

std::string expand_endpoint(std::string_view address, const EndpointFacts& facts) {
  // Must stay a named local, because the table below only views it.
  const std::string version = percent_encode_version(facts.current_version);
  const std::array<std::pair<std::string_view, std::string_view>, 4> values{{
      {"current_version", version},
      {"target", facts.target},
      {"arch", facts.arch},
      {"bundle_type", facts.bundle_type},
  }};
  std::string text(address);
  for (const auto& [name, value] : values) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return text;
}

} // namespace corvane::update
