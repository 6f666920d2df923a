#pragma once
// The program's built-in configuration. There is no configuration file: the values are chosen
// at build time (CMake cache variables CORVANE_*) and compiled in.
#include <string>
#include <string_view>

#include "update/updater_settings.h"

namespace corvane {

struct Identity {
  std::string_view product_name; // "MCPTT Corvane"
  std::string_view version;      // semantic version compared by the updater
  std::string_view identifier;   // names the per-user profile directory
  std::string_view package_name;
  std::string_view description;
};

// Sizes are logical pixels.
struct WindowSpec {
  std::string_view label;
  std::string_view start_page; // a key of the content table, without its leading "/"
  std::string_view title;
  int width, height;
  int min_width, min_height;
  bool resizable;
  bool zoom_hotkeys;
};

struct DispatchSettings {
  std::string_view host; // the pages connect to wss://<host>:20014
  // PEM text of a certificate trusted for `host` only (developer and test builds); empty in
  // release builds, which rely on the system's trust alone.
  std::string_view trusted_cert_pem;
};

// Test and benchmark builds only; false in the console a dispatcher runs.
struct TestSettings {
  // WebKit's mock microphones instead of the machine's devices, for a console with a
  // microphone on machines without a sound device.
  bool mock_capture_devices;
};

struct AppConfig {
  Identity identity;
  WindowSpec window;
  DispatchSettings dispatch;
  // Off in package builds: the package manager updates the program, and no update loop runs.
  bool self_update;
  update::UpdaterSettings updater;
  TestSettings test;
};

// Defined by the build (build_config.cpp.in), one definition per shell variant.
const AppConfig& built_in_config();

} // namespace corvane
