"use strict";
// Harness starts that fail part-way leave nothing running and say what they waited for; a test
// file stuck in its set-up ends at the runner's deadline, named with the test it was running,
// and what it started ends with it.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFile, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const { startXvfb } = require("../lib/xvfb");
const { startProgram } = require("../lib/shell");
const { running } = require("../lib/children");
const { pollFor } = require("../lib/poll");

// The pids of this process's children still running (pgrep leaves itself out).
async function children() {
  const out = await promisify(execFile)("pgrep", ["-P", String(process.pid)]).catch(() => ({ stdout: "" }));
  return out.stdout.split("\n").filter(Boolean).map(Number);
}

function script(dir, name, body) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return file;
}

test("an X server start whose window manager fails stops the X server and names the wait", { timeout: 120000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-harness-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const cases = [
    { name: "missing program", windowManager: path.join(dir, "no-such-wm"), attempts: 3,
      error: /could not start the window manager \(.*no-such-wm\): spawn .* ENOENT$/ },
    { name: "ends at once, tried again", windowManager: script(dir, "dies", "exit 3"), attempts: 2,
      error: /the window manager \(.*dies\) ended \(exit code 3\) while starting \(2 attempts\)/ },
    { name: "never ready", windowManager: script(dir, "silent", "exec sleep 600"), attempts: 1, readyTimeoutMs: 8000,
      error: /timed out after 8000 ms waiting for the window manager \(.*silent\) on display :\d+$/ },
  ];
  for (const { name, error, ...options } of cases) {
    await assert.rejects(startXvfb(options), error, name);
    assert.deepEqual(await children(), [], `${name}: left running`);
  }
});

test("a program that cannot be started counts as ended, with the reason as its output", async () => {
  const program = startProgram("/nonexistent/program", [], process.env);
  const end = await program.exited;
  assert.equal(end.code, null);
  assert.match(end.stderr, /could not start \/nonexistent\/program: spawn .* ENOENT/);
  await program.stop();
});

test("a file stuck in its set-up ends at the runner's deadline, and the program it started with it", { timeout: 60000 }, async (t) => {
  const pidFile = path.join(os.tmpdir(), `corvane-harness-pid-${process.pid}`);
  t.after(() => fs.rmSync(pidFile, { force: true }));
  // A runner of its own, not a child of this one.
  const env = { ...process.env, CORVANE_PID_FILE: pidFile };
  delete env.NODE_TEST_CONTEXT;
  const run = spawnSync(process.execPath, ["--test", "--test-timeout=3000",
    "--test-reporter=tap", "--test-reporter-destination=stdout",
    `--test-reporter=${path.join(__dirname, "..", "lib", "deadline-reporter.js")}`, "--test-reporter-destination=stderr",
    path.join(__dirname, "fixtures", "hanging-set-up.js")], { env, encoding: "utf8", timeout: 50000 });
  assert.equal(run.error, undefined, "the runner itself did not end");
  assert.notEqual(run.status, 0);
  assert.match(run.stderr, /hanging-set-up\.js: test timed out after 3000ms; it was running "a test behind a set-up that never ends"/);
  const pid = Number(fs.readFileSync(pidFile, "utf8"));
  await pollFor(() => running(pid), (alive) => !alive, { what: `the set-up's program (pid ${pid}) to end` });
});
