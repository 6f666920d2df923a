/*
 * Checks that logged message text has its password values replaced by `***` while the text around
 * them stays as it was, even when the text is not complete JSON.
 */
#include "session/message_log.h"

#include <gtest/gtest.h>

using namespace corvane::sim;

TEST(MessageLog, MasksEveryPasswordValue) {
  // In the second row the mask must pass over the escaped quote and stop at the quote after the
  // escaped backslash; the spaces around the colon survive. A null has no secret to hide and
  // stays.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"([{"Password":"s3cret","Ssrc":1}])", R"([{"Password":"***","Ssrc":1}])"},
      {R"({"Password" : "a\"b\\","x":1})", R"({"Password" : "***","x":1})"},
      {R"({"Password":null})", R"({"Password":null})"},
      {R"([{"Password":"one"},{"Password":"two"}])", R"([{"Password":"***"},{"Password":"***"}])"},
      // Cut-off text: everything after an unterminated password is hidden.
      {R"([{"Password":"unterminated secret)", R"([{"Password":"***")"},
      {R"(no password here)", R"(no password here)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mask_passwords(c.in), c.out) << c.in;
}
