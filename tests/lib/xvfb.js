"use strict";
// A private X server (Xvfb) on a free display for one test file, optionally with the openbox
// window manager (keep-above and size limits need one).
const { spawn, execFile } = require("node:child_process");
const { promisify } = require("node:util");

const execFileAsync = promisify(execFile);

function readDisplayNumber(stream, timeoutMs) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error("Xvfb did not report its display")), timeoutMs);
    stream.on("data", (chunk) => {
      text += chunk;
      const newline = text.indexOf("\n");
      if (newline >= 0) {
        clearTimeout(timer);
        resolve(text.slice(0, newline).trim());
      }
    });
  });
}

async function waitFor(check, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

function stopProcess(child, timeoutMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    child.kill("SIGTERM");
  });
}

// Returns { display, env, run(cmd, args), stop() }; env is process.env with DISPLAY set.
async function startXvfb({ windowManager = false, size = "1280x1024x24" } = {}) {
  // -displayfd makes Xvfb pick a free display itself and write its number to fd 3.
  const server = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const number = await readDisplayNumber(server.stdio[3], 10000);
  const display = `:${number}`;
  const env = { ...process.env, DISPLAY: display };
  const run = async (cmd, args) => (await execFileAsync(cmd, args, { env })).stdout;
  let wm = null;
  if (windowManager) {
    wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore" });
    await waitFor(
      async () => {
        try {
          return /window id/.test(await run("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]));
        } catch {
          return false;
        }
      },
      10000,
      "openbox",
    );
  }
  return {
    display,
    env,
    run,
    async stop() {
      await stopProcess(wm);
      await stopProcess(server);
    },
  };
}

module.exports = { startXvfb, waitFor, stopProcess };
