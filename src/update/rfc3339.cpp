/*
 * Checks a date-time text by character position, without building a date from it. The fixed 19
 * characters come first, then the field ranges, then the optional fraction and the offset, which
 * has to end exactly where the text ends.
 */
#include "update/rfc3339.h"

#include <cstddef>

namespace corvane::update {
namespace {

// The length is checked before any character is read. On false, value may be unset or half read,
// so callers must not use it.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& value) {
  if (at + count > s.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

} // namespace

bool is_rfc3339_date_time(std::string_view s) {
  int year, month, day, hour, minute, second;
  // Fixed part: YYYY-MM-DDTHH:MM:SS, 19 characters.
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
      s[7] != '-' || !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') ||
      !digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  // The month is tested before days_in_month uses it as an index. 2023-02-29 fails here because 29
  // > 28.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return false;
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    std::size_t first = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9')
      ++at;
    // A point needs at least one digit after it.
    if (at == first) return false;
  }
  if (at == s.size()) return false; // the offset is required
  if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return true;
  int off_hour, off_minute;
  // The exact length of six keeps s[at + 3] in range.
  return (s[at] == '+' || s[at] == '-') && at + 6 == s.size() && digits(s, at + 1, 2, off_hour) &&
         s[at + 3] == ':' && digits(s, at + 4, 2, off_minute) && off_hour <= 23 && off_minute <= 59;
}

} // namespace corvane::update
