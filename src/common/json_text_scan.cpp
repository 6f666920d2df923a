#include "common/json_text_scan.h"

#include <algorithm>
#include <vector>

namespace corvane {
namespace {

// Members are counted in the objects of the first levels only; a text nested deeper than this
// is refused for its nesting anyway.
constexpr std::size_t counted_levels = 64;

} // namespace

json_text_shape scan_json_text(std::string_view text) {
  json_text_shape shape;
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Per open array or object of the counted levels: its members so far, or -1 for an array.
  std::vector<long> members;
  for (char c : text) {
    if (in_string) {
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
      if (members.size() < counted_levels && static_cast<std::size_t>(depth) == members.size() + 1)
        members.push_back(c == '{' ? 0 : -1);
    } else if (c == ']' || c == '}') {
      if (depth > 0 && static_cast<std::size_t>(depth) == members.size()) members.pop_back();
      --depth;
    } else if (c == ':') {
      // Every colon outside strings ends a key of the innermost open object.
      if (depth > 0 && static_cast<std::size_t>(depth) == members.size() && members.back() >= 0)
        shape.widest_object =
            std::max(shape.widest_object, static_cast<std::size_t>(++members.back()));
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      shape.whitespace_between_tokens = true;
    }
  }
  return shape;
}

} // namespace corvane
