"use strict";
// The shell's own host around probe pages (build/tests/shell/shell_probe): the script bridge,
// event delivery, the content served under the local scheme, the media permissions, the
// persistent store and the always-on-top switch.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startXvfb } = require("../lib/xvfb");
const shell = require("../lib/shell");
const { pollFor } = require("../lib/poll");

const pagesDir = path.join(__dirname, "pages");

let x;
before(async () => {
  x = await startXvfb({ windowManager: true });
}, { timeout: 240000 });
after(async () => {
  await x?.stop();
});

async function withProbe(page, options, body, profile = shell.freshProfile(x.env)) {
  const program = shell.startProgram(shell.probePath, [pagesDir, page, ...options], profile.env);
  try {
    await body(program, profile);
  } finally {
    await program.stop();
  }
  return profile;
}

test("the bridge is there before the page's scripts, frozen, and refuses what is not granted", { timeout: 60000 }, async () => {
  const profile = await withProbe("bridge.html", [], async (probe) => {
    const r = await shell.waitForReport(probe, (report) => "seenFirst" in report);
    assert.equal(r.seenFirst, "object");
    assert.equal(r.frozen, true);
    assert.equal(r.intact, true, "a page script replaced the bridge");
    assert.deepEqual(r.refused, [
      "rejected: updater.check not allowed",
      "rejected: process.exit not allowed",
      "rejected: process.relaunch not allowed",
      "rejected: globalShortcut.register not allowed",
    ]);
    // A page's emit reaches every page, the payload intact as data.
    assert.equal(r.emit, "resolved");
    assert.deepEqual(r.echo, { text: "</script>\u2028\"'", n: 1 });
    assert.match(r.badName, /^rejected/);
    assert.match(r.badFlag, /^rejected/);
    // The local scheme serves the embedded table with content types, and 404 outside it.
    assert.deepEqual(r.index, [200, "text/html; charset=utf-8"]);
    assert.deepEqual(r.logo, [200, "image/jpeg"]);
    assert.equal(r.missing, 404);
  });
  profile.remove();
});

test("events the shell emits reach the page's listeners until they stop listening", { timeout: 60000 }, async () => {
  const profile = await withProbe("bridge.html", [], async (probe) => {
    await shell.waitForReport(probe, (report) => report.listening);
    probe.send('emit shell-event {"text":"<b>x</b>","list":[1,null]}');
    probe.send("emit shell-event null");
    const second = await shell.waitForReport(probe, (r) => r.event === "shell-event" && r.n === 2);
    const first = shell.reports(probe).find((r) => r.event === "shell-event" && r.n === 1);
    assert.deepEqual(first.payload, { text: "<b>x</b>", list: [1, null] });
    assert.equal(second.payload, null);

    // Not JSON, or not an event name: refused by the shell, nothing reaches the page.
    probe.send("emit shell-event {not json");
    probe.send("emit bad'name null");
    await probe.waitForLine((l) => l.startsWith("emit-failed invalid event name"));
    assert.ok(probe.lines.some((l) => l === "emit-failed event payload is not JSON"));

    probe.send("emit stop-listening null");
    await shell.waitForReport(probe, (r) => r.event === "stopped" && r.n === 1);
    probe.send("emit shell-event 3");
    probe.send('emit stop-listening "again"');
    // Events reach the page in order: by the second stop the third event has had its turn.
    const again = await shell.waitForReport(probe, (r) => r.event === "stopped" && r.n === 2);
    assert.equal(again.seen, 2, "the listener ran after it stopped listening");
    assert.equal(shell.reports(probe).filter((r) => r.event === "shell-event").length, 2);
  });
  profile.remove();
});

test("a lasting event reaches the page now, and every page loaded later as soon as it listens", { timeout: 60000 }, async () => {
  const profile = await withProbe("hotkey.html", [], async (probe) => {
    const notices = () => shell.reports(probe).filter((r) => r.event === "deskmic-notice").map((r) => r.payload);
    const loads = () => shell.reports(probe).filter((r) => r.listening).length;
    await shell.waitForReport(probe, (r) => r.listening);
    probe.send('lasting deskmic-notice "first"');
    await pollFor(notices, (seen) => seen.length === 1, { what: "the notice on the page shown" });
    probe.send("emit reload null");
    await pollFor(notices, (seen) => seen.length === 2, { what: "the notice on the reloaded page" });
    probe.send('lasting deskmic-notice "second"');
    await pollFor(notices, (seen) => seen.length === 3, { what: "the newer notice" });
    probe.send("emit reload null");
    await pollFor(loads, (n) => n === 3, { what: "the second reload" });
    await pollFor(notices, (seen) => seen.length === 4, { what: "the newer notice after a reload" });
    assert.deepEqual(notices(), ["first", "first", "second", "second"]);
    // Plain events are not kept.
    probe.send("emit deskmic-down null");
    await pollFor(() => shell.reports(probe).filter((r) => r.event === "deskmic-down").length, (n) => n === 1);
    probe.send("emit reload null");
    await pollFor(loads, (n) => n === 4, { what: "the third reload" });
    probe.send('lasting deskmic-notice "third"');
    await pollFor(notices, (seen) => seen.at(-1) === "third", { what: "the last notice" });
    assert.equal(shell.reports(probe).filter((r) => r.event === "deskmic-down").length, 1);
  });
  profile.remove();
});

test("the microphone is granted without a prompt, the camera is not; wake lock and autoplay work", { timeout: 60000 }, async () => {
  const granted = await withProbe("media.html", ["--mock-capture"], async (probe) => {
    const r = await shell.waitForReport(probe, (report) => "microphone" in report);
    assert.equal(r.microphone, "granted 1");
    assert.equal(r.microphoneAgain, "granted 1");
    assert.equal(r.camera, "NotAllowedError");
    assert.equal(r.both, "NotAllowedError");
    assert.equal(r.wakeLock, "granted");
    assert.equal(r.audioContext, "running");
  });
  granted.remove();
  // Without the handler WebKit refuses the microphone too: the grant above is the shell's.
  const refused = await withProbe("media.html", ["--mock-capture", "--no-permissions"], async (probe) => {
    const r = await shell.waitForReport(probe, (report) => "microphone" in report);
    assert.equal(r.microphone, "NotAllowedError");
  });
  refused.remove();
});

test("the persistent store survives a restart, the session store does not", { timeout: 60000 }, async () => {
  const profile = shell.freshProfile(x.env);
  try {
    for (const expected of [null, "kept"]) {
      await withProbe("store.html", [], async (probe) => {
        const r = await shell.waitForReport(probe, (report) => "before" in report);
        assert.equal(r.before, expected);
        assert.equal(r.session, null);
        probe.send("quit");
        assert.equal((await probe.exited).code, 0);
      }, profile);
    }
  } finally {
    profile.remove();
  }
});

test("setAlwaysOnTop keeps the window above others in the window manager's state", { timeout: 60000 }, async () => {
  const profile = await withProbe("bridge.html", [], async (probe) => {
    await shell.waitForReport(probe, (report) => report.listening);
    const id = await shell.findWindow(x, "MCPTT Corvane");
    assert.ok(!(await shell.windowStates(x, id)).includes("_NET_WM_STATE_ABOVE"));

    probe.send("emit pin true");
    await shell.waitForReport(probe, (r) => r.event === "pinned" && r.flag === true);
    await pollFor(() => shell.windowStates(x, id), (states) => states.includes("_NET_WM_STATE_ABOVE"),
      { what: "_NET_WM_STATE_ABOVE set" });

    probe.send("emit pin false");
    await shell.waitForReport(probe, (r) => r.event === "pinned" && r.flag === false);
    await pollFor(() => shell.windowStates(x, id), (states) => !states.includes("_NET_WM_STATE_ABOVE"),
      { what: "_NET_WM_STATE_ABOVE cleared" });
  });
  profile.remove();
});
