"use strict";
// Starts corvane-sim on a free port and drives it with plain WebSocket consoles.
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const WebSocket = require("ws");
const { buildDir } = require("../lib/paths");
const { track } = require("../lib/children");

const simPath = path.join(buildDir, "corvane-sim");

// Starts the simulator; resolves once it prints its port. `args` are extra options. A start
// that was killed or printed no port in time is tried again (a busy machine); one that exits on
// its own (a bad option, a bad scenario) is not: it would only say the same again.
async function startSim(args = [], { keepStateDir, startTimeoutMs = 30000, attempts = 2 } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startSimOnce(args, { keepStateDir, startTimeoutMs });
    } catch (error) {
      if (error.final || attempt >= attempts) throw error;
    }
  }
}

async function startSimOnce(args, { keepStateDir, startTimeoutMs }) {
  const stateDir = keepStateDir || fs.mkdtempSync(path.join(os.tmpdir(), "corvane-sim-test-"));
  const proc = track(spawn(simPath, ["--port", "0", "--state-dir", stateDir, ...args], {
    stdio: ["ignore", "pipe", "pipe"],
  }));
  let output = "";
  let errors = "";
  proc.stderr.on("data", (d) => (errors += d));
  const port = await new Promise((resolve, reject) => {
    let settled = false;
    const fail = (error) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      // A simulator that starts late would otherwise run on unowned.
      if (proc.exitCode === null && proc.signalCode === null) proc.kill("SIGKILL");
      if (!keepStateDir) fs.rmSync(stateDir, { recursive: true, force: true });
      reject(error);
    };
    const timer = setTimeout(
      () => fail(new Error(`timed out after ${startTimeoutMs} ms waiting for the simulator to print its port: ${output}${errors}`)),
      startTimeoutMs,
    );
    proc.stdout.on("data", (d) => {
      output += d;
      const m = /listening on wss:\/\/127\.0\.0\.1:(\d+)/.exec(output);
      if (m && !settled) {
        settled = true;
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    proc.on("error", (error) => fail(Object.assign(new Error(`could not start the simulator: ${error.message}`), { final: true })));
    proc.on("exit", (code, signal) => fail(Object.assign(
      new Error(signal ? `simulator killed by ${signal} while starting: ${output}${errors}` : `simulator exited with ${code}: ${output}${errors}`),
      { final: !signal },
    )));
  });
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  return {
    port,
    proc,
    stateDir,
    certFile: path.join(stateDir, "localhost-cert.pem"),
    output: () => output,
    errors: () => errors,
    alive: () => proc.exitCode === null && proc.signalCode === null,
    async stop(signal = "SIGTERM") {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill(signal);
      // One that does not end on the signal asked for must not hold the test file open.
      const timer = setTimeout(() => proc.kill("SIGKILL"), 10000);
      const result = await exited;
      clearTimeout(timer);
      if (!keepStateDir) fs.rmSync(stateDir, { recursive: true, force: true });
      return result;
    },
  };
}

const randomId = () => crypto.randomBytes(16).toString("base64");

// A "DEVICE_CONFIG" exactly as the console writes it; `patch` edits it before it goes out.
function deviceConfig({ login = "dispatcher", password = "corvane", deviceId = randomId(), ssrc = 12345 } = {}) {
  return {
    MessageID: "DEVICE_CONFIG",
    Ssrc: ssrc,
    AppName: "ApiClientWEB",
    VersionName: "5.5",
    VersionCode: 1,
    AudioCodec: 1,
    VoiceOverTcp: true,
    Password: password,
    DeviceData: {
      SessionID: randomId(),
      ID: deviceId,
      DeviceDescription: "MANUFACTURER=BRENLO;MODEL=APIClientWEB;SERIAL=123456789;OSVERSION=5.0",
      Login: login,
      AvatarHash: "",
      StatusID: "AAAAAAAAAAAAAAAAAAAAAA==",
    },
  };
}

// One plain WebSocket console: records every message it receives, in order.
class TestConsole {
  constructor(sim) {
    this.sim = sim;
    this.received = [];
    this.waiters = [];
    this.closed = null;
  }

  async connect() {
    this.ws = new WebSocket(`wss://localhost:${this.sim.port}/`, {
      ca: fs.readFileSync(this.sim.certFile),
    });
    this.ws.on("message", (data, isBinary) => {
      if (isBinary) return;
      let batch;
      try {
        batch = JSON.parse(data.toString());
      } catch {
        batch = [{ raw: data.toString() }];
      }
      for (const m of Array.isArray(batch) ? batch : [{ raw: batch }]) this.received.push(m);
      this.wake();
    });
    this.ws.on("close", (code, reason) => {
      this.closed = { code, reason: reason.toString() };
      this.wake();
    });
    this.ws.on("error", () => {});
    await new Promise((resolve, reject) => {
      this.ws.once("open", resolve);
      this.ws.once("error", reject);
    });
    return this;
  }

  wake() {
    for (const w of [...this.waiters]) w();
  }

  send(value) {
    this.ws.send(typeof value === "string" ? value : JSON.stringify(value));
  }

  sendOne(message) {
    this.send([message]);
  }

  // Resolves with the first received message (from `from` on) matching `pred`.
  waitFor(pred, { from = 0, timeout = 10000, what = "message" } = {}) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.received.slice(from).find(pred);
        if (found) {
          done();
          resolve(found);
        } else if (this.closed) {
          done();
          reject(new Error(`closed (${this.closed.code}) while waiting for ${what}`));
        }
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`timed out waiting for ${what}; got ${JSON.stringify(this.received.slice(from)).slice(0, 2000)}`));
      }, timeout);
      const done = () => {
        clearTimeout(timer);
        this.waiters = this.waiters.filter((w) => w !== check);
      };
      this.waiters.push(check);
      check();
    });
  }

  waitForId(id, opts = {}) {
    return this.waitFor((m) => m.MessageID === id, { what: id, ...opts });
  }

  waitForClose(timeout = 10000) {
    return new Promise((resolve, reject) => {
      if (this.closed) return resolve(this.closed);
      const timer = setTimeout(() => reject(new Error(`timed out after ${timeout} ms waiting for the connection to close`)), timeout);
      this.ws.once("close", () => {
        clearTimeout(timer);
        resolve(this.closed);
      });
    });
  }

  // Runs the whole handshake; resolves with the "LOGIN_RESPONSE".
  async signIn(options = {}) {
    const config = await this.waitForId("SERVER_CONFIG");
    this.deviceId = options.deviceId || randomId();
    this.sendOne(deviceConfig({ ...options, deviceId: this.deviceId }));
    await this.waitForId("CONFIG_SERVER_RESPONSE_ACK");
    this.sendOne({ MessageID: "LOGIN" });
    const response = await this.waitForId("LOGIN_RESPONSE");
    this.serverConfig = config;
    return response;
  }

  close() {
    if (this.ws) this.ws.terminate();
  }
}

// A console's "Data": an RTP header (A-law, sequence number, SSRC 12345) and the codes.
function frameData(sequence, codes) {
  const frame = Buffer.alloc(12 + codes.length);
  frame[0] = 0x80;
  frame[1] = 106;
  frame.writeUInt16BE(sequence, 2);
  frame.writeUInt32BE(12345, 8);
  Buffer.from(codes).copy(frame, 12);
  return frame.toString("base64");
}

async function connectConsole(sim) {
  return new TestConsole(sim).connect();
}

const controls = (console, from = 0) =>
  console.received.slice(from).filter((m) => m.MessageID === "PTT_CONTROL");

module.exports = { startSim, connectConsole, deviceConfig, randomId, TestConsole, controls, frameData, simPath };
