#pragma once
// One pass over a JSON text as received, before it is parsed: what the parser does not tell,
// and what a parser that recurses per level or looks keys up linearly should not be handed.
#include <cstddef>
#include <string_view>

namespace corvane {

struct json_text_shape {
  // White space outside strings: the console writes its batches compactly.
  bool whitespace_between_tokens = false;
  // Arrays and objects inside one another; the outer array of a batch counts as 1.
  int deepest_nesting = 0;
  // The most members of any one object. The insertion-ordered JSON type looks every new key up
  // among those before it, so parsing one object costs the square of its members.
  std::size_t widest_object = 0;
};

json_text_shape scan_json_text(std::string_view text);

} // namespace corvane
