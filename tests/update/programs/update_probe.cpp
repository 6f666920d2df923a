// Drives the updater the way the update loop does, for the node tests against a local HTTPS
// server (also cross-built for the Wine tests). Prints one JSON object per line:
//   --mode check: {"check":"none"}, {"check":"offer","version":...,"url":...} or
//                 {"check":"error","message":...}
//   --mode cycle: {"emit":...,"payload":...} per event, {"release":true} before the installer
//                 starts and {"resume":true} when it could not, {"cleanup":true} before the
//                 process ends for the installer, and {"cycle":"wait"} when the cycle returns.
//                 With --end-process no, ending the process is a step that returns, as an
//                 install step that does not end the process would.
//   --mode download: the first offer downloaded and verified, reported as
//                 {"download":"ok"|"error",...} with the progress and finished callbacks seen.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "update/update_cycle.h"

namespace update = corvane::update;
using nlohmann::json;

namespace {

void print(const json& line) {
  std::cout << line.dump() << std::endl;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

} // namespace

int main(int argc, char** argv) {
  update::UpdaterSettings settings;
  update::AppFacts facts{"MCPTT Corvane", "1.0.0"};
  std::vector<std::string> program_args;
  std::string mode = "check";
  std::string temp_root;
  bool end_process = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "--endpoint")
      settings.endpoints.push_back(value);
    else if (option == "--pubkey")
      settings.pubkey = value;
    else if (option == "--plain-http")
      settings.dangerous_insecure_transport_protocol = value == "yes";
    else if (option == "--ca")
      settings.extra_ca_pem = read_text(value);
    else if (option == "--version")
      facts.version = value;
    else if (option == "--arg")
      program_args.push_back(value);
    else if (option == "--mode")
      mode = value;
    else if (option == "--temp")
      temp_root = value;
    else if (option == "--end-process")
      end_process = value != "no";
    else if (option == "--install-mode")
      settings.windows.install_mode = value;
    else if (option == "--connect-limit")
      settings.connect_time_limit = std::chrono::seconds(std::stoi(value));
    else if (option == "--stall-limit")
      settings.stall_time_limit = std::chrono::seconds(std::stoi(value));
    else if (option == "--check-limit")
      settings.check_time_limit = std::chrono::seconds(std::stoi(value));
    else if (option == "--download-limit")
      settings.download_time_limit = std::chrono::seconds(std::stoi(value));
    else if (option == "--package-limit")
      settings.package_size_limit = std::stoull(value);
    else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }
  // The hand-over writes into the system's temporary directory; the test points it elsewhere.
  if (!temp_root.empty()) {
#ifdef _WIN32
    _putenv_s("TMP", temp_root.c_str());
#else
    setenv("TMPDIR", temp_root.c_str(), 1);
#endif
  }

  if (mode == "download") {
    update::UpdaterContext context;
    context.product_name = facts.product_name;
    context.running_version = facts.version;
    auto updater = update::Updater::build(settings, context);
    auto checked = updater.ok() ? updater.value().check() : updater.error();
    if (!checked.ok() || !checked.value()) return print({{"download", "no offer"}}), 1;
    std::size_t pieces = 0, bytes = 0, finished = 0;
    json totals = json::array();
    auto package = updater.value().download(
        *checked.value(),
        [&](std::size_t piece, std::optional<std::uint64_t> total) {
          ++pieces;
          bytes += piece;
          json seen = total ? json(*total) : json(nullptr);
          if (totals.empty() || totals.back() != seen) totals.push_back(seen);
        },
        [&] { ++finished; });
    json line = {{"pieces", pieces}, {"bytes", bytes}, {"totals", totals}, {"finished", finished}};
    line["download"] = package.ok() ? "ok" : "error";
    if (!package.ok()) line["message"] = package.error().message;
    print(line);
    return 0;
  }

  if (mode == "check") {
    update::UpdaterContext context;
    context.product_name = facts.product_name;
    context.running_version = facts.version;
    context.args = program_args;
    auto updater = update::Updater::build(settings, context);
    if (!updater.ok()) return print({{"check", "error"}, {"message", updater.error().message}}), 0;
    auto checked = updater.value().check();
    if (!checked.ok())
      print({{"check", "error"}, {"message", checked.error().message}});
    else if (!checked.value())
      print({{"check", "none"}});
    else
      print({{"check", "offer"},
             {"version", checked.value()->version.canonical()},
             {"url", checked.value()->download_url}});
    return 0;
  }

  update::LoopHooks hooks;
  hooks.emit = [](std::string_view event, std::string_view payload) {
    print({{"emit", event}, {"payload", json::parse(payload)}});
  };
  hooks.request_restart = [] { print({{"restart", true}}); };
  hooks.cleanup_before_exit = [] { print({{"cleanup", true}}); };
  hooks.release_before_install = [] { print({{"release", true}}); };
  hooks.resume_after_failed_install = [] { print({{"resume", true}}); };
  update::InstallHooks install_hooks;
  if (!end_process) install_hooks.end_process = [] { print({{"end_process", "returned"}}); };
  auto end = update::run_update_cycle(settings, facts, program_args, hooks, install_hooks);
  print({{"cycle", end == update::CycleEnd::wait ? "wait" : "stopped"}});
  return 0;
}
