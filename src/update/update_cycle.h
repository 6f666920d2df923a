#pragma once
// The pieces of the update loop, apart from its thread so that they can be driven directly.
#include <chrono>
#include <functional>

#include "update/update_loop.h"
#include "update/updater.h"

namespace corvane::update {

inline constexpr std::chrono::seconds cycle_interval{3600};

enum class CycleEnd {
  wait,    // the program goes on; the next cycle follows one interval later
  stopped, // an install returned without ending the process and a restart was requested
};

// One cycle: build a fresh updater, check, and when a newer version is offered announce it,
// download, verify and install it. Silent until an update is offered; afterwards every failure
// sends exactly one "update-failed". `install_hooks` starts the installer and ends the process;
// its clean-up step is taken from `hooks`.
CycleEnd run_update_cycle(const UpdaterSettings& settings, const AppFacts& facts,
                          const std::vector<std::string>& args, const LoopHooks& hooks,
                          InstallHooks install_hooks = {});

// Runs `cycle` until it stops, waiting `cycle_interval` after the end of each one: cycles
// never overlap, and a long download pushes every later cycle back.
void run_update_loop(const std::function<CycleEnd()>& cycle,
                     const std::function<void(std::chrono::seconds)>& wait);

} // namespace corvane::update
