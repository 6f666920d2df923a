"use strict";
// A private Wayland compositor for one test file: weston's headless backend in software, on its
// own socket under a private XDG_RUNTIME_DIR, with no X server. Its seat has no keyboard, so GTK
// programs print a harmless gdk_seat_get_keyboard critical.
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { track } = require("./children");
const { waitFor, stopProcess } = require("./xvfb");

const READY_MS = 30000;

// Returns { env, runtimeDir, socket, stop() }; env holds WAYLAND_DISPLAY and XDG_RUNTIME_DIR
// and leaves DISPLAY out.
async function startWeston(dir, { readyTimeoutMs = READY_MS } = {}) {
  const runtimeDir = fs.mkdtempSync(path.join(dir, "runtime-"));
  fs.chmodSync(runtimeDir, 0o700);
  const socket = "wayland-corvane";
  const env = { ...process.env, XDG_RUNTIME_DIR: runtimeDir };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  let output = "";
  const compositor = track(spawn("weston", ["--backend=headless-backend.so", "--use-pixman", `--socket=${socket}`, "--idle-time=0"], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  }));
  compositor.stdout.on("data", (chunk) => (output += chunk));
  compositor.stderr.on("data", (chunk) => (output += chunk));
  let failed = null;
  compositor.once("error", (error) => (failed = new Error(`could not start weston: ${error.message}`)));
  compositor.once("exit", (code, signal) => (failed ??= new Error(`weston ended (${signal || `exit code ${code}`}) while starting:\n${output}`)));
  try {
    await waitFor(() => {
      if (failed) throw failed;
      return fs.existsSync(path.join(runtimeDir, socket));
    }, readyTimeoutMs, "weston's socket");
  } catch (error) {
    await stopProcess(compositor);
    throw error;
  }
  return {
    env: { ...env, WAYLAND_DISPLAY: socket, XDG_SESSION_TYPE: "wayland" },
    runtimeDir,
    socket,
    stop: () => stopProcess(compositor),
  };
}

module.exports = { startWeston };
