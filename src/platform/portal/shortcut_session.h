#pragma once
// The desk microphone's one shortcut in a desktop portal session (org.freedesktop.portal.
// GlobalShortcuts), as plain logic apart from the D-Bus plumbing: what the portal's answers and
// signals mean for the key, and what the dispatcher must be told.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/hotkey.h"

namespace corvane::platform::portal {

// One shortcut as the portal reports it (BindShortcuts' answer, ShortcutsChanged).
struct BoundShortcut {
  std::string id;
  std::string trigger_description; // the desktop's words for the key, "F3"; may be empty
};

// Turns the portal's signals into the facility's events. Only signals for this session and this
// shortcut count. `Activated` is the press and `Deactivated` the release; a second `Activated`
// while down is the desktop's auto-repeat. When the session or the portal goes away while the
// key is down, the release is sent at once: the microphone must never stay open.
class ShortcutSession {
public:
  ShortcutSession(Shortcut shortcut, std::string shortcut_id, HotkeyHandler handler);

  // The session the portal created; signals of any other session are someone else's.
  void open(std::string session_handle);
  void activated(std::string_view session_handle, std::string_view shortcut_id);
  void deactivated(std::string_view session_handle, std::string_view shortcut_id);
  // The session closed (Session.Closed) or the portal left the bus: nothing more will come.
  void session_closed(std::string_view session_handle);
  void portal_gone();

  bool is_open() const { return !session_.empty(); }
  bool is_down() const { return down_; }

private:
  bool ours(std::string_view session_handle, std::string_view shortcut_id) const;
  void end();

  Shortcut shortcut_;
  std::string shortcut_id_;
  HotkeyHandler handler_;
  std::string session_;
  bool down_ = false;
};

// BindShortcuts' answer: the response code (0 = granted, 1 = the user cancelled, 2 = other) and
// the shortcuts bound. Refused unless granted and our shortcut is among them.
Outcome check_binding(std::uint32_t response, const std::vector<BoundShortcut>& bound,
                      std::string_view shortcut_id);

// What the dispatcher must be told about the desktop's binding of our shortcut: nothing while it
// is F3 (or the desktop does not say), otherwise that the desk microphone's bar does nothing.
std::optional<std::string> trigger_notice(const std::vector<BoundShortcut>& bound,
                                          std::string_view shortcut_id);

} // namespace corvane::platform::portal
