"use strict";
// The hotkey through the desktop portal's global shortcuts, against the real portal frontend
// (xdg-desktop-portal) on a private session bus, with a stand-in for the desktop's backend that
// the tests drive. The facility runs alone in portal_hotkey_probe (no window needed).
const { test, before, after, afterEach } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFile } = require("node:child_process");
const { promisify } = require("node:util");
const { buildDir } = require("../lib/paths");
const { startSessionBus } = require("../lib/session-bus");
const { startDesktopPortal } = require("../lib/desktop-portal");
const shell = require("../lib/shell");

const execFileAsync = promisify(execFile);
const probePath = path.join(buildDir, "tests", "shell", "portal_hotkey_probe");

let dir, bus, portal;
const probes = [];
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-portal-"));
  bus = await startSessionBus(dir);
  portal = await startDesktopPortal(bus, dir);
}, { timeout: 60000 });
afterEach(async () => {
  // One copy at a time: every test starts its probes afresh.
  await Promise.all(probes.splice(0).map((probe) => probe.stop()));
});
after(async () => {
  await portal?.stop();
  await bus?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function startProbe(args = [], env = portal.env) {
  const probe = shell.startProgram(probePath, args, { ...process.env, ...env });
  probes.push(probe);
  return probe;
}

// Waits for the probe's "ready", or the error it ends with.
async function registered(probe) {
  const line = await probe.waitForLine((text) => text === "ready" || text.startsWith("probe: "), 30000);
  assert.equal(line, "ready", `${line}\n${probe.stderr}`);
  return probe;
}

const keyLines = (probe) => probe.lines.filter((line) => line === "deskmic-down" || line === "deskmic-up");

async function waitForKeyLines(probe, count) {
  const deadline = Date.now() + 10000;
  while (keyLines(probe).length < count) {
    if (Date.now() > deadline) throw new Error(`expected ${count} key lines, got ${JSON.stringify(probe.lines)}\n${probe.stderr}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return keyLines(probe);
}

async function checkPortal(env) {
  const probe = startProbe(["--check"], env);
  await probe.exited;
  return probe.lines[0];
}

test("the portal's presses and releases reach the handler in order; repeats and other shortcuts do not", { timeout: 60000 }, async () => {
  assert.equal(await checkPortal(), "portal yes");
  const probe = await registered(startProbe());
  const binding = portal.bindings().at(-1);
  assert.match(binding, / deskmic F3 parent=$/, "one shortcut, F3 preferred (no window here)");
  assert.match(portal.sessionsCreated().at(-1), /^create-session \/org\/freedesktop\/portal\/desktop\/session\/\S+ $/, "no app id on a 1.16 frontend");

  for (const command of ["press", "press", "press other", "release other", "release", "release", "press", "release"])
    await portal.drive(command);
  // The last release is the fourth line; nothing may follow it.
  assert.deepEqual(await waitForKeyLines(probe, 4), ["deskmic-down", "deskmic-up", "deskmic-down", "deskmic-up"]);
  await portal.drive("press other");
  await portal.drive("release other");
  assert.equal(keyLines(probe).length, 4, JSON.stringify(probe.lines));
});

// Another program on the bus can send signals straight to the probe, with the portal's path,
// interface and our session: only the portal's own are the desk microphone's.
test("signals from another sender than the portal are ignored, whatever they name", { timeout: 60000 }, async () => {
  const probe = await registered(startProbe());
  const session = portal.sessionsCreated().at(-1).split(" ")[1];
  const [, sender] = session.match(/\/session\/([^/]+)\//);
  const dest = ":" + sender.replace(/_/g, ".");
  const forged = [
    ["/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts.Activated", `objectpath '${session}'`, "'deskmic'", "uint64 0", "@a{sv} {}"],
    ["/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts.ShortcutsChanged", `objectpath '${session}'`, "@a(sa{sv}) [('deskmic', {'trigger_description': <'F9'>})]"],
    [session, "org.freedesktop.portal.Session.Closed", "@a{sv} {}"],
  ];
  for (const [objectPath, signal, ...args] of forged)
    await execFileAsync("gdbus", ["emit", "--session", "--dest", dest, "--object-path", objectPath, "--signal", signal, ...args], { env: { ...process.env, ...portal.env }, timeout: 10000 });
  // The portal's own press and release come after the forged signals on the bus.
  await portal.drive("press");
  await portal.drive("release");
  assert.deepEqual(await waitForKeyLines(probe, 2), ["deskmic-down", "deskmic-up"]);
  await portal.drive("press");
  await portal.drive("release");
  assert.deepEqual(await waitForKeyLines(probe, 4), ["deskmic-down", "deskmic-up", "deskmic-down", "deskmic-up"]);
  assert.ok(!probe.lines.some((line) => line.startsWith("notice")), JSON.stringify(probe.lines));
});

test("a trigger other than F3 is told, and taken back when F3 returns", { timeout: 60000 }, async () => {
  const probe = await registered(startProbe());
  await portal.drive("changed Ctrl+F9");
  const notice = await probe.waitForLine((line) => line.startsWith("notice "), 10000);
  assert.match(notice, /set to Ctrl\+F9 instead of F3/);
  const from = probe.lines.length;
  await portal.drive("changed F3");
  assert.equal(await probe.waitForLine((line) => line.startsWith("notice"), 10000, from), "notice ");
});

test("a binding the desktop bound to another key starts, and says so", { timeout: 60000 }, async () => {
  await portal.drive("trigger F8");
  try {
    const probe = await registered(startProbe());
    assert.match(await probe.waitForLine((line) => line.startsWith("notice "), 10000), /set to F8 instead of F3/);
  } finally {
    await portal.drive("trigger F3");
  }
});

test("a refused binding is a failed registration that says how to allow it", { timeout: 60000 }, async () => {
  for (const refusal of ["respond 1", "respond 2", "omit"]) {
    await portal.drive(refusal);
    const probe = startProbe();
    const { code } = await probe.exited;
    assert.equal(code, 1, refusal);
    assert.match(probe.lines.join("\n"), /^probe: .*F3.*allow the shortcut "Desk microphone push-to-talk"/m, refusal);
  }
});

test("a second copy fails at the lock without touching the portal; the first keeps F3", { timeout: 60000 }, async () => {
  const first = await registered(startProbe());
  const sessions = portal.sessionsCreated().length;
  const second = startProbe();
  const { code } = await second.exited;
  assert.equal(code, 1);
  assert.deepEqual(second.lines, ["probe: the hotkey F3 is already registered by another program"]);
  assert.equal(portal.sessionsCreated().length, sessions, "the second copy created a session");
  await portal.drive("press");
  await portal.drive("release");
  assert.deepEqual(await waitForKeyLines(first, 2), ["deskmic-down", "deskmic-up"]);
});

test("the key is released at once when the desktop closes the session while it is down", { timeout: 60000 }, async () => {
  const probe = await registered(startProbe());
  await portal.drive("press");
  await waitForKeyLines(probe, 1);
  await portal.drive("close");
  assert.deepEqual(await waitForKeyLines(probe, 2), ["deskmic-down", "deskmic-up"]);
  assert.match(await probe.waitForLine((line) => line.startsWith("notice "), 10000), /closed/);
});

test("the key is released at once when the portal goes away while it is down", { timeout: 60000 }, async () => {
  const probe = await registered(startProbe());
  await portal.drive("press");
  await waitForKeyLines(probe, 1);
  portal.killFrontend();
  assert.deepEqual(await waitForKeyLines(probe, 2), ["deskmic-down", "deskmic-up"]);
  assert.match(await probe.waitForLine((line) => line.startsWith("notice "), 10000), /stopped/);
});

test("a frontend without a global-shortcuts backend, or no portal at all, counts as absent", { timeout: 60000 }, async () => {
  await portal.stop();
  assert.equal(await checkPortal(), "portal no", "no portal on the bus");
  portal = await startDesktopPortal(bus, dir, { withBackend: false });
  assert.equal(await checkPortal(), "portal no", "No such interface");
});
