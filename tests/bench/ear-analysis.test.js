"use strict";
// The mouth-to-ear benchmark's reading: a wrong clock mapping, sample offset or event rule
// would print plausible but false figures, so they are checked on recordings made up here.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { pathToFileURL } = require("node:url");
const { repoDir } = require("../lib/paths");
const ear = require("../../bench/voice/ear-analysis");

test("time back to target after an event, from counters and from markers", () => {
  // Samples every 100 ms: [wall, queueDelayMs, targetDelayMs]; release at 1000.
  const counters = (queues) => queues.map((q, i) => [1000 + 100 * i, q, 60]);
  const cases = [
    { name: "never left the target", queues: [60, 65, 70, 60], back: 0 },
    { name: "clump drained in 300 ms", queues: [310, 200, 120, 70, 75, 60], back: 300 },
    { name: "one sample near in passing does not count", queues: [310, 70, 200, 90, 65, 62], back: 400 },
    { name: "dry then back", queues: [0, 0, 55, 60], back: 200 },
    { name: "never back", queues: [310, 300, 290, 280, 270], back: null },
  ];
  for (const c of cases) assert.equal(ear.timeBackFromCounters(counters(c.queues), [1000]), c.back, c.name);
  // The largest over events; one that never comes back wins.
  assert.equal(ear.timeBackFromCounters([...counters([310, 60, 60]), [5000, 300, 60], [5100, 60, 60], [5200, 60, 60]], [1000, 5000]), 100);

  // Markers every 200 ms at 100 ms delay, then 250 ms more from the release at 3000, draining.
  const markers = [];
  for (let sent = 0; sent < 8000; sent += 200) {
    const extra = sent < 2750 ? 0 : Math.max(0, 250 - (sent - 2750) / 4);
    markers.push({ sentWall: sent, heardWall: sent + 100 + extra, delay: 100 + extra });
  }
  const back = ear.timeBackFromMarkers(markers, [3000]);
  assert.ok(back > 800 && back < 1400, `back ${back}`);
  assert.equal(ear.timeBackFromMarkers(markers.map((m) => (m.sentWall > 2750 ? { ...m, delay: m.delay + 170 } : m)), [3000]), null);
});

test("holds are read from gaps in arrivals; clock mapping rides over a glitch and follows drift", () => {
  const arrivals = [];
  for (let t = 0; t < 12000; t += 20) if (!(t >= 5000 && t < 5250)) arrivals.push(t);
  assert.deepEqual(ear.holdReleases(arrivals, 0, 12000), [5260]);

  // An audio clock 0.1 % slow against the wall clock, with one timestamp 30 ms off.
  const pairs = [];
  for (let i = 0; i < 200; i++) {
    const wall = 5000 + 50 * i;
    pairs.push([(wall - 5000) / 1000 * 0.999 + 2, i === 100 ? wall + 30 : wall, 0, wall]);
  }
  const m = ear.clockMapper(pairs);
  assert.equal(m.how, "getOutputTimestamp");
  for (const wall of [5100, 10000, 10010, 14000]) {
    assert.ok(Math.abs(m.ctxToWall(m.wallToCtx(wall)) - wall) < 0.01, `round trip at ${wall}`);
    assert.ok(Math.abs(m.ctxToWall((wall - 5000) / 1000 * 0.999 + 2) - wall) < 0.5, `mapping at ${wall}`);
  }
  // Without usable timestamps (none, or running at twice the rate) the read currentTime stands in.
  assert.equal(ear.clockMapper(pairs.map(([c, , , w]) => [0, 0, c, w])).how, "currentTime");
  assert.equal(ear.clockMapper(pairs.map(([c, p, , w]) => [c, 2 * p - 5000, c, w])).how, "currentTime");
});

const anchorDir = ear.findAnchorDir(repoDir);
const codecFile = path.join(repoDir, "content", "alawmulaw.js");

test("a made-up recording: 100 ms delay, one frame doubled, one 60 ms gap", { skip: !anchorDir && "no webrtc-anchor beside the repository" }, async () => {
  const analyze = await import(pathToFileURL(path.join(anchorDir, "analyze.js")).href);
  const signal = await import(pathToFileURL(path.join(anchorDir, "signal.js")).href);
  const sandbox = {};
  vm.runInNewContext(`${fs.readFileSync(codecFile, "utf8")}\nthis.codec = alawmulaw;`, sandbox);
  const threshold = ear.overlapThreshold({ signal, alaw: sandbox.codec.alaw });
  assert.ok(threshold > 0.25 * 1.2 && threshold < 0.25 * 1.35, `threshold ${threshold}`);

  const sr = 8000;
  const base = 1e6;
  // Sender: context time t at wall base + 1000 t. Receiver: its context began 3 s earlier.
  const pairs = (shiftMs) => Array.from({ length: 400 }, (_, i) => [i * 0.05, base + i * 50 - shiftMs, 0, base + i * 50 - shiftMs]);
  const firstFrame = 3 * sr + 800;
  const x = new Float32Array(12 * sr);
  for (let i = 0; i < x.length; i++) {
    const senderFrame = firstFrame + i - 3 * sr - 0.1 * sr; // heard 100 ms after it was made
    x[i] = senderFrame >= 0 ? signal.sampleAt(senderFrame, sr) : 0;
  }
  const doubledAt = 5 * sr;
  for (let i = 0; i < 160; i++) x[doubledAt + i] += x[doubledAt - 160 + i];
  x.fill(0, 8 * sr, 8 * sr + 0.06 * sr);
  const sent = [];
  for (let k = 0; k < 60; k++) sent.push([k, signal.markerSendOffset(k, sr)]);
  const raw = {
    sampleRate: sr,
    window: { t0: base, t1: base + 10000, t2: base + 11500 },
    // The capture took in the generator's signal without delay.
    sender: { sent, clockPairs: pairs(0), recording: { firstFrame: 0, x: Float32Array.from({ length: 12 * sr }, (_, n) => signal.sampleAt(n, sr)) } },
    receiver: { clockPairs: pairs(3000), recording: { firstFrame, x } },
    arrivals: [], counterSamples: [],
  };
  const a = ear.analyseTalk(raw, { analyze }, { settleMs: 1000, framesMs: 20, overlapThreshold: threshold });
  assert.equal(a.clockMapping, "getOutputTimestamp");
  assert.ok(Math.abs(a.median - 100) <= 1 && Math.abs(a.p95 - 100) <= 1, `median ${a.median} p95 ${a.p95}`);
  assert.ok(a.overlapSamples > 40 && a.overlapSamples <= 160, `overlap ${a.overlapSamples}`);
  assert.equal(a.silence.count, 1);
  assert.ok(a.sent >= 43 && a.sent <= 44, `sent ${a.sent}`); // sent from 1 s to 9.5 s after the start
  assert.equal(a.heard, a.sent - 1); // the doubled frame cuts one marker's reading short
  assert.ok(Math.abs(a.captureLagMs) <= 0.5, `capture lag ${a.captureLagMs}`);
});
