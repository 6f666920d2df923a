// The choice of window system and hotkey route from the session's environment, made before GTK
// starts.
#include <gtest/gtest.h>

#include "platform/linux/display_plan.h"

namespace corvane::platform {
namespace {

// Each row gives plan_display one set of session facts and one portal answer, then checks both the
// plan and whether the portal was asked at all.
TEST(DisplayPlan, FollowsTheSessionTheUserAndThePortal) {
  // Six rows expect the default-constructed plan, among them the one without any display, so
  // changing a default in DisplayPlan changes what they demand.
  const DisplayPlan x11_grab{};
  const DisplayPlan native_portal{.x11_only = false,
                                  .hotkey = HotkeyRoute::portal,
                                  .focus_only = false,
                                  .window_on_x11 = false};
  // With the window on Xwayland the grab hears the key while the console or another X11 window has
  // the focus, hence focus_only together with window_on_x11.
  const DisplayPlan under_xwayland{
      .x11_only = true, .hotkey = HotkeyRoute::x11_grab, .focus_only = true, .window_on_x11 = true};
  // The user's list starts with wayland, so the window stays native although DISPLAY would allow
  // Xwayland. The grab still goes through X11 and does not hear keys typed into the console
  // itself.
  const DisplayPlan wayland_window_grab{.x11_only = false,
                                        .hotkey = HotkeyRoute::x11_grab,
                                        .focus_only = true,
                                        .window_on_x11 = false};
  // Without DISPLAY there is no X server to grab on, so no route is left, and focus_only stays
  // false because there is no working key to limit.
  const DisplayPlan nothing{
      .x11_only = false, .hotkey = HotkeyRoute::none, .focus_only = false, .window_on_x11 = false};
  const struct {
    const char* what;
    // In order: the user's choice, the session type, WAYLAND_DISPLAY and DISPLAY. In " wayland
    // ,x11" the first entry decides, and the blanks around it do not count.
    SessionFacts facts;
    bool portal;
    DisplayPlan expected;
    // False in exactly the rows that expect x11_grab: a plan settled on X11 must not depend on the
    // portal.
    bool portal_asked;
  } cases[] = {
      {"X11 session", {"", "x11", "", ":0"}, true, x11_grab, false},
      {"no session type, only DISPLAY (Xvfb)", {"", "", "", ":99"}, false, x11_grab, false},
      {"no display at all", {"", "tty", "", ""}, false, x11_grab, false},
      {"Wayland with the portal", {"", "wayland", "wayland-0", ":0"}, true, native_portal, true},
      {"Wayland socket without a session type",
       {"", "", "wayland-1", ""},
       true,
       native_portal,
       true},
      {"Wayland session, WAYLAND_DISPLAY unset",
       {"", "wayland", "", ":0"},
       true,
       native_portal,
       true},
      {"Wayland without the portal: Xwayland",
       {"", "wayland", "wayland-0", ":0"},
       false,
       under_xwayland,
       true},
      {"Wayland without the portal or Xwayland",
       {"", "wayland", "wayland-0", ""},
       false,
       nothing,
       true},
      {"user's x11 in a Wayland session",
       {"x11", "wayland", "wayland-0", ":0"},
       true,
       x11_grab,
       false},
      {"user's x11 list", {"x11,wayland", "wayland", "wayland-0", ":0"}, true, x11_grab, false},
      {"user's wayland, portal",
       {"wayland", "wayland", "wayland-0", ":0"},
       true,
       native_portal,
       true},
      {"user's wayland, no portal: the window stays",
       {" wayland ,x11", "wayland", "wayland-0", ":0"},
       false,
       wayland_window_grab,
       true},
      {"user's * follows the session",
       {"*", "wayland", "wayland-0", ":0"},
       true,
       native_portal,
       true},
      {"user's * on X11", {"*", "x11", "", ":0"}, true, x11_grab, false},
      {"user's wayland in an X11 session", {"wayland", "x11", "", ":0"}, true, native_portal, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The portal's answer is passed as a callable, so the row can tell a plan made without asking
    // from one that asked and was told no.
    const DisplayPlan plan = plan_display(c.facts, [&] {
      asked = true;
      return c.portal;
    });
    EXPECT_EQ(plan, c.expected) << c.what;
    EXPECT_EQ(asked, c.portal_asked) << c.what;
  }
}

TEST(DisplayPlan, TheNoticeSaysWhereF3WorksAndWhichDesktopsGiveItEverywhere) {
  DisplayPlan plan{.x11_only = true, .focus_only = true, .window_on_x11 = true};
  const std::string under_xwayland = focus_only_notice(plan);
  EXPECT_NE(under_xwayland.find("only while the console or another X11 window has the focus"),
            std::string::npos)
      << under_xwayland;
  EXPECT_NE(under_xwayland.find("KDE Plasma 5.27"), std::string::npos);
  EXPECT_NE(under_xwayland.find("GNOME 48"), std::string::npos);
  // Only this flag changes, so the different wording must come from it: a native Wayland window
  // gets no key from an X11 grab.
  plan.window_on_x11 = false;
  EXPECT_NE(focus_only_notice(plan).find("not the console"), std::string::npos);
}

} // namespace
} // namespace corvane::platform
