/*
 * Parses versions strictly and gives them a total order. Parsing cuts the build part off at the
 * first plus, then the pre-release at the first dash, and what remains has to be three numbers.
 * Comparison walks the same parts in order of weight and stops at the first difference.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace corvane::update {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Keeps empty parts, which is how empty identifiers are caught later: "1..2" gives "1", "" and
// "2", and an empty text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// A number too large for 64 bits gives nothing instead of wrapping round.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The flag is set for pre-releases and clear for builds, so 1.0.0-01 is refused while 1.0.0+01 is
// accepted.
bool valid_identifiers(std::string_view list, bool numeric_without_leading_zero) {
  for (auto id : split_dots(list)) {
    if (!is_identifier(id)) return false;
    if (numeric_without_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0')
      return false;
  }
  return true;
}

// Numbers are compared as text, without conversion, so their length has no limit: once leading
// zeros are stripped, the longer one is larger ("10" beats "9"), and equal lengths compare digit
// by digit.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  bool a_num = is_digits(a), b_num = is_digits(b);
  if (a_num && b_num) {
    auto strip = [](std::string_view s) {
      auto first = s.find_first_not_of('0');
      return first == std::string_view::npos ? std::string_view("0") : s.substr(first);
    };
    auto sa = strip(a), sb = strip(b);
    if (sa.size() != sb.size()) return sa.size() <=> sb.size();
    if (auto c = sa.compare(sb); c != 0) return c <=> 0;
    return a.compare(b) <=> 0; // "01" against "1": equal value, different text
  }
  // A numeric identifier ranks below one with letters or dashes.
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(std::string_view a, std::string_view b) {
  auto ia = split_dots(a), ib = split_dots(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i)
    if (auto c = compare_identifier(ia[i], ib[i]); c != 0) return c;
  // With all shared identifiers equal, the shorter list ranks lower: alpha before alpha.1.
  return ia.size() <=> ib.size();
}

} // namespace

std::string SemVer::canonical() const {
  std::string text =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  // The plus is searched first because a build may contain dashes: 1.0.0+a-b has no pre-release. A
  // second plus fails as an invalid identifier character.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    v.build = text.substr(plus + 1);
    if (!valid_identifiers(v.build, false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    v.pre_release = text.substr(dash + 1);
    if (!valid_identifiers(v.pre_release, true)) return std::nullopt;
    text = text.substr(0, dash);
  }
  auto numbers = split_dots(text);
  if (numbers.size() != 3) return std::nullopt;
  auto major = parse_number(numbers[0]), minor = parse_number(numbers[1]),
       patch = parse_number(numbers[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (!a.pre_release.empty())
    if (auto c = compare_identifier_lists(a.pre_release, b.pre_release); c != 0) return c;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  if (!a.build.empty()) return compare_identifier_lists(a.build, b.build);
  return std::strong_ordering::equal;
}

} // namespace corvane::update
