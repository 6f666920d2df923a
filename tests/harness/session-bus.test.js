"use strict";
// The private session bus: programs given its environment reach it, it starts nothing on demand
// (the accessibility bus least of all), and it is gone once stopped.
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const { startSessionBus } = require("../lib/session-bus");
const { running } = require("../lib/children");

const execFileAsync = promisify(execFile);

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-bus-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// dbus-send on the given bus; resolves with { ok, out } instead of throwing on an error reply.
async function busCall(env, dest, objectPath, method) {
  try {
    const { stdout } = await execFileAsync("dbus-send", ["--session", "--print-reply", `--dest=${dest}`, objectPath, method], {
      env: { PATH: process.env.PATH, ...env },
      timeout: 20000,
    });
    return { ok: true, out: stdout };
  } catch (error) {
    return { ok: false, out: `${error.stderr}` };
  }
}

test("a program with the bus's environment reaches it, and nothing is activated through it", { timeout: 60000 }, async (t) => {
  const dir = tempDir(t);
  const bus = await startSessionBus(dir);
  t.after(() => bus.stop());
  assert.match(bus.address, new RegExp(`^unix:path=${dir}/`));
  assert.deepEqual(Object.keys(bus.env).sort(), ["DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"]);
  assert.equal(bus.env.NO_AT_BRIDGE, "1");

  const names = await busCall(bus.env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  assert.ok(names.ok, names.out);
  const a11y = await busCall(bus.env, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress");
  assert.equal(a11y.ok, false);
  assert.match(a11y.out, /ServiceUnknown/);

  // Two buses in one folder stay apart.
  const other = await startSessionBus(dir);
  t.after(() => other.stop());
  assert.notEqual(other.address, bus.address);
});

test("stop() ends the daemon, waits for it and may be called again", { timeout: 60000 }, async (t) => {
  const bus = await startSessionBus(tempDir(t));
  assert.ok(running(bus.pid));
  await Promise.all([bus.stop(), bus.stop()]);
  assert.equal(running(bus.pid), false);
  await bus.stop();
  const after = await busCall(bus.env, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
  assert.equal(after.ok, false);
});

test("a folder too deep for a unix socket is refused, naming the path", (t) => {
  const deep = path.join(tempDir(t), "d".repeat(100));
  fs.mkdirSync(deep);
  return assert.rejects(startSessionBus(deep), /socket path is too long for a unix socket \(\d+ bytes\): .*\/socket$/);
});
