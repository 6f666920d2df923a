#pragma once
// The hourly update check loop: the only user of the updater. It runs on its own detached
// thread for the life of the process and talks to the pages only through `LoopHooks::emit`.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "update/updater_settings.h"

namespace corvane::update {

struct AppFacts {
  std::string product_name;
  std::string version;
};

struct LoopHooks {
  // Thread-safe: posts to the main thread; a failed emission is ignored.
  std::function<void(std::string_view event, std::string_view json_payload)> emit;
  std::function<void()> request_restart;     // the framework's orderly restart
  std::function<void()> cleanup_before_exit; // the shell's clean-up before exit
  // Around the installer's start: the shell lets go of what the installer needs, and takes it
  // back when the installer could not be started.
  std::function<void()> release_before_install;
  std::function<void()> resume_after_failed_install;
};

// Starts the hourly update check loop as a detached thread; returns at once.
void start_update_loop(const UpdaterSettings& settings, AppFacts facts,
                       std::vector<std::string> args, LoopHooks hooks);

} // namespace corvane::update
