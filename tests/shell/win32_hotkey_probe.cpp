// Cross-built for Windows (scripts/cross-win32.sh) and run under Wine: the hotkey facility
// registers F3, and a second registration of F3, from a second facility as from a second copy
// of the program, is refused with the system's error. Prints one line per step; exit status 0
// when everything behaved.
#include <cstdio>

#include "platform/desk_mic.h"
#include "platform/hotkey.h"

using corvane::Outcome;
using namespace corvane::platform;

int main() {
  const HotkeyHandler ignore = [](const HotkeyEvent&) {};
  auto first = create_hotkey_facility(ignore);
  if (!first.ok()) {
    std::printf("first facility: %s\n", first.error().message.c_str());
    return 1;
  }
  if (Outcome first_registration = first.value()->register_shortcut(desk_mic_shortcut);
      !first_registration.ok()) {
    std::printf("first registration: %s\n", first_registration.error().message.c_str());
    return 1;
  }
  std::printf("first registration: ok\n");

  auto second = create_hotkey_facility(ignore);
  if (!second.ok()) {
    std::printf("second facility: %s\n", second.error().message.c_str());
    return 1;
  }
  Outcome second_registration = second.value()->register_shortcut(desk_mic_shortcut);
  std::printf("second registration: %s\n",
              second_registration.ok() ? "ok" : second_registration.error().message.c_str());
  return second_registration.ok() ? 1 : 0;
}
