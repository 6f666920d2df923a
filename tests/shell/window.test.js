"use strict";
// The real shell under Xvfb with openbox: its window, its size limits, its end, and its fatal
// start-up path.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { startXvfb } = require("../lib/xvfb");
const shell = require("../lib/shell");
const { buildDir } = require("../lib/paths");
const { pollFor } = require("../lib/poll");

const closeWindow = path.join(buildDir, "tests", "shell", "close_window");
const fatal = /^error while running MCPTT Corvane: .+/m;

let x;
before(async () => {
  x = await startXvfb({ windowManager: true });
}, { timeout: 240000 });
after(async () => {
  await x?.stop();
});

async function withShell(body) {
  const profile = shell.freshProfile(x.env);
  const program = shell.startProgram(shell.shellPath, [], profile.env);
  try {
    await body(program, profile);
  } finally {
    await program.stop();
    profile.remove();
  }
}

// The window manager applies a size in its own time: wait until the window has it.
const sizeOf = (id, width, height) => pollFor(() => shell.windowSize(x, id),
  (size) => size.width === width && size.height === height, { what: `${width}x${height}` });

test("the main window opens at 640x820, titled, with its icon, and keeps to its minimum size", { timeout: 60000 }, async () => {
  await withShell(async (program) => {
    const id = await shell.findWindow(x, "MCPTT Corvane", 30000, program);
    assert.deepEqual(await sizeOf(id, 640, 820), { width: 640, height: 820 });

    const hints = await x.run("xprop", ["-id", id, "WM_NORMAL_HINTS"]);
    assert.match(hints, /minimum size: 520 by 600/);
    assert.doesNotMatch(hints, /maximum size/);
    assert.match(await x.run("xprop", ["-id", id, "_NET_WM_ICON"]), /Icon \(32 x 32\)/);

    // Smaller than the minimum: the window manager stops at 520x600.
    await x.run("xdotool", ["windowsize", "--sync", id, "300", "300"]).catch(() => {});
    assert.deepEqual(await sizeOf(id, 520, 600), { width: 520, height: 600 });

    // Above the minimum it resizes freely.
    await x.run("xdotool", ["windowsize", "--sync", id, "900", "700"]).catch(() => {});
    assert.deepEqual(await sizeOf(id, 900, 700), { width: 900, height: 700 });
  });
});

test("closing the window ends the shell with status 0 and without GTK or GLib complaints", { timeout: 60000 }, async () => {
  await withShell(async (program) => {
    const id = await shell.findWindow(x, "MCPTT Corvane", 30000, program);
    const before = program.stderr.length;
    await x.run(closeWindow, [id]);
    const end = await program.exited;
    assert.equal(end.code, 0, end.stderr);
    // e.g. "(mcptt-corvane:123): GLib-GObject-CRITICAL **: g_signal_handler_disconnect: ..."
    assert.doesNotMatch(end.stderr.slice(before), /\b(?:Gtk|Gdk|GLib(?:-[A-Za-z]+)?)-(?:CRITICAL|WARNING)\b/);
  });
});

test("a second copy cannot take F3: fatal text, failure status, the first copy untouched", { timeout: 60000 }, async () => {
  await withShell(async (first, profile) => {
    const id = await shell.findWindow(x, "MCPTT Corvane");
    const second = shell.startProgram(shell.shellPath, [], profile.env);
    try {
      const end = await second.exited;
      assert.notEqual(end.code, 0);
      assert.match(end.stderr, fatal);
      assert.match(end.stderr, /F3/);
    } finally {
      await second.stop();
    }
    assert.equal(first.child.exitCode, null, "the first copy must keep running");
    const ids = (await x.run("xdotool", ["search", "--onlyvisible", "--name", "^MCPTT Corvane$"]))
      .trim()
      .split("\n");
    assert.deepEqual(ids, [id]);
  });
});

test("without a display the shell stops with the fatal text", { timeout: 30000 }, async () => {
  const profile = shell.freshProfile({ ...x.env, DISPLAY: ":31999" });
  const program = shell.startProgram(shell.shellPath, [], profile.env);
  try {
    const end = await program.exited;
    assert.notEqual(end.code, 0);
    assert.match(end.stderr, fatal);
  } finally {
    await program.stop();
    profile.remove();
  }
});
