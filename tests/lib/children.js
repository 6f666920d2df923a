"use strict";
// Every program a test file starts dies with the test file. Hooks stop what they started; this
// is the net under them for what they never reach: a file that the runner ends at its deadline
// (SIGTERM) or that ends with --test-force-exit while a start-up was still waiting. Without it an
// X server or a simulator outlives its file and, holding nothing of ours, runs until someone
// kills it by hand.
const live = new Map(); // pid -> whether it leads its own process group

function kill(pid, group, signal) {
  try {
    process.kill(group ? -pid : pid, signal);
  } catch {
    // Already gone.
  }
}

function killAll() {
  for (const [pid, group] of live) kill(pid, group, "SIGKILL");
  live.clear();
}

let installed = false;
function install() {
  if (installed) return;
  installed = true;
  process.on("exit", killAll);
  // The runner ends a file past its deadline with SIGTERM; Node's own handling of it would skip
  // the "exit" event, so turn it into an ordinary exit.
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    process.once(signal, () => {
      killAll();
      process.exit(128 + { SIGHUP: 1, SIGINT: 2, SIGTERM: 15 }[signal]);
    });
  }
}

// Registers a spawned child until it exits. `group`: it was spawned detached and leads a process
// group of its own, which is killed whole (the web view's helpers, for instance).
function track(child, { group = false } = {}) {
  install();
  if (child.pid === undefined) return child; // never started; its "error" event says why
  live.set(child.pid, group);
  child.once("exit", () => {
    // A group can outlive its leader; it is ended by the owner's stop(), or here at the end.
    if (!group) live.delete(child.pid);
  });
  return child;
}

// Drops a child whose owner has ended it (and its whole group): nothing is left to kill.
function forget(child) {
  live.delete(child.pid);
}

// Whether a pid (or, with group, any process of its group) still runs.
function running(pid, { group = false } = {}) {
  try {
    process.kill(group ? -pid : pid, 0);
    return true;
  } catch {
    return false;
  }
}

module.exports = { track, forget, running, killAll };
