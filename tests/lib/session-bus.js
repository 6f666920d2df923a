"use strict";
// A private session bus (dbus-daemon) for one test file. A program given no bus makes GLib start
// one for it (autolaunch), which forks out of every process group the harness ends and then
// lives on with its socket under the test's temporary folder; so every program a test starts
// gets this one, and the file stops it in its `after`.
//
// The bus knows no service folders: nothing is started on demand through it, the accessibility
// bus (org.a11y.Bus) included. A test that wants a service on it starts that service itself.
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { track } = require("./children");

const READY_MS = 15000;
const STOP_MS = 3000;
// sun_path holds 108 bytes with its terminating zero.
const MAX_SOCKET_PATH = 107;

function xmlText(text) {
  return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");
}

function configText(socket) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=${xmlText(socket)}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

// Resolves with the address the daemon prints once it listens; rejects, saying why, when it
// cannot be started, ends first or stays silent past `timeoutMs`.
function readAddress(daemon, timeoutMs) {
  return new Promise((resolve, reject) => {
    let out = "";
    let err = "";
    const timer = setTimeout(
      () => fail(new Error(`timed out after ${timeoutMs} ms waiting for dbus-daemon to report its address${err ? `: ${err.trim()}` : ""}`)),
      timeoutMs,
    );
    function fail(error) {
      clearTimeout(timer);
      reject(error);
    }
    daemon.stderr.setEncoding("utf8");
    daemon.stderr.on("data", (chunk) => (err += chunk));
    daemon.stdout.setEncoding("utf8");
    daemon.stdout.on("data", (chunk) => {
      out += chunk;
      const newline = out.indexOf("\n");
      if (newline < 0) return;
      clearTimeout(timer);
      daemon.stdout.removeAllListeners("data");
      daemon.stderr.removeAllListeners("data");
      resolve(out.slice(0, newline).trim());
    });
    daemon.once("error", (error) => fail(new Error(`could not start dbus-daemon: ${error.message}`)));
    daemon.once("exit", (code, signal) =>
      fail(new Error(`dbus-daemon ended (${signal || `exit code ${code}`}) while starting${err ? `: ${err.trim()}` : ""}`)));
  });
}

function stopDaemon(daemon) {
  if (daemon.pid === undefined || daemon.exitCode !== null || daemon.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => daemon.kill("SIGKILL"), STOP_MS);
    daemon.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    daemon.kill("SIGTERM");
  });
}

// Starts a bus whose socket and configuration live in a new folder under `dir` (the test's
// temporary folder). Returns { address, env, pid, stop() }: `env` goes into the environment of
// every program the test starts; stop() may be called any number of times and resolves once the
// daemon is gone.
async function startSessionBus(dir, { readyTimeoutMs = READY_MS } = {}) {
  const home = fs.mkdtempSync(path.join(dir, "dbus-"));
  const socket = path.join(home, "socket");
  if (Buffer.byteLength(socket) > MAX_SOCKET_PATH) {
    fs.rmSync(home, { recursive: true, force: true });
    throw new Error(`the session bus socket path is too long for a unix socket (${Buffer.byteLength(socket)} bytes): ${socket}`);
  }
  const config = path.join(home, "session.conf");
  fs.writeFileSync(config, configText(socket));

  const daemon = track(spawn("dbus-daemon", ["--nofork", "--nopidfile", `--config-file=${config}`, "--print-address"], {
    stdio: ["ignore", "pipe", "pipe"],
  }));
  let address;
  try {
    address = await readAddress(daemon, readyTimeoutMs);
  } catch (error) {
    await stopDaemon(daemon);
    throw error;
  }
  // The pipes stay open for the daemon's life; nothing more is read from them.
  daemon.stdout.resume();
  daemon.stderr.resume();

  let stopping = null;
  return {
    address,
    env: { DBUS_SESSION_BUS_ADDRESS: address, NO_AT_BRIDGE: "1" },
    pid: daemon.pid,
    stop() {
      stopping ??= stopDaemon(daemon);
      return stopping;
    },
  };
}

module.exports = { startSessionBus };
