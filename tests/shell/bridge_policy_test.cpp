// The bridge's policy and the desk-mic handler, without a web view: what a page may ask of the
// shell, what reaches the page, and which events the desk-mic handler emits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/desk_mic.h"
#include "platform/host.h"

namespace corvane::platform {
namespace {

// Stands in for the real host and records the two effects a page can ask for, events and the
// always-on-top flag. The other calls succeed without doing anything, except that post runs its
// work at once on the caller's thread.
class RecordingHost final : public Host {
public:
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<bool> on_top;

  Outcome create_window(const WindowSpec&) override { return Done{}; }
  Outcome emit(std::string_view event, std::string_view json_payload) override {
    emitted.emplace_back(event, json_payload);
    return Done{};
  }
  void set_always_on_top(bool flag) override { on_top.push_back(flag); }
  Outcome install_microphone_permission_handler() override { return Done{}; }
  void post(std::function<void()> work) override { work(); }
  int run(std::function<void()>) override { return 0; }
  void quit(int) override {}
};

// The first argument is the id of the message being answered, so messages compared with this text
// must carry id 7. A null second argument means success; a refusal has an error string there.
constexpr std::string_view settled_ok = "window.__CORVANE_SETTLE__(7, null);";

// The payload reaches the host as JSON text, and a message without one emits "null".
TEST(PageMessages, CarriesOutTheGrantedCommands) {
  RecordingHost host;
  const std::string reply = handle_page_message(
      host, "main", R"({"id":7,"cmd":"emit","event":"probe-echo","payload":{"a":[1,"x"]}})");
  EXPECT_NE(reply.find(settled_ok), std::string::npos) << reply;
  ASSERT_EQ(host.emitted.size(), 1u);
  EXPECT_EQ(host.emitted[0].first, "probe-echo");
  EXPECT_EQ(host.emitted[0].second, R"({"a":[1,"x"]})");

  EXPECT_NE(
      handle_page_message(host, "main", R"({"id":7,"cmd":"emit","event":"e"})").find(settled_ok),
      std::string::npos);
  EXPECT_EQ(host.emitted.back().second, "null");

  handle_page_message(host, "main",
                      R"({"id":1,"cmd":"set_always_on_top","window":"main","flag":true})");
  handle_page_message(host, "main",
                      R"({"id":2,"cmd":"set_always_on_top","window":"main","flag":false})");
  EXPECT_EQ(host.on_top, (std::vector<bool>{true, false}));
}

// A refusal still settles the page's promise, under the id 3 of the message, with a string that
// contains the listed error.
TEST(PageMessages, RefusesEverythingElseWithAnErrorAndNoEffect) {
  const struct {
    const char* message;
    const char* error;
  } cases[] = {
      {R"({"id":3,"cmd":"exit"})", "not allowed"},
      {R"({"id":3,"cmd":"updater.check"})", "not allowed"},
      {R"({"id":3})", "missing command"},
      {R"({"id":3,"cmd":"emit","event":"two words"})", "invalid event name"},
      {R"({"id":3,"cmd":"emit","event":"x\");alert(1);//"})", "invalid event name"},
      {R"({"id":3,"cmd":"emit","event":""})", "invalid event name"},
      {R"({"id":3,"cmd":"emit","event":42})", "must be a string"},
      {R"({"id":3,"cmd":"set_always_on_top","window":"other","flag":true})", "that window"},
      {R"({"id":3,"cmd":"set_always_on_top","flag":true})", "that window"},
      {R"({"id":3,"cmd":"set_always_on_top","window":"main","flag":"yes"})", "boolean"},
      {R"({"id":3,"cmd":"set_always_on_top","window":"main","flag":1})", "boolean"},
  };
  for (const auto& row : cases) {
    // A fresh host for each row, so an effect can be blamed on the message that caused it.
    RecordingHost host;
    const std::string reply = handle_page_message(host, "main", row.message);
    EXPECT_NE(reply.find("window.__CORVANE_SETTLE__(3, \""), std::string::npos) << row.message;
    EXPECT_NE(reply.find(row.error), std::string::npos) << row.message << " -> " << reply;
    EXPECT_TRUE(host.emitted.empty()) << row.message;
    EXPECT_TRUE(host.on_top.empty()) << row.message;
  }
}

// A reply needs an id to settle, and only a non-negative integer counts as one. Text that is not a
// JSON object, or whose id is missing, a string, negative or fractional, gets an empty reply and
// has no effect.
TEST(PageMessages, IgnoresWhatTheBridgeDidNotSend) {
  for (const char* message :
       {"", "not json", "[1,2]", R"("text")", R"({"cmd":"emit","event":"e"})",
        R"({"id":"7","cmd":"emit","event":"e"})", R"({"id":-1,"cmd":"emit","event":"e"})",
        R"({"id":1.5,"cmd":"emit","event":"e"})"}) {
    RecordingHost host;
    EXPECT_EQ(handle_page_message(host, "main", message), "") << message;
    EXPECT_TRUE(host.emitted.empty()) << message;
  }
}

// nested("[", "]", 3) gives "[[[]]]". With the object opener the innermost member has no value, so
// that text is not valid JSON.
std::string nested(std::string_view open, std::string_view close, int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i)
    text += open;
  for (int i = 0; i < levels; ++i)
    text += close;
  return text;
}

// The id comes first on purpose: a message refused for its size or depth is answered under id 5
// without having been parsed.
std::string emit_with_payload(const std::string& payload) {
  return R"({"id":5,"cmd":"emit","event":"probe-echo","payload":)" + payload + "}";
}

// The refusal must be "message too large" even for text that is unclosed or invalid, which shows
// that the limits apply before the parser sees it. Brackets inside strings add no depth, so
// 100,000 of them in a string pass while the same number as arrays do not. The string of 1 << 20
// letters exceeds 1 MiB once its quotes and the rest of the message are added.
TEST(PageMessages, SizeAndDepthAreCappedBeforeParsing) {
  const std::string deep_array = nested("[", "]", 100000);
  const std::string deep_object = nested(R"({"a":)", "}", 100000);
  const std::string refusal = "window.__CORVANE_SETTLE__(5, \"message too large";
  const struct {
    // Names the row in failure output, where the message itself would be far too long.
    const char* what;
    std::string message;
    bool carried_out;
  } cases[] = {
      {"100,000 nested arrays", emit_with_payload(deep_array), false},
      {"100,000 nested objects", emit_with_payload(deep_object), false},
      {"deep and never closed", emit_with_payload(std::string(100000, '[')), false},
      {"a payload past 1 MiB", emit_with_payload('"' + std::string(1 << 20, 'x') + '"'), false},
      {"60 levels", emit_with_payload(nested("[", "]", 60)), true},
      {"brackets inside a string", emit_with_payload('"' + std::string(100000, '[') + '"'), true},
      {"escaped quotes inside a string",
       emit_with_payload(
           R"(["\"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\""])"),
       true},
  };
  for (const auto& row : cases) {
    RecordingHost host;
    const std::string reply = handle_page_message(host, "main", row.message);
    EXPECT_EQ(host.emitted.size(), row.carried_out ? 1u : 0u) << row.what;
    if (row.carried_out)
      EXPECT_NE(reply.find("window.__CORVANE_SETTLE__(5, null);"), std::string::npos) << row.what;
    else
      EXPECT_NE(reply.find(refusal), std::string::npos)
          << row.what << " -> " << reply.substr(0, 200);
  }

  // Without the bridge's leading id there is no promise to settle: nothing at all.
  RecordingHost host;
  EXPECT_EQ(handle_page_message(host, "main", R"({"cmd":"emit","payload":)" + deep_array + "}"),
            "");
  EXPECT_TRUE(host.emitted.empty());
  // Events sent by the shell itself meet a depth limit too, not only messages from pages.
  EXPECT_FALSE(event_delivery_script("shell-event", deep_array).ok());
}

TEST(EventDelivery, NameAndPayloadAreJsonLiterals) {
  auto script = event_delivery_script("update-installing", "\"1.2.0\\u2028</script>\"");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script.value(), "window.__CORVANE_DELIVER__ && "
                            "window.__CORVANE_DELIVER__(\"update-installing\", "
                            "\"1.2.0\\u2028</script>\");");
  EXPECT_TRUE(event_delivery_script("deskmic-down", "null").ok());
  EXPECT_FALSE(event_delivery_script("deskmic-down", "").ok());
  EXPECT_FALSE(event_delivery_script("deskmic-down", "null); alert(1); (").ok());
  EXPECT_FALSE(event_delivery_script("x\"); alert(1); (\"", "null").ok());
}

// Pressing gives "deskmic-down" and releasing "deskmic-up", both with a null payload. The last
// event carries the F3 shortcut under the identifier of Shift+F3 and must emit nothing, so
// comparing the shortcut alone is not enough.
TEST(DeskMicHandler, EmitsTheEventOfTheStateForF3Only) {
  std::vector<std::pair<std::string, std::string>> emitted;
  const HotkeyHandler handler =
      make_desk_mic_handler([&](std::string_view event, std::string_view payload) {
        emitted.emplace_back(event, payload);
      });
  const Shortcut f3 = desk_mic_shortcut;
  const Shortcut shift_f3{modifier::shift, Key::f3};

  handler({f3, f3.id(), KeyState::pressed});
  handler({f3, f3.id(), KeyState::released});
  handler({shift_f3, shift_f3.id(), KeyState::pressed});
  handler({f3, shift_f3.id(), KeyState::pressed}); // another registration's identifier

  using Emitted = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(emitted, (Emitted{{"deskmic-down", "null"}, {"deskmic-up", "null"}}));
}

} // namespace
} // namespace corvane::platform
