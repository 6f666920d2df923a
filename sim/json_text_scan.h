#pragma once
// One pass over a JSON text as received, before it is parsed: what the parser does not tell.
#include <string_view>

namespace corvane::sim {

struct json_text_shape {
  // White space outside strings: the console writes its batches compactly.
  bool whitespace_between_tokens = false;
  // Arrays and objects inside one another; the outer array of a batch counts as 1.
  int deepest_nesting = 0;
};

json_text_shape scan_json_text(std::string_view text);

} // namespace corvane::sim
