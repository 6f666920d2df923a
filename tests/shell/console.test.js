"use strict";
// The whole console in the real shell (the e2e variant, which trusts the test certificate for
// localhost) against a TLS WebSocket test server on 127.0.0.1:20014: signing in by typing,
// the stored pin keeping the window above, the desk-mic bar (F3) keying the paired channel
// while another window has the focus, and closing the window in the middle of a transmission.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startXvfb, waitFor } = require("../lib/xvfb");
const shell = require("../lib/shell");
const { startTlsWsServer } = require("../lib/tls-ws-server");

const { buildDir } = require("../lib/paths");

const pagesDir = path.join(__dirname, "pages");
const closeWindow = path.join(buildDir, "tests", "shell", "close_window");
const LOGIN = "Dispatcher 7";
const PASSWORD = "p@ss w0rd";
const WAIT_MS = 30000;
// The border of a focused field on the sign-in page (.field:focus in the style sheet).
const FOCUS_BORDER = "#3f9bde";

let x, lock, server, profile, console_, other;
before(async () => {
  x = await startXvfb({ windowManager: true });
  profile = shell.freshProfile(x.env);
  // What the dispatcher stored in an earlier run: c1 paired to the desk mic, the pin on.
  const seed = shell.startProgram(shell.probePath, [pagesDir, "seed.html"], profile.env);
  try {
    await shell.waitForReport(seed, (r) => r.seeded, WAIT_MS);
    seed.send("quit");
    await seed.exited;
  } finally {
    await seed.stop();
  }
  lock = await shell.holdDispatchPortLock();
  server = await startTlsWsServer({ port: 20014 });
}, { timeout: 240000 });
after(async () => {
  await other?.stop();
  await console_?.stop();
  await server?.close();
  await lock?.release();
  profile?.remove();
  await x?.stop();
});

const requests = (connection) =>
  connection.received.filter((m) => m.MessageID === "PTT_REQUEST").map((m) => [m.Destination, m.Type]);

test("typed sign-in reaches the server, the stored pin keeps the window above, F3 keys the paired channel, closing ends it all", { timeout: 120000 }, async () => {
  console_ = shell.startProgram(shell.e2eShellPath, [], profile.env);
  const id = await shell.findWindow(x, "MCPTT Corvane", WAIT_MS, console_);
  // The sign-in page never touches the pin.
  assert.ok(!(await shell.windowStates(x, id)).includes("_NET_WM_STATE_ABOVE"));

  // Typed like a dispatcher: the page puts the focus in the first field; then the second, Enter.
  // The pointer stays off the page, so that only a focused field is drawn in the focus colour.
  await x.run("xdotool", ["mousemove", "0", "0"]);
  await x.run("xdotool", ["windowactivate", "--sync", id]).catch(() => {});
  await waitFor(async () => shell.longestRunOf(await shell.windowPixels(x, id), FOCUS_BORDER) >= 100, WAIT_MS,
    "the user name field to show the focus");
  await x.run("xdotool", ["type", "--clearmodifiers", "--delay", "30", LOGIN]);
  await x.run("xdotool", ["key", "Tab"]);
  await x.run("xdotool", ["type", "--delay", "30", PASSWORD]);
  await x.run("xdotool", ["key", "Return"]);

  const { connection, deviceConfig } = await server.signIn({ timeoutMs: WAIT_MS, withLogin: [
    { MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: [{ ID: "c1", Name: "Alpha" }, { ID: "c2", Name: "Bravo" }] },
  ] });
  assert.equal(server.connections.length, 1);
  assert.equal(deviceConfig.DeviceData.Login, LOGIN);
  assert.equal(deviceConfig.Password, PASSWORD);

  // The console page applied the stored pin.
  await waitFor(async () => (await shell.windowStates(x, id)).includes("_NET_WM_STATE_ABOVE"), WAIT_MS, "keep-above");

  // Another program has the focus; the desk mic's bar still keys channel c1.
  other = shell.startProgram("xev", ["-name", "other-program"], x.env);
  const otherId = await shell.findWindow(x, "other-program");
  await x.run("xdotool", ["windowactivate", "--sync", otherId]).catch(() => {});
  await server.roundTrip(connection, WAIT_MS); // the page has handled the login's batch: c1 is there
  await x.run("xdotool", ["keydown", "F3"]);
  await server.waitFor(() => requests(connection).length === 1, WAIT_MS);
  assert.deepEqual(requests(connection), [["c1", 2]]);
  // Held past the X server's auto-repeat delay (660 ms by default): the repeats must key nothing
  // more, which the exact list after the release (the later message) checks. The hold is the
  // action itself, not a wait.
  await new Promise((r) => setTimeout(r, 1500));
  await x.run("xdotool", ["keyup", "F3"]);
  await server.waitFor(() => requests(connection).length === 2, WAIT_MS);
  assert.deepEqual(requests(connection), [["c1", 2], ["c1", 3]]);
  assert.ok(!other.lines.some((line) => /, F3\)/.test(line)), "the focused window saw F3");

  // Closing the window mid-transmission (a key watcher running) ends the shell at once with
  // status 0; no release request goes out, the connection just ends.
  await x.run("xdotool", ["keydown", "F3"]);
  await server.waitFor(() => requests(connection).length === 3, WAIT_MS);
  const stderrBefore = console_.stderr.length;
  await x.run(closeWindow, [id]);
  const end = await console_.exited;
  assert.equal(end.code, 0, end.stderr);
  assert.doesNotMatch(end.stderr.slice(stderrBefore), /\b(?:Gtk|Gdk|GLib(?:-[A-Za-z]+)?)-(?:CRITICAL|WARNING)\b/);
  await x.run("xdotool", ["keyup", "F3"]);
  await waitFor(() => connection.socket.readyState === connection.socket.CLOSED, WAIT_MS, "the connection to end");
  assert.deepEqual(requests(connection), [["c1", 2], ["c1", 3], ["c1", 2]]);
});
