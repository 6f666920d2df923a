#pragma once
#include <string_view>

namespace corvane::update {

// True for an RFC 3339 date-time: 2026-12-16T10:44:00Z, 2026-12-16t10:44:00.25+01:00. Field
// ranges are checked (day within its month, leap years, a leap second 60).
bool is_rfc3339_date_time(std::string_view text);

} // namespace corvane::update
