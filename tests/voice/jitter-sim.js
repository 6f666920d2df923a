"use strict";
// Runs the playout logic of content/client/jitter*.js in Node on a simulated audio clock: frames
// arrive at given times, the mixer renders 128-sample quanta as the audio thread does, and the
// output and the call's state at every turn are kept for the tests to judge.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { repoDir } = require("../lib/paths");

// The playout's scripts, in the page's order (client.html).
function jitterScriptFiles() {
  const html = fs.readFileSync(path.join(repoDir, "content", "client.html"), "utf8");
  return [...html.matchAll(/<script src="client\/(jitter[\w-]*\.js)"><\/script>/g)]
    .map((m) => path.join(repoDir, "content", "client", m[1]));
}

// The names the tests use, from the worklet module's text (jitterScript()) alone, as the audio
// thread runs it: a function the text lacks fails here, not only on the audio thread.
function loadJitter() {
  const page = vm.createContext({});
  for (const file of jitterScriptFiles()) vm.runInContext(fs.readFileSync(file, "utf8"), page, { filename: file });
  const script = vm.runInContext("jitterScript()", page);
  const worklet = vm.createContext({});
  vm.runInContext(script, worklet, { filename: "playout-worklet-module.js" });
  const names = vm.runInContext("({ JITTER, JitterCall, JitterMixer, jitterSequenceDelta, jitterFindPitch, JitterDelay, jitterShorten, jitterDropFrame })", worklet);
  return { ...names, jitterScript: () => script };
}

const RATE = 8000;
const N = 160; // 20 ms
const QUANTUM = 128;

// frames: [{ at (ms), seq, samples (Float32Array N), key?, stream? }], ends: [{ at, key }]
// Returns { output, mixer, samples: [{ t, running, concealing, ...counters }] } after
// `durationMs`: the samples follow call "c1", or with `followLatest` the call of the latest frame.
function simulate({ frames, ends = [], durationMs, resets = [], mixer: given, followLatest = false }) {
  const { JitterMixer } = loadJitter();
  const mixer = given || new JitterMixer(N, RATE);
  const total = Math.ceil(durationMs * RATE / 1000 / QUANTUM) * QUANTUM;
  const output = new Float32Array(total);
  const quantum = new Float32Array(QUANTUM);
  const events = [
    ...frames.map((f) => ({ t: Math.round(f.at * RATE / 1000), kind: "frame", f })),
    ...ends.map((e) => ({ t: Math.round(e.at * RATE / 1000), kind: "end", key: e.key })),
    ...resets.map((at) => ({ t: Math.round(at * RATE / 1000), kind: "reset" })),
  ].sort((a, b) => a.t - b.t);
  const samples = [];
  let next = 0;
  let watched = "c1";
  for (let now = 0; now < total; now += QUANTUM) {
    // Messages reach the audio thread between quanta.
    while (next < events.length && events[next].t <= now) {
      const e = events[next++];
      if (e.kind === "frame") {
        const key = e.f.key || "c1";
        if (followLatest) watched = key;
        mixer.receiveFrames([key], [e.f.seq & 0xffff], e.f.samples, now, e.f.stream === undefined ? undefined : [e.f.stream]);
      }
      else if (e.kind === "end") mixer.end(e.key);
      else mixer.reset();
    }
    mixer.render(quantum, QUANTUM, now);
    output.set(quantum, now);
    const call = mixer.calls.get(watched);
    if (call) samples.push({ t: now * 1000 / RATE, ...call.counters, running: call.running, concealing: call.concealed > 0 });
  }
  return { output, mixer, samples };
}

// A voiced-speech stand-in: a 125 Hz buzz with harmonics, talking `talkMs` then quiet `quietMs`.
function speechFrame(seq, { talkMs = 1500, quietMs = 500, level = 0.3 } = {}) {
  const frame = new Float32Array(N);
  for (let i = 0; i < N; i++) {
    const t = (seq * N + i) / RATE;
    const inCycle = (t * 1000) % (talkMs + quietMs);
    if (inCycle >= talkMs) continue;
    frame[i] = level * (Math.sin(2 * Math.PI * 125 * t) + 0.5 * Math.sin(2 * Math.PI * 250 * t + 1) + 0.25 * Math.sin(2 * Math.PI * 375 * t + 2)) / 1.75;
  }
  return frame;
}

function constantFrame(value) { return new Float32Array(N).fill(value); }

module.exports = { loadJitter, simulate, speechFrame, constantFrame, RATE, N, QUANTUM };
