#pragma once
// The seam between the shell and the window system with its web view. The core (start-up,
// bridge policy, desk-mic handler) sees only this interface; each platform provides
// `create_host` in its own directory (gtk/ on Linux, a WebView2 host beside it on Windows).
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/config.h"
#include "common/result.h"
#include "platform/content_source.h"

namespace corvane::platform {

struct HostOptions {
  // Names the per-user profile directory, where the persistent store lives.
  std::string identifier;
  // The shell's own local scheme; pages load from "<scheme>://localhost/<path>".
  std::string scheme = "corvane";
  ContentSource content;
  // The window icon: encoded image data (any format GdkPixbuf/WIC reads), shown at 32x32 RGBA.
  std::string window_icon;
  // A certificate (PEM text) trusted for exactly this host name; empty trusts nothing extra.
  std::string trusted_host;
  std::string trusted_cert_pem;
  // Test programs only: fake microphones and cameras instead of the machine's devices.
  bool mock_capture_devices = false;
  // Test programs only: the pages' console messages go to standard output.
  bool console_to_stdout = false;
  // A failure after start-up that ends the program (a web view that cannot be brought back);
  // called on the main thread. Unset: the loop ends with a failure status.
  std::function<void(const Error&)> on_fatal;
};

class Host {
public:
  virtual ~Host() = default;

  // Creates the one window from `window_spec` and starts loading its start page. Main thread.
  virtual Outcome create_window(const WindowSpec& window_spec) = 0;

  // Sends a named event with a JSON payload to every page. Callable from any thread: the
  // delivery is posted to the main thread. An error means nothing was sent.
  virtual Outcome emit(std::string_view event, std::string_view json_payload) = 0;

  // Sends an event that stands until replaced: to every page now, and to every page loaded later
  // as soon as it listens for the event (a banner text the page must show whenever it is up).
  // Callable from any thread. Hosts whose pages never need one may just emit it.
  virtual Outcome emit_lasting(std::string_view event, std::string_view json_payload) {
    return emit(event, json_payload);
  }

  // Before the updater starts an installer: lets go of what the installer's new copy of the
  // program needs (on Windows the web view's browser processes, which hold the profile), waiting
  // a bounded time. Called from the update loop's thread, never the main thread; returns once
  // done. Hosts that hold nothing of the kind do nothing.
  virtual void release_for_installer() {}
  // The installer could not be started after release_for_installer: the window comes back.
  virtual void resume_after_installer_failed() {}

  // Keeps the window above others (or ends that). Main thread.
  virtual void set_always_on_top(bool on_top) = 0;

  // Grants audio-only capture requests of the pages without asking; every other request keeps
  // the web view's default. Main thread, after create_window.
  virtual Outcome install_microphone_permission_handler() = 0;

  // Runs `work` on the main thread. Callable from any thread.
  virtual void post(std::function<void()> work) = 0;

  // Runs the event loop: `on_ready` first, then until the window closes (status 0) or
  // `quit(status)` (main thread) is called. Returns the exit status.
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void quit(int status) = 0;
};

// Starts the window system. Fails when it cannot (no display, for one).
Result<std::unique_ptr<Host>> create_host(HostOptions options);

} // namespace corvane::platform
