"use strict";
// The desk-mic hotkey on X11, through the shell's own host and desk-mic handler around a probe
// page, while another X window (xev) has the focus.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startXvfb, waitFor } = require("../lib/xvfb");
const shell = require("../lib/shell");

const pagesDir = path.join(__dirname, "pages");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let x, profile, probe, other;
before(async () => {
  x = await startXvfb({ windowManager: true });
  profile = shell.freshProfile(x.env);
  probe = shell.startProgram(shell.probePath, [pagesDir, "bridge.html", "--hotkey"], profile.env);
  await shell.waitForReport(probe, (report) => report.listening, 30000);
  // Another program's window takes the focus; it prints every key event it gets.
  other = shell.startProgram("xev", ["-name", "other-program"], x.env);
  const id = await shell.findWindow(x, "other-program");
  await x.run("xdotool", ["windowactivate", "--sync", id]).catch(() => {});
  await waitFor(async () => (await x.run("xdotool", ["getactivewindow"])).trim() === id, 5000, "focus");
}, { timeout: 240000 });
after(async () => {
  await other?.stop();
  await probe?.stop();
  profile?.remove();
  await x?.stop();
});

function deskMicEvents() {
  return shell.reports(probe).filter((r) => r.event === "deskmic-down" || r.event === "deskmic-up");
}

async function eventsAfter(action, count) {
  const seen = deskMicEvents().length;
  await action();
  await waitFor(() => deskMicEvents().length >= seen + count, 10000, `${count} desk-mic events`);
  // Room for any extra event to show up. There is no later message to wait for instead: an
  // extra event would come from the release watcher, which polls the keyboard on its own clock.
  await sleep(700);
  return deskMicEvents().slice(seen).sort((a, b) => a.seq - b.seq);
}

test("a three-second hold gives one deskmic-down, then one deskmic-up after the release", { timeout: 60000 }, async () => {
  const events = await eventsAfter(async () => {
    await x.run("xdotool", ["keydown", "F3"]);
    await sleep(3000); // the hold itself, long past the X server's auto-repeat delay
    assert.equal(deskMicEvents().filter((e) => e.event === "deskmic-up").length, 0);
    await x.run("xdotool", ["keyup", "F3"]);
  }, 2);
  assert.deepEqual(
    events.map((e) => [e.event, e.payload]),
    [
      ["deskmic-down", null],
      ["deskmic-up", null],
    ],
  );
});

test("a tap shorter than the polling interval still gives both events", { timeout: 60000 }, async () => {
  const events = await eventsAfter(() => x.run("xdotool", ["keydown", "F3", "keyup", "F3"]), 2);
  assert.deepEqual(
    events.map((e) => e.event),
    ["deskmic-down", "deskmic-up"],
  );
});

test("with Caps Lock or Num Lock on, F3 still belongs to the shell", { timeout: 60000 }, async () => {
  for (const lock of ["Caps_Lock", "Num_Lock"]) {
    await x.run("xdotool", ["key", lock]);
    try {
      const events = await eventsAfter(() => x.run("xdotool", ["keydown", "F3", "keyup", "F3"]), 2);
      assert.deepEqual(events.map((e) => e.event), ["deskmic-down", "deskmic-up"], lock);
    } finally {
      await x.run("xdotool", ["key", lock]);
    }
  }
});

test("F3 never reaches the window that has the focus", { timeout: 30000 }, async () => {
  // Other keys do reach it, so the window is listening.
  await x.run("xdotool", ["key", "F4"]);
  await other.waitForLine((line) => /keysym 0x[0-9a-f]+, F4\)/.test(line), 5000);
  assert.ok(!other.lines.some((line) => /, F3\)/.test(line)), "the focused window saw F3");
});
