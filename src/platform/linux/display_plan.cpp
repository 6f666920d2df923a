#include "platform/linux/display_plan.h"

#include <string_view>

namespace corvane::platform {

namespace {

// GDK_BACKEND is a comma-separated list tried in order; "*" means GTK's own order.
std::string_view first_backend(std::string_view list) {
  const auto comma = list.find(',');
  std::string_view first = list.substr(0, comma);
  while (!first.empty() && first.front() == ' ')
    first.remove_prefix(1);
  while (!first.empty() && first.back() == ' ')
    first.remove_suffix(1);
  return first;
}

} // namespace

DisplayPlan plan_display(const SessionFacts& facts,
                         const std::function<bool()>& portal_has_global_shortcuts) {
  // GTK takes Wayland whenever WAYLAND_DISPLAY is set, even with DISPLAY set too.
  const bool wayland_session = !facts.wayland_display.empty() || facts.session_type == "wayland";
  const bool user_choice = !facts.gdk_backend.empty();
  bool on_wayland = wayland_session;
  if (user_choice) {
    const std::string_view first = first_backend(facts.gdk_backend);
    if (first == "x11")
      on_wayland = false;
    else if (first == "wayland")
      on_wayland = true;
  }

  DisplayPlan plan;
  if (!on_wayland) return plan; // X11 as today, or the user's own X11 choice
  plan.window_on_x11 = false;
  if (portal_has_global_shortcuts()) {
    plan.hotkey = HotkeyRoute::portal;
    return plan;
  }
  if (facts.x_display.empty()) {
    plan.hotkey = HotkeyRoute::none;
    return plan;
  }
  plan.focus_only = true;
  // A backend the user set wins: the window stays where the user put it.
  if (!user_choice) {
    plan.x11_only = true;
    plan.window_on_x11 = true;
  }
  return plan;
}

std::string focus_only_notice(const DisplayPlan& plan) {
  const std::string where = plan.window_on_x11 ? "the console or another X11 window has"
                                               : "an X11 window (not the console) has";
  return "This desktop gives no global shortcuts to Wayland programs: the desk microphone (F3) "
         "works only while " +
         where +
         " the focus. KDE Plasma 5.27 or later and GNOME 48 or later give F3 to the console "
         "everywhere.";
}

} // namespace corvane::platform
