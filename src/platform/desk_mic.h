#pragma once
// The desk microphone's push-to-talk bar sends F3: the shell turns its press and release into
// the page events "deskmic-down" and "deskmic-up".
#include <functional>
#include <string_view>

#include "platform/hotkey.h"

namespace corvane::platform {

// F3 without modifiers; a constant of the program.
inline constexpr Shortcut desk_mic_shortcut{modifier::none, Key::f3};

// Emits an event with a JSON payload to every page; the error is the emitter's business.
using EventEmitter = std::function<void(std::string_view event, std::string_view json_payload)>;

// The desk-mic handler: events of other shortcuts are ignored; the press and the release of F3
// are emitted with a null payload. It keeps no state between calls.
HotkeyHandler make_desk_mic_handler(EventEmitter emit);

// The hotkey facility's notices go to the pages as the lasting event "deskmic-notice", the text
// as a JSON string; an empty text takes the notice back. `emit_lasting` must also reach pages
// that load later (Host::emit_lasting).
HotkeyNoticeHandler make_desk_mic_notice_handler(EventEmitter emit_lasting);

} // namespace corvane::platform
