/*
 * Runs check, download and install as repeated cycles on a background thread and turns the outcome
 * into page events. The thread owns copies of everything it was started with, and each cycle
 * builds its own updater from them, so no updater state carries over to the next. An offer splits
 * a cycle in two: a failure before it just ends the cycle, a failure after it is announced.
 */
#include "update/update_loop.h"

#include <exception>
#include <nlohmann/json.hpp>
#include <thread>

#include "update/update_cycle.h"

namespace corvane::update {
namespace {

// Encodes a text as a JSON string literal: `a "b"` becomes `"a \"b\""`. The replace handler
// substitutes U+FFFD for invalid UTF-8, where the default one would throw and the event would be
// lost.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void emit_ignoring_failure(const LoopHooks& hooks, std::string_view event, std::string_view text) {
  if (!hooks.emit) return;
  try {
    hooks.emit(event, json_string(text));
  } catch (...) {
    // A failed emission never changes the course of the cycle.
  }
}

} // namespace

CycleEnd run_update_cycle(const UpdaterSettings& settings, const AppFacts& facts,
                          const std::vector<std::string>& args, const LoopHooks& hooks,
                          InstallHooks install_hooks) {
  std::optional<OfferedUpdate> offered;
  std::optional<Updater> updater;
  try {
    // install() calls these hooks without testing them, so an unset loop hook must not overwrite
    // what `install_hooks` already holds.
    if (hooks.cleanup_before_exit) install_hooks.cleanup_before_exit = hooks.cleanup_before_exit;
    if (hooks.release_before_install)
      install_hooks.release_before_launch = hooks.release_before_install;
    if (hooks.resume_after_failed_install)
      install_hooks.resume_after_failed_launch = hooks.resume_after_failed_install;
    UpdaterContext context;
    context.product_name = facts.product_name;
    context.running_version = facts.version;
    context.args = args;
    context.hooks = std::move(install_hooks);
    auto built = Updater::build(settings, std::move(context));
    if (!built.ok()) return CycleEnd::wait;
    updater.emplace(std::move(built).value());
    auto checked = updater->check();
    if (!checked.ok() || !checked.value()) return CycleEnd::wait;
    offered = std::move(checked.value());
  } catch (const std::exception&) {
    return CycleEnd::wait; // before an offer every failure is silent
  }

  emit_ignoring_failure(hooks, "update-installing", offered->version.canonical());
  Outcome installed = fail("the update could not be installed");
  try {
    installed = updater->download_and_install(
        offered.value(), [](std::size_t, auto) {}, [] {});
  } catch (const std::exception& error) {
    installed = fail(std::string("the update could not be installed: ") + error.what());
  }
  if (!installed.ok()) {
    emit_ignoring_failure(hooks, "update-failed", installed.error().message);
    return CycleEnd::wait;
  }
  // Success comes back only when the end-process hook returned, so the process is still running
  // and needs the restart.
  if (hooks.request_restart) hooks.request_restart();
  return CycleEnd::stopped;
}

void run_update_loop(const std::function<CycleEnd()>& cycle,
                     const std::function<void(std::chrono::seconds)>& wait) {
  while (cycle() == CycleEnd::wait)
    wait(cycle_interval);
}

void start_update_loop(const UpdaterSettings& settings, AppFacts facts,
                       std::vector<std::string> args, LoopHooks hooks) {
  // Captured by value because the detached thread outlives this call; the inner lambda may use
  // references since this closure lives as long as the loop.
  std::thread([settings, facts = std::move(facts), args = std::move(args),
               hooks = std::move(hooks)] {
    run_update_loop([&] { return run_update_cycle(settings, facts, args, hooks); },
                    [](std::chrono::seconds interval) { std::this_thread::sleep_for(interval); });
  }).detach();
}

} // namespace corvane::update
