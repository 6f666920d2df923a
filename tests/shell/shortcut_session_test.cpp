// The portal's answers and signals for the desk microphone's shortcut, without D-Bus.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/desk_mic.h"
#include "platform/portal/shortcut_session.h"

namespace corvane::platform::portal {
namespace {

constexpr const char* session = "/org/freedesktop/portal/desktop/session/1_5/corvane_1_2";

struct Recorder {
  std::vector<KeyState> states;
  HotkeyHandler handler() {
    return [this](const HotkeyEvent& event) {
      EXPECT_EQ(event.shortcut, desk_mic_shortcut);
      EXPECT_EQ(event.id, desk_mic_shortcut.id());
      states.push_back(event.state);
    };
  }
};

using enum KeyState;

TEST(ShortcutSession, PressAndReleaseInOrderWithRepeatsAndStrangersIgnored) {
  Recorder seen;
  ShortcutSession keys(desk_mic_shortcut, "deskmic", seen.handler());
  keys.activated(session, "deskmic"); // before the session is ours: not ours
  keys.open(session);
  keys.activated(session, "deskmic");
  keys.activated(session, "deskmic"); // the desktop's auto-repeat
  keys.activated("/org/freedesktop/portal/desktop/session/1_9/other", "deskmic");
  keys.deactivated(session, "other-shortcut");
  keys.deactivated("/org/freedesktop/portal/desktop/session/1_9/other", "deskmic");
  EXPECT_EQ(seen.states, (std::vector<KeyState>{pressed}));
  keys.deactivated(session, "deskmic");
  keys.deactivated(session, "deskmic"); // a stray second release
  keys.activated(session, "deskmic");
  keys.deactivated(session, "deskmic");
  EXPECT_EQ(seen.states, (std::vector<KeyState>{pressed, released, pressed, released}));
}

TEST(ShortcutSession, TheKeyIsReleasedAtOnceWhenTheSessionOrThePortalGoes) {
  for (const bool portal_gone : {false, true}) {
    Recorder seen;
    ShortcutSession keys(desk_mic_shortcut, "deskmic", seen.handler());
    keys.open(session);
    keys.activated(session, "deskmic");
    keys.session_closed("/org/freedesktop/portal/desktop/session/1_9/other"); // not ours
    ASSERT_TRUE(keys.is_down());
    if (portal_gone)
      keys.portal_gone();
    else
      keys.session_closed(session);
    EXPECT_EQ(seen.states, (std::vector<KeyState>{pressed, released})) << portal_gone;
    // Nothing more counts, and a second ending sends nothing.
    keys.activated(session, "deskmic");
    keys.portal_gone();
    keys.session_closed(session);
    EXPECT_EQ(seen.states.size(), 2u) << portal_gone;
    EXPECT_FALSE(keys.is_open());
  }
  Recorder idle;
  ShortcutSession keys(desk_mic_shortcut, "deskmic", idle.handler());
  keys.open(session);
  keys.portal_gone();
  EXPECT_TRUE(idle.states.empty()); // no release without a press
}

TEST(Binding, GrantedOnlyWithOurShortcutAndSaysHowToAllowIt) {
  const std::vector<BoundShortcut> ours{{"deskmic", "F3"}};
  EXPECT_TRUE(check_binding(0, ours, "deskmic").ok());
  const struct {
    const char* what;
    std::uint32_t response;
    std::vector<BoundShortcut> bound;
  } refused[] = {
      {"cancelled by the user", 1, ours},
      {"ended otherwise", 2, ours},
      {"granted without our shortcut", 0, {{"something-else", "F3"}}},
      {"granted with nothing", 0, {}},
  };
  for (const auto& c : refused) {
    const Outcome outcome = check_binding(c.response, c.bound, "deskmic");
    ASSERT_FALSE(outcome.ok()) << c.what;
    EXPECT_NE(outcome.error().message.find("allow the shortcut"), std::string::npos) << c.what;
    EXPECT_NE(outcome.error().message.find("F3"), std::string::npos) << c.what;
  }
}

TEST(Binding, ATriggerOtherThanF3IsToldAndF3IsNot) {
  const struct {
    const char* trigger;
    bool told;
  } cases[] = {{"F3", false},      {" f3 ", false}, {"", false},         {"F4", true},
               {"Shift+F3", true}, {"F13", true},   {"Ctrl+Alt+T", true}};
  for (const auto& c : cases) {
    const auto notice = trigger_notice({{"other", "F9"}, {"deskmic", c.trigger}}, "deskmic");
    EXPECT_EQ(notice.has_value(), c.told) << c.trigger;
    if (notice) {
      EXPECT_NE(notice->find(std::string(c.trigger) + " instead of F3"), std::string::npos);
    }
  }
  const auto removed = trigger_notice({{"other", "F9"}}, "deskmic");
  ASSERT_TRUE(removed.has_value());
  EXPECT_NE(removed->find("no longer has"), std::string::npos);
}

} // namespace
} // namespace corvane::platform::portal
