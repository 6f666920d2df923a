// Cross-built for Windows (scripts/build-windows.sh, into build-win/tests/) and run under
// Wine: the hotkey facility registers F3, and a second registration of F3, from a second
// facility as from a second copy of the program, is refused with the system's error. Prints one
// line per step; exit status 0 when everything behaved.
//   win32_hotkey_probe        both registrations in this process
//   win32_hotkey_probe hold   registers F3, prints "holding" and keeps it until standard input
//                             ends (the first copy, for a second process to try)
//   win32_hotkey_probe try    one registration; exit 0 if it was refused, 1 if it succeeded
#include <cstdio>
#include <string>

#include "platform/desk_mic.h"
#include "platform/hotkey.h"

using corvane::Outcome;
using namespace corvane::platform;

int main(int argc, char** argv) {
  const HotkeyHandler ignore = [](const HotkeyEvent&) {};
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" || mode == "try") {
    auto facility = create_hotkey_facility(ignore);
    if (!facility.ok()) return std::printf("facility: %s\n", facility.error().message.c_str()), 2;
    Outcome registration = facility.value()->register_shortcut(desk_mic_shortcut);
    std::printf("registration: %s\n",
                registration.ok() ? "ok" : registration.error().message.c_str());
    std::fflush(stdout);
    if (mode == "try") return registration.ok() ? 1 : 0;
    if (!registration.ok()) return 1;
    std::printf("holding\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
  }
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
