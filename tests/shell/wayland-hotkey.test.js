"use strict";
// The desk-mic hotkey in a Wayland session: the shell's own host and desk-mic handler around a
// probe page in a headless weston, F3 through the real portal frontend with a stand-in backend;
// and, where the desktop has no global shortcuts, the window under X11 with the grab and the
// dispatcher told where F3 works.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startSessionBus } = require("../lib/session-bus");
const { startDesktopPortal } = require("../lib/desktop-portal");
const { startWeston } = require("../lib/weston");
const { startXvfb } = require("../lib/xvfb");
const shell = require("../lib/shell");

const pagesDir = path.join(__dirname, "pages");

let dir, bus, portal, weston;
const programs = [];
const profiles = [];
before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-wayland-"));
  bus = await startSessionBus(dir);
  [portal, weston] = await Promise.all([startDesktopPortal(bus, dir), startWeston(dir)]);
}, { timeout: 90000 });
after(async () => {
  await Promise.all(programs.map((program) => program.stop()));
  for (const profile of profiles) profile.remove();
  await portal?.stop();
  await weston?.stop();
  await bus?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

function startShell(extraEnv = {}) {
  const profile = shell.freshProfile({ ...weston.env, ...bus.env, ...extraEnv });
  profiles.push(profile);
  const program = shell.startProgram(shell.probePath, [pagesDir, "hotkey.html", "--hotkey"], profile.env);
  programs.push(program);
  return program;
}

const keyEvents = (program) =>
  shell.reports(program).filter((r) => r.event === "deskmic-down" || r.event === "deskmic-up").map((r) => r.event);

async function keyEventsAfter(program, commands, count) {
  const seen = keyEvents(program).length;
  for (const command of commands) await portal.drive(command);
  await shell.waitForReport(program, () => keyEvents(program).length >= seen + count, 10000);
  return keyEvents(program).slice(seen);
}

let first;

test("on a native Wayland window, the portal's press and release reach the page", { timeout: 90000 }, async () => {
  first = startShell();
  await shell.waitForReport(first, (r) => r.listening, 60000);
  // No X server here: the window can only be a Wayland one.
  assert.equal(portal.sessionsCreated().length, 1);
  // weston 10 exports no window handles, so the desktop's dialog has no parent here; the shell
  // says so.
  assert.match(portal.bindings()[0], / deskmic F3 parent=$/);
  assert.match(first.stderr, /exports no window handles/);
  assert.deepEqual(await keyEventsAfter(first, ["press", "press", "release"], 2), ["deskmic-down", "deskmic-up"]);
  assert.ok(!shell.reports(first).some((r) => r.event === "deskmic-notice"), "a notice with F3 working everywhere");
});

test("a second copy ends with today's message, without a portal session; the first keeps F3", { timeout: 90000 }, async () => {
  const second = startShell();
  const { code, stderr } = await second.exited;
  assert.equal(code, 1);
  assert.match(stderr, /the hotkey F3 is already registered by another program/);
  assert.equal(portal.sessionsCreated().length, 1, "the second copy created a portal session");
  assert.deepEqual(await keyEventsAfter(first, ["press", "release"], 2), ["deskmic-down", "deskmic-up"]);
});

test("without the portal's global shortcuts the window runs under X11 with the grab, and the page says where F3 works", { timeout: 120000 }, async () => {
  await first.stop();
  await portal.stop();
  portal = await startDesktopPortal(bus, dir, { withBackend: false });
  const x = await startXvfb();
  try {
    const program = startShell({ DISPLAY: x.display });
    await shell.waitForReport(program, (r) => r.listening, 60000);
    const notice = await shell.waitForReport(program, (r) => r.event === "deskmic-notice", 10000);
    assert.match(notice.payload, /works only while the console or another X11 window has the focus/);
    assert.match(notice.payload, /KDE Plasma 5\.27 or later and GNOME 48 or later/);
    // The window is an X11 window on the X server, and F3 there belongs to the shell.
    await shell.findWindow(x, "MCPTT Corvane", 30000, program);
    await x.run("xdotool", ["keydown", "F3", "keyup", "F3"]);
    await shell.waitForReport(program, () => keyEvents(program).length >= 2, 10000);
    assert.deepEqual(keyEvents(program), ["deskmic-down", "deskmic-up"]);
  } finally {
    await Promise.all(programs.map((program) => program.stop()));
    await x.stop();
  }
});
