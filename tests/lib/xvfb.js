"use strict";
// A private X server (Xvfb) on a free display for one test file, optionally with the openbox
// window manager (keep-above and size limits need one), and a private session bus: a GTK program
// on a display without one would have GLib start a bus that outlives the file.
const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const { track } = require("./children");
const { startSessionBus } = require("./session-bus");

const execFileAsync = promisify(execFile);

// Bounds for a program to become ready: generous, since on a busy machine a slow start is no
// fault; a start that died or ran out of time is tried again before the set-up fails.
const READY_MS = 30000;
const ATTEMPTS = 3;
const TOOL_MS = 60000;

// Rejects naming the program when it cannot be started at all or ends early.
function whenEnded(child, name) {
  return new Promise((resolve, reject) => {
    child.once("error", (error) => reject(Object.assign(new Error(`could not start ${name}: ${error.message}`), { final: true })));
    child.once("exit", (code, signal) => reject(new Error(`${name} ended (${signal || `exit code ${code}`}) while starting`)));
  });
}

function readDisplayNumber(server, timeoutMs) {
  const ended = whenEnded(server, "Xvfb");
  ended.catch(() => {});
  const reported = new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms waiting for Xvfb to report its display`)), timeoutMs);
    server.stdio[3].on("data", (chunk) => {
      text += chunk;
      const newline = text.indexOf("\n");
      if (newline >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, newline).trim());
      }
    });
    ended.catch((error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
  return reported;
}

// Polls `check` until it is true; a check that throws ends the wait with its error.
async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function stopProcess(child, timeoutMs = 3000) {
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

async function startOnce({ windowManager, size, readyTimeoutMs }) {
  const busDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-x-"));
  let bus = null;
  let server = null;
  let wm = null;
  const stopAll = async () => {
    await stopProcess(wm);
    await stopProcess(server);
    if (bus) await bus.stop();
    fs.rmSync(busDir, { recursive: true, force: true });
  };
  try {
    bus = await startSessionBus(busDir, { readyTimeoutMs });
    // -displayfd makes Xvfb pick a free display itself and write its number to fd 3.
    server = track(spawn("Xvfb", ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    }));
    const number = await readDisplayNumber(server, readyTimeoutMs);
    const display = `:${number}`;
    const env = { ...process.env, DISPLAY: display, ...bus.env };
    // An X tool that waits for something that never comes (xdotool's --sync) fails instead.
    const run = async (cmd, args) => (await execFileAsync(cmd, args, { env, timeout: TOOL_MS })).stdout;
    if (windowManager) {
      wm = track(spawn(windowManager, ["--sm-disable"], { env, stdio: "ignore" }));
      let ended = null;
      whenEnded(wm, `the window manager (${windowManager})`).catch((error) => (ended = error));
      await waitFor(
        async () => {
          if (ended) throw ended;
          try {
            return /window id/.test(await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
          } catch {
            return false;
          }
        },
        readyTimeoutMs,
        `the window manager (${windowManager}) on display ${display}`,
      );
    }
    let stopping = null;
    return {
      display,
      env,
      run,
      stop() {
        stopping ??= stopAll();
        return stopping;
      },
    };
  } catch (error) {
    await stopAll();
    throw error;
  }
}

// Returns { display, env, run(cmd, args), stop() }; env is process.env with DISPLAY and the
// session bus's variables (session-bus.js) set.
// `windowManager`: true for openbox, or the window manager's program. A failed start stops
// whatever it had started before it rejects.
async function startXvfb({ windowManager = false, size = "1280x1024x24", readyTimeoutMs = READY_MS, attempts = ATTEMPTS } = {}) {
  const options = { windowManager: windowManager === true ? "openbox" : windowManager, size, readyTimeoutMs };
  for (let attempt = 1; ; attempt++) {
    try {
      return await startOnce(options);
    } catch (error) {
      // A missing program stays missing; anything else may be a busy machine.
      if (error.final || attempt >= attempts) {
        error.message += attempts > 1 && !error.final ? ` (${attempt} attempts)` : "";
        throw error;
      }
    }
  }
}

module.exports = { startXvfb, waitFor, stopProcess };
