/*
 * Walks a JSON text once, character by character, telling string contents from structure, and
 * reports the deepest nesting and whether white space stands between tokens.
 */
#include "json_text_scan.h"

#include <algorithm>

namespace corvane::sim {

json_text_shape scan_json_text(std::string_view text) {
  json_text_shape shape;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // An escaped character is passed over, so \" does not end the string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      shape.deepest_nesting = std::max(shape.deepest_nesting, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      shape.whitespace_between_tokens = true;
    }
  }
  return shape;
}

} // namespace corvane::sim
