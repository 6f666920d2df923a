/*
 * Keeps one shortcut's press state for a portal session and judges the portal's binding answers.
 * Until open() stores a session handle, activated() and deactivated() ignore their signals; after
 * that, each passes a state change to the handler. Both ways of losing the session meet in end(),
 * which releases a held key. check_binding() and trigger_notice() keep no state and work only from
 * the list they are given.
 */
#include "platform/portal/shortcut_session.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace corvane::platform::portal {

namespace {

// The result points into `bound`, so it holds only while that vector lives unchanged; null when
// the id is absent.
const BoundShortcut* find_shortcut(const std::vector<BoundShortcut>& bound,
                                   std::string_view shortcut_id) {
  const auto found = std::find_if(bound.begin(), bound.end(),
                                  [&](const BoundShortcut& s) { return s.id == shortcut_id; });
  return found == bound.end() ? nullptr : &*found;
}

// "F3", " f3 " and "F3" in any case name the key; "Shift+F3" or "F13" do not.
bool names_f3(std::string_view text) {
  // isspace is undefined for negative values, which bytes of non-ASCII text become where char is
  // signed, hence the cast.
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  return text.size() == 2 && (text[0] == 'F' || text[0] == 'f') && text[1] == '3';
}

const std::string how_to_allow =
    "allow the shortcut \"Desk microphone push-to-talk\" for MCPTT Corvane with the key F3 in "
    "the desktop's shortcut settings, or confirm it when the desktop asks, then start the "
    "console again";

} // namespace

ShortcutSession::ShortcutSession(Shortcut shortcut, std::string shortcut_id, HotkeyHandler handler)
    : shortcut_(shortcut), shortcut_id_(std::move(shortcut_id)), handler_(std::move(handler)) {}

void ShortcutSession::open(std::string session_handle) {
  session_ = std::move(session_handle);
}

// Before open() and after end() the stored handle is empty; the first test keeps an empty incoming
// handle from matching it.
bool ShortcutSession::ours(std::string_view session_handle, std::string_view shortcut_id) const {
  return !session_.empty() && session_handle == session_ && shortcut_id == shortcut_id_;
}

void ShortcutSession::activated(std::string_view session_handle, std::string_view shortcut_id) {
  if (!ours(session_handle, shortcut_id) || down_) return;
  // Set before the handler runs, so that is_down() already agrees with the event it receives.
  down_ = true;
  handler_({shortcut_, shortcut_.id(), KeyState::pressed});
}

void ShortcutSession::deactivated(std::string_view session_handle, std::string_view shortcut_id) {
  // A release without a press before it is dropped, so the handler sees presses and releases
  // strictly in turn.
  if (!ours(session_handle, shortcut_id) || !down_) return;
  down_ = false;
  handler_({shortcut_, shortcut_.id(), KeyState::released});
}

void ShortcutSession::session_closed(std::string_view session_handle) {
  if (!session_.empty() && session_handle == session_) end();
}

void ShortcutSession::portal_gone() {
  end();
}

void ShortcutSession::end() {
  // Cleared first: a late `Deactivated` for this session then fails ours() and cannot send a
  // second release.
  session_.clear();
  if (!down_) return;
  down_ = false;
  handler_({shortcut_, shortcut_.id(), KeyState::released});
}

Outcome check_binding(std::uint32_t response, const std::vector<BoundShortcut>& bound,
                      std::string_view shortcut_id) {
  if (response == 1)
    return Error{"the desk microphone's shortcut F3 was not allowed: " + how_to_allow};
  if (response != 0)
    return Error{"the desktop refused the desk microphone's shortcut F3 (portal response " +
                 std::to_string(response) + "): " + how_to_allow};
  // A granted response alone is not enough, as the list may still lack our id.
  if (!find_shortcut(bound, shortcut_id))
    return Error{"the desktop did not bind the desk microphone's shortcut F3: " + how_to_allow};
  return Done{};
}

std::optional<std::string> trigger_notice(const std::vector<BoundShortcut>& bound,
                                          std::string_view shortcut_id) {
  const BoundShortcut* ours = find_shortcut(bound, shortcut_id);
  if (!ours)
    return "The desktop no longer has the desk microphone's shortcut: its bar (F3) does nothing "
           "until the shortcut is set to F3 again in the desktop's shortcut settings and the "
           "console is restarted.";
  // An empty description is taken as no news; "Shift+F3" fails names_f3() and gives the notice
  // below.
  if (ours->trigger_description.empty() || names_f3(ours->trigger_description)) return {};
  return "The desk microphone's shortcut is set to " + ours->trigger_description +
         " instead of F3: the desk microphone sends only F3, so its bar does nothing until the "
         "shortcut is set back to F3 in the desktop's shortcut settings.";
}

} // namespace corvane::platform::portal
