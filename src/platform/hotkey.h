#pragma once
// The system-wide hotkey facility: shortcuts registered with the system that work while other
// programs have the focus. Each platform provides `create_hotkey_facility` (linux/, which picks
// the X11 grab in x11/ or the desktop portal in portal/; win32/).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace corvane::platform {

enum class Key : std::uint16_t { f3 = 3 };

namespace modifier {
inline constexpr std::uint16_t none = 0;
inline constexpr std::uint16_t shift = 1 << 0;
inline constexpr std::uint16_t control = 1 << 1;
inline constexpr std::uint16_t alt = 1 << 2;
inline constexpr std::uint16_t super = 1 << 3;
} // namespace modifier

struct Shortcut {
  std::uint16_t modifiers = modifier::none;
  Key key = Key::f3;
  // The facility's identifier of the pair, derived from both.
  std::uint32_t id() const {
    return (std::uint32_t{modifiers} << 16) | static_cast<std::uint16_t>(key);
  }
  bool operator==(const Shortcut&) const = default;
};

enum class KeyState { pressed, released };

struct HotkeyEvent {
  Shortcut shortcut;
  std::uint32_t id; // the facility's identifier of the shortcut the event belongs to
  KeyState state;
};

// Called with `pressed` on the main thread as soon as the system reports the press (once per
// physical press, never for auto-repeat) and with `released` at most one polling interval after
// the release, on whichever thread the platform's key watcher reports it (Windows: the watcher
// thread; X11: the main thread). The handler must therefore be callable from any thread.
using HotkeyHandler = std::function<void(const HotkeyEvent&)>;

// Key state polling interval of the release watchers.
inline constexpr int release_poll_ms = 50;

class HotkeyFacility {
public:
  virtual ~HotkeyFacility() = default;
  // Registers a shortcut with the system; refused (for instance because another program holds
  // it) with an error. A registration lasts for the life of the facility.
  virtual Outcome register_shortcut(const Shortcut& shortcut) = 0;
};

// What the dispatcher should know about the hotkey while the program runs (F3 reaches the shell
// only while some windows have the focus; the desktop bound another key), as a plain-English
// sentence. Called on the main thread; a later notice replaces the earlier one.
using HotkeyNoticeHandler = std::function<void(const std::string& text)>;

// Sets the facility up on the main thread, with one handler for the events of every shortcut.
Result<std::unique_ptr<HotkeyFacility>> create_hotkey_facility(HotkeyHandler handler,
                                                               HotkeyNoticeHandler notices = {});

} // namespace corvane::platform
