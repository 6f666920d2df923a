// Picks the hotkey facility by the display plan: the X11 grab, or the desktop portal on Wayland.
#include "platform/hotkey.h"
#include "platform/linux/display_session.h"
#include "platform/linux/hotkey_routes.h"

namespace corvane::platform {

Result<std::unique_ptr<HotkeyFacility>> create_hotkey_facility(HotkeyHandler handler,
                                                               HotkeyNoticeHandler notices) {
  const DisplayPlan& plan = display_plan();
  switch (plan.hotkey) {
  case HotkeyRoute::portal:
    // The portal facility keeps the notice handler, since the desktop can rebind the key or close
    // the session later.
    return create_portal_hotkey_facility(std::move(handler), std::move(notices));
  case HotkeyRoute::none:
    return Error{"this Wayland desktop offers no global shortcuts (the desktop portal has no "
                 "GlobalShortcuts) and there is no X server for the key F3; KDE Plasma 5.27 or "
                 "later and GNOME 48 or later offer them"};
  case HotkeyRoute::x11_grab:
    break;
  }
  auto facility = create_x11_hotkey_facility(std::move(handler));
  // Told only once the grab holds; a failed one reports just its error. With WAYLAND_DISPLAY and
  // DISPLAY set, no GDK_BACKEND and no portal shortcuts, the route stays x11_grab with focus_only
  // true, so the notice goes out. An empty handler would throw if called.
  if (facility.ok() && plan.focus_only && notices) notices(focus_only_notice(plan));
  return facility;
}

} // namespace corvane::platform
