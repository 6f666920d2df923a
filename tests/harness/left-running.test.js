"use strict";
// A test file that starts the shell leaves nothing running once it has ended: no session bus
// that GLib started for a program given none (with the accessibility bus it brings along), nor
// anything else whose arguments or environment name the file's temporary folders.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pollFor } = require("../lib/poll");

// "pid command line" of every process whose command line or environment holds `text`.
function processesNaming(text) {
  const found = [];
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      const cmdline = fs.readFileSync(`/proc/${pid}/cmdline`, "latin1");
      const environ = fs.readFileSync(`/proc/${pid}/environ`, "latin1");
      if (cmdline.includes(text) || environ.includes(text)) found.push(`${pid} ${cmdline.split("\0").join(" ").trim()}`);
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return found;
}

test("after a file that starts the shell has ended, no bus or other program it started is left", { timeout: 240000 }, async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-left-"));
  const found = [];
  t.after(() => {
    // What the check found must not outlive it either.
    for (const entry of found) {
      try {
        process.kill(Number(entry.split(" ")[0]), "SIGKILL");
      } catch {}
    }
    fs.rmSync(dir, { recursive: true, force: true });
  });
  // GLib starts a bus for a program without one through dbus-launch, found on PATH: this one
  // notes the attempt, then does what the real one (if installed) does.
  const bin = path.join(dir, "bin");
  const attempts = path.join(dir, "dbus-launch-attempts");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "dbus-launch"), `#!/bin/sh
echo "$0 $*" >> '${attempts}'
PATH=\${PATH#*:}
command -v dbus-launch >/dev/null && exec dbus-launch "$@"
exit 1
`, { mode: 0o755 });
  const temp = path.join(dir, "tmp");
  fs.mkdirSync(temp);

  const env = { ...process.env, TMPDIR: temp, PATH: `${bin}:${process.env.PATH}` };
  // A runner of its own, not a child of this one; and no bus from the desktop around it.
  delete env.NODE_TEST_CONTEXT;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const run = spawnSync(process.execPath, ["--test", "--test-reporter=tap", path.join(__dirname, "fixtures", "shell-file.js")],
    { env, encoding: "utf8", timeout: 200000 });
  assert.equal(run.error, undefined, "the runner itself did not end");
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);

  const left = await pollFor(() => processesNaming(temp), (list) => list.length === 0, { timeoutMs: 5000, what: "nothing left" })
    .catch(() => processesNaming(temp));
  found.push(...left);
  assert.deepEqual(left, [], "left running");
  assert.equal(fs.existsSync(attempts) ? fs.readFileSync(attempts, "utf8") : "", "", "a program tried to start a session bus of its own");
});
