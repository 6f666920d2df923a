#pragma once
// Which window system the shell's window runs on and how F3 reaches the shell, decided from the
// environment before GTK starts. Plain data in, plain data out: no GTK, no D-Bus.
//
// GTK 3 opens a native Wayland window whenever WAYLAND_DISPLAY is set, and an X11 key grab then
// lands on Xwayland, which passes F3 on only while an X11 window has the focus. On Wayland the
// key therefore comes through the desktop portal's global shortcuts where the desktop offers
// them (KDE Plasma 5.27+, GNOME 48+); elsewhere the window runs under Xwayland with the grab,
// and the dispatcher is told what that costs.
#include <functional>
#include <string>

namespace corvane::platform {

// The environment as the user's session sets it; an unset variable is empty.
struct SessionFacts {
  std::string gdk_backend;     // GDK_BACKEND: the user's own choice of GTK backends
  std::string session_type;    // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
  std::string wayland_display; // WAYLAND_DISPLAY
  std::string x_display;       // DISPLAY
};

enum class HotkeyRoute {
  x11_grab, // the key grab on the X server (X11, or Xwayland in a Wayland session)
  portal,   // org.freedesktop.portal.GlobalShortcuts
  none,     // neither: a Wayland session without the portal and without an X server
};

struct DisplayPlan {
  // Run the window under X11 only (gdk_set_allowed_backends("x11")): Xwayland in a Wayland
  // session, so that the grab sees F3 at least while the console has the focus.
  bool x11_only = false;
  HotkeyRoute hotkey = HotkeyRoute::x11_grab;
  // The grab works only while an X11 window has the focus; the dispatcher must be told.
  bool focus_only = false;
  // The console's own window is an X11 window (so the grab sees F3 while it has the focus).
  bool window_on_x11 = true;
  bool operator==(const DisplayPlan&) const = default;
};

// `portal_has_global_shortcuts` is asked only where the answer matters (a D-Bus round trip).
DisplayPlan plan_display(const SessionFacts& facts,
                         const std::function<bool()>& portal_has_global_shortcuts);

// The dispatcher's notice for a plan with `focus_only`, in plain words.
std::string focus_only_notice(const DisplayPlan& plan);

} // namespace corvane::platform
