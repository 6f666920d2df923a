#pragma once
// The Linux hotkey facilities; `create_hotkey_facility` (hotkey_linux.cpp) picks one by the
// display plan made before GTK started.
#include <memory>

#include "common/result.h"
#include "platform/hotkey.h"

namespace corvane::platform {

// The key grab on the X server named by DISPLAY (x11/).
Result<std::unique_ptr<HotkeyFacility>> create_x11_hotkey_facility(HotkeyHandler handler);

// The desktop portal's global shortcuts on the session bus (portal/). Takes the per-user lock
// first: a second copy fails here as it fails at the X11 grab, before any portal call.
Result<std::unique_ptr<HotkeyFacility>> create_portal_hotkey_facility(HotkeyHandler handler,
                                                                      HotkeyNoticeHandler notices);

} // namespace corvane::platform
