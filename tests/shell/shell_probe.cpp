// A test program that runs the shell's own host (window, web view, bridge, permission handler,
// hotkey facility) around probe pages. Probe pages live under /probe/ and are read from the
// directory given on the command line; everything else comes from the embedded content, as in
// the shell. A page reports by requesting /report/<URI-encoded text>, which is printed as
// "report <text>". Standard input takes commands, one a line:
//   emit <event> <json payload>   sends an event to the pages
//   lasting <event> <json payload> sends a lasting event (Host::emit_lasting)
//   quit                          ends the loop
// Usage: shell_probe <pages-dir> <start page> [--mock-capture] [--hotkey] [--no-permissions]
#include <glib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/config.h"
#include "platform/content_source.h"
#include "platform/desk_mic.h"
#include "platform/host.h"
#include "platform/hotkey.h"

namespace {

using namespace corvane;

void print_line(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

platform::ContentSource probe_source(std::string pages_dir) {
  return [pages_dir, embedded = platform::embedded_content_source()](
             std::string_view path) -> platform::ContentResponse {
    constexpr std::string_view report = "/report/", probe = "/probe/";
    if (path.starts_with(report)) {
      gchar* text = g_uri_unescape_string(std::string(path.substr(report.size())).c_str(), nullptr);
      print_line("report " + std::string(text ? text : "<undecodable>"));
      g_free(text);
      return {.status = 200, .content_type = "text/plain", .body = "ok"};
    }
    if (path.starts_with(probe)) {
      const std::string name(path.substr(probe.size()));
      std::ifstream file(pages_dir + "/" + name, std::ios::binary);
      if (name.find("..") != std::string::npos || !file)
        return {.status = 404, .content_type = "text/plain", .body = "Not Found"};
      std::ostringstream body;
      body << file.rdbuf();
      return {.status = 200, .content_type = "text/html", .body = body.str()};
    }
    return embedded(path);
  };
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: shell_probe <pages-dir> <start page> [options]\n");
    return 2;
  }
  bool mock_capture = false, hotkey = false, permissions = true;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--mock-capture")
      mock_capture = true;
    else if (option == "--hotkey")
      hotkey = true;
    else if (option == "--no-permissions")
      permissions = false;
  }

  platform::HostOptions options;
  options.identifier = std::string(built_in_config().identity.identifier);
  options.content = probe_source(argv[1]);
  options.mock_capture_devices = mock_capture;
  options.console_to_stdout = true;
  auto created = platform::create_host(std::move(options));
  if (!created.ok()) {
    std::fprintf(stderr, "probe: %s\n", created.error().message.c_str());
    return 1;
  }
  platform::Host& host = *created.value();

  WindowSpec window_spec = built_in_config().window;
  const std::string start = std::string("probe/") + argv[2];
  window_spec.start_page = start;

  std::unique_ptr<platform::HotkeyFacility> hotkeys;
  const int status = host.run([&] {
    if (Outcome created = host.create_window(window_spec); !created.ok()) {
      std::fprintf(stderr, "probe: %s\n", created.error().message.c_str());
      host.quit(1);
      return;
    }
    if (permissions) (void)host.install_microphone_permission_handler();
    if (hotkey) {
      auto facility = platform::create_hotkey_facility(
          platform::make_desk_mic_handler(
              [&host](std::string_view event, std::string_view payload) {
                (void)host.emit(event, payload);
              }),
          platform::make_desk_mic_notice_handler(
              [&host](std::string_view event, std::string_view payload) {
                (void)host.emit_lasting(event, payload);
              }));
      Outcome registered = facility.ok()
                               ? facility.value()->register_shortcut(platform::desk_mic_shortcut)
                               : Outcome(facility.error());
      if (!registered.ok()) {
        std::fprintf(stderr, "probe: %s\n", registered.error().message.c_str());
        host.quit(1);
        return;
      }
      hotkeys = std::move(facility.value());
    }
    print_line("ready");
    std::thread([&host] {
      std::string line;
      while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command, event;
        words >> command >> event;
        std::string payload;
        std::getline(words >> std::ws, payload);
        if (command == "quit") break;
        if (command == "emit" || command == "lasting") {
          Outcome emitted =
              command == "emit" ? host.emit(event, payload) : host.emit_lasting(event, payload);
          print_line(emitted.ok() ? "emitted " + event : "emit-failed " + emitted.error().message);
        }
      }
      host.post([&host] { host.quit(0); });
    }).detach();
  });
  std::fflush(nullptr);
  std::_Exit(status);
}
