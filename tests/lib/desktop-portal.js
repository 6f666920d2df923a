"use strict";
// The real desktop portal frontend (xdg-desktop-portal) on a test's private session bus, with a
// stand-in for the desktop's global-shortcuts backend (tests/shell/fake_shortcuts_backend) that
// the test drives. The frontend picks the backend by a `.portal` file in XDG_DESKTOP_PORTAL_DIR
// whose UseIn= names the desktop in XDG_CURRENT_DESKTOP.
const { execFile } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { promisify } = require("node:util");
const { buildDir } = require("./paths");
const { waitFor } = require("./xvfb");
const shell = require("./shell");

const execFileAsync = promisify(execFile);

const frontendPath = "/usr/libexec/xdg-desktop-portal";
const backendPath = path.join(buildDir, "tests", "shell", "fake_shortcuts_backend");
const DESKTOP = "corvanetest";
const BACKEND_NAME = "org.freedesktop.impl.portal.desktop.corvanetest";
const READY_MS = 30000;

// Without a backend the folder stays empty: the frontend (1.16) falls back to any backend file
// that names the interface, whatever its UseIn= says.
function portalDir(dir, withBackend) {
  const folder = fs.mkdtempSync(path.join(dir, "portals-"));
  if (!withBackend) return folder;
  fs.writeFileSync(
    path.join(folder, `${DESKTOP}.portal`),
    `[portal]\nDBusName=${BACKEND_NAME}\nInterfaces=org.freedesktop.impl.portal.GlobalShortcuts;\nUseIn=${DESKTOP}\n`,
  );
  return folder;
}

async function nameHasOwner(busEnv, name) {
  try {
    const { stdout } = await execFileAsync(
      "gdbus",
      ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
        "--method", "org.freedesktop.DBus.NameHasOwner", name],
      { env: { ...process.env, ...busEnv }, timeout: 10000 },
    );
    return stdout.includes("true");
  } catch {
    return false;
  }
}

// Starts the frontend, and first the backend unless `withBackend` is false (then the frontend
// has no GlobalShortcuts, as on GNOME 43-47 and wlroots desktops). Returns { backend, frontend,
// env, sessionsCreated(), killFrontend(), stop() }; `env` is what a client of the portal needs.
async function startDesktopPortal(bus, dir, { withBackend = true } = {}) {
  const env = { ...process.env, ...bus.env, XDG_DESKTOP_PORTAL_DIR: portalDir(dir, withBackend), XDG_CURRENT_DESKTOP: withBackend ? DESKTOP : "none" };
  let backend = null;
  let frontend = null;
  const stop = async () => {
    await frontend?.stop();
    await backend?.stop();
  };
  try {
    if (withBackend) {
      backend = shell.startProgram(backendPath, [BACKEND_NAME], env);
      await backend.waitForLine((line) => line === "ready", READY_MS);
    }
    frontend = shell.startProgram(frontendPath, [], env);
    await waitFor(async () => {
      if (frontend.child.exitCode !== null || frontend.child.signalCode !== null)
        throw new Error(`the portal frontend ended while starting:\n${frontend.stderr}`);
      return nameHasOwner(bus.env, "org.freedesktop.portal.Desktop");
    }, READY_MS, "the portal frontend on the bus");
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    backend,
    frontend,
    env: { ...bus.env },
    // Sends a command to the backend and waits until it has carried it out.
    async drive(command) {
      const from = backend.lines.length;
      backend.send(command);
      await backend.waitForLine((line) => line === `done ${command.split(" ")[0]}`, 10000, from);
    },
    sessionsCreated: () => backend.lines.filter((line) => line.startsWith("create-session ")),
    bindings: () => backend.lines.filter((line) => line.startsWith("bind ")),
    killFrontend() {
      try {
        process.kill(frontend.child.pid, "SIGKILL");
      } catch {}
    },
    stop,
  };
}

module.exports = { startDesktopPortal, frontendPath };
