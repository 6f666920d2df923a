// The desktop portal's hotkey facility alone, without a window: it registers F3 through the
// portal on the session bus and prints what reaches the desk-mic handler and the notices, one a
// line: "ready", "probe: <error>" (then exit 1), "deskmic-down", "deskmic-up", "notice <text>".
// With --check it only prints whether the portal offers global shortcuts ("portal yes|no").
// Runs until standard input ends.
#include <gio/gio.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "platform/desk_mic.h"
#include "platform/linux/hotkey_routes.h"
#include "platform/portal/portal_probe.h"

namespace {

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  if (argc > 1 && std::string(argv[1]) == "--check") {
    print_line(platform::portal::has_global_shortcuts() ? "portal yes" : "portal no");
    return 0;
  }
  auto facility = platform::create_portal_hotkey_facility(
      platform::make_desk_mic_handler(
          [](std::string_view event, std::string_view) { print_line(std::string(event)); }),
      [](const std::string& text) { print_line("notice " + text); });
  Outcome registered = facility.ok()
                           ? facility.value()->register_shortcut(platform::desk_mic_shortcut)
                           : Outcome(facility.error());
  if (!registered.ok()) {
    print_line("probe: " + registered.error().message);
    std::fflush(nullptr);
    std::_Exit(1);
  }
  print_line("ready");
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread([loop] {
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    g_main_loop_quit(loop);
  }).detach();
  g_main_loop_run(loop);
  std::fflush(nullptr);
  std::_Exit(0);
}
