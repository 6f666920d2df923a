#include "platform/desk_mic.h"

#include <nlohmann/json.hpp>

namespace corvane::platform {

HotkeyHandler make_desk_mic_handler(EventEmitter emit) {
  return [own = desk_mic_shortcut, emit = std::move(emit)](const HotkeyEvent& event) {
    if (event.shortcut != own || event.id != own.id()) return;
    emit(event.state == KeyState::pressed ? "deskmic-down" : "deskmic-up", "null");
  };
}

HotkeyNoticeHandler make_desk_mic_notice_handler(EventEmitter emit_lasting) {
  return [emit = std::move(emit_lasting)](const std::string& text) {
    // ensure_ascii: the payload is a JSON literal in a script, whatever the text holds.
    emit("deskmic-notice", nlohmann::json(text).dump(-1, ' ', true));
  };
}

} // namespace corvane::platform
