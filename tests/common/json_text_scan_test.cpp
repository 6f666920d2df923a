/*
 * Checks the two measures scan_json_text takes of a text, nesting depth and widest object,
 * including on text that is unclosed or not JSON.
 */
#include "common/json_text_scan.h"

#include <gtest/gtest.h>

#include <string>

using corvane::scan_json_text;

// In the third case the string holds an escaped backslash and then an escaped quote, so it is
// still open when the last brackets come, and only the outer array counts.
TEST(JsonTextScan, CountsNestingOutsideStringsOnly) {
  const struct {
    const char* text;
    int depth;
  } cases[] = {
      {"[]", 1}, {R"([{"a":[1]}])", 3}, {R"(["[[[[", "\\\"[["])", 1}, {"[[[", 3}, {"x", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(scan_json_text(c.text).deepest_nesting, c.depth) << c.text;
}

TEST(JsonTextScan, CountsTheMembersOfTheWidestObject) {
  std::string many = "[{";
  for (int i = 0; i < 40000; ++i)
    many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  many += "}]";
  const struct {
    std::string text;
    std::size_t widest;
  } cases[] = {
      {"[]", 0},
      {R"([{"a":1,"b":{"c":2,"d":3,"e":4}}])", 3},
      {R"([{"a":1},{"b":2},{"c":3}])", 1},
      {R"([{"a:b":"c:d","e\":":1}])", 2}, // colons inside keys and values do not count
      {R"([[1,2,3],{"a":[{"b":1}],"c":2}])", 2},
      {many, 40000},
      {std::string(100000, '[') + "{\"a\":1,\"b\":2}", 0}, // beyond the counted levels
      {"]]]{\"a\":1}", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scan_json_text(c.text).widest_object, c.widest) << c.text.substr(0, 60);
}
