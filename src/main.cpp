// Start-up of the desktop shell: build the application from the compiled-in configuration, open
// the main window, run the setup step (desk-mic hotkey, microphone grant, update check loop),
// and run until the window closes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/config.h"
#include "content/content_table.h"
#include "platform/content_source.h"
#include "platform/desk_mic.h"
#include "platform/fatal_notice.h"
#include "platform/host.h"
#include "platform/hotkey.h"
#include "platform/process.h"
#include "platform/site_management.h"
#include "update/update_loop.h"

namespace {

using namespace corvane;
using platform::Host;

void report_fatal(const Error& error) {
  const std::string text = "error while running MCPTT Corvane: " + error.message;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  platform::show_fatal_error("MCPTT Corvane", text);
}

// Ends the process at once: neither the update loop's worker threads nor a key watcher is
// waited for, and no destructor runs behind the back of a thread that still uses it.
[[noreturn]] void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

struct Application {
  const AppConfig& config;
  std::vector<std::string> args;
  std::unique_ptr<Host> host;
  std::unique_ptr<platform::HotkeyFacility> hotkeys;
};

Result<std::unique_ptr<Host>> build_host(const AppConfig& config) {
  const std::string start = "/" + std::string(config.window.start_page);
  if (!content::find(start)) return Error{"the start page " + start + " is not in the content"};
  platform::HostOptions options;
  options.identifier = std::string(config.identity.identifier);
  options.content = platform::embedded_content_source();
  // The window icon is the service logo from the content table, scaled down.
  if (const content::Entry* logo = content::find("/assets/mcptt-logo.png"))
    options.window_icon = content::decompress(*logo).value_or("");
  options.trusted_host = std::string(config.dispatch.host);
  options.trusted_cert_pem = std::string(config.dispatch.trusted_cert_pem);
  options.mock_capture_devices = config.test.mock_capture_devices;
  // A web view that cannot be brought back after start-up ends the program as a failed start
  // does.
  options.on_fatal = [](const Error& error) {
    report_fatal(error);
    end_process(EXIT_FAILURE);
  };
  return platform::create_host(std::move(options));
}

update::LoopHooks update_hooks(Application& app) {
  Host& host = *app.host;
  return {
      .emit = [&host](std::string_view event,
                      std::string_view json_payload) { (void)host.emit(event, json_payload); },
      .request_restart =
          [&host, args = app.args] {
            host.post([args] {
              const Error failure = platform::restart_program(args);
              report_fatal(failure);
              end_process(EXIT_FAILURE);
            });
          },
      .cleanup_before_exit = [] { std::fflush(nullptr); },
      .release_before_install = [&host] { host.release_for_installer(); },
      .resume_after_failed_install = [&host] { host.resume_after_installer_failed(); },
  };
}

Outcome setup(Application& app) {
  Host& host = *app.host;
  auto hotkeys = platform::create_hotkey_facility(
      platform::make_desk_mic_handler(
          [&host](std::string_view event, std::string_view json_payload) {
            (void)host.emit(event, json_payload); // a page that misses an event just misses it
          }),
      platform::make_desk_mic_notice_handler(
          [&host](std::string_view event, std::string_view json_payload) {
            (void)host.emit_lasting(event, json_payload);
          }));
  if (!hotkeys.ok()) return hotkeys.error();
  app.hotkeys = std::move(hotkeys.value());
  if (Outcome refused = app.hotkeys->register_shortcut(platform::desk_mic_shortcut); !refused.ok())
    return refused;

  // Without the handler the web view keeps its default for microphone requests.
  (void)host.install_microphone_permission_handler();

  const AppConfig& config = app.config;
  // Left out of the build (the Debian package), or the site updates this install itself.
  if (!config.self_update || platform::updates_managed_by_site()) return Done{};
  update::start_update_loop(
      config.updater,
      {std::string(config.identity.product_name), std::string(config.identity.version)}, app.args,
      update_hooks(app));
  return Done{};
}

} // namespace

int main(int argc, char** argv) {
  Application app{built_in_config(), std::vector<std::string>(argv + 1, argv + argc), nullptr,
                  nullptr};
  auto host = build_host(app.config);
  if (!host.ok()) {
    report_fatal(host.error());
    end_process(EXIT_FAILURE);
  }
  app.host = std::move(host.value());

  const int status = app.host->run([&app] {
    Outcome started = app.host->create_window(app.config.window);
    if (started.ok()) started = setup(app);
    if (!started.ok()) {
      report_fatal(started.error());
      app.host->quit(EXIT_FAILURE);
    }
  });
  end_process(status);
}
