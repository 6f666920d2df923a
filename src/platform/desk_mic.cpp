/*
 * Builds a handler that owns its emitter and turns matching key events into page events with a
 * null payload.
 */
#include "platform/desk_mic.h"

namespace corvane::platform {

HotkeyHandler make_desk_mic_handler(EventEmitter emit) {
  return [own = desk_mic_shortcut, emit = std::move(emit)](const HotkeyEvent& event) {
    if (event.shortcut != own || event.id != own.id()) return;
    emit(event.state == KeyState::pressed ? "deskmic-down" : "deskmic-up", "null");
  };
}

} // namespace corvane::platform
