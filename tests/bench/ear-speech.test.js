"use strict";
// The mouth-to-ear benchmark's speech and timing readings: a wrong offset between the reference
// and the recording, or a lateness taken against the wrong clock, would print plausible but false
// delays and scores, so they are checked on recordings and logs made up here.
const test = require("node:test");
const assert = require("node:assert/strict");
const { repoDir } = require("../lib/paths");
const { findAnchorDir } = require("../../bench/voice/ear-analysis");
const speechMode = require("../../bench/voice/ear-speech");
const timing = require("../../bench/voice/ear-timing");

const anchorDir = findAnchorDir(repoDir);

test("speech read at the sender's rate against a recording at another: delay less the capture's own lag", { skip: !anchorDir && "no webrtc-anchor beside the repository" }, async () => {
  const kit = await speechMode.loadSpeech(anchorDir);
  const senderRate = 16000;
  const loop = kit.speech.resampleLoop(kit.samples, kit.rate, senderRate);
  const refFrames = 6 * senderRate;
  // The capture took the speech in 30 ms after the generator; the receiver's output, recorded at
  // 8 kHz, sounds 150 ms after the generator, with one 20 ms frame lost (silence) at 3 s.
  const delayed = (ms, rate, length) => {
    const at = kit.speech.resampleLoop(kit.samples, kit.rate, rate);
    const lag = Math.round((ms * rate) / 1000);
    return Float32Array.from({ length }, (_, n) => (n >= lag ? at[(n - lag) % at.length] : 0));
  };
  const deg = delayed(150, 8000, 8 * 8000);
  deg.fill(0, 3 * 8000, 3 * 8000 + 160);
  const cap = delayed(30, senderRate, refFrames);
  const r = speechMode.readSpeechTalk(kit.speech, { loop, senderRate, refFrames, deg, degRate: 8000, cap });
  assert.equal(r.ref8.length, 6 * 8000);
  assert.ok(Math.abs(r.captureLagMs - 30) <= 0.25, `capture lag ${r.captureLagMs}`);
  assert.ok(r.windows.found >= r.windows.active - 1 && r.windows.active >= 6, `windows ${r.windows.found}/${r.windows.active}`);
  for (const d of r.delaysMs) assert.ok(Math.abs(d - 120) <= 0.25, `delay ${d}`);
  // Without the capture, the generator's delay.
  const whole = speechMode.readSpeechTalk(kit.speech, { loop, senderRate, refFrames, deg, degRate: 8000 });
  assert.ok(Math.abs(whole.delaysMs[0] - 150) <= 0.25, `delay ${whole.delaysMs[0]}`);
  // The reference is the file itself, restarted at its first sample.
  let off = 0;
  for (let n = 400; n < 8000; n++) off = Math.max(off, Math.abs(r.ref8[n] - kit.samples[n]));
  assert.ok(off < 0.01, `reference off the file by ${off}`);
});

test("speech goals: median no lower than the anchor's, lowest within 0.2 of the anchor's lowest", () => {
  const anchor = { clean: { mos: { median: 4.29, min: 4.21 } }, "loss2%": { mos: { median: 3.82, min: 3.80 } } };
  const anchorOf = (r) => anchor[r.condition] && { variant: "anchor", ...anchor[r.condition] };
  const cases = [
    { name: "equal to the anchor", mos: { median: 4.29, min: 4.21 }, median: true, lowest: true },
    { name: "better", mos: { median: 4.35, min: 4.30 }, median: true, lowest: true },
    { name: "median just below", mos: { median: 4.28, min: 4.25 }, median: false, lowest: true },
    { name: "lowest exactly 0.2 below", mos: { median: 4.30, min: 4.01 }, median: true, lowest: true },
    { name: "lowest more than 0.2 below", mos: { median: 4.30, min: 4.00 }, median: true, lowest: false },
    { name: "not scored", mos: null, median: false, lowest: false },
  ];
  for (const c of cases) {
    const [median, lowest] = speechMode.speechGoalChecks([{ engine: "Chromium", condition: "clean", mos: c.mos }], anchorOf);
    assert.deepEqual([median.checks[0].ok, lowest.checks[0].ok], [c.median, c.lowest], c.name);
  }
  // A condition the anchor has no score for is not compared.
  const [median] = speechMode.speechGoalChecks([{ engine: "WebKitGTK", condition: "stall250/10s", mos: { median: 1, min: 1 } }], anchorOf);
  assert.equal(median.checks.length, 0);
});

test("timing: lateness per stage against the frame clock, render wake-ups, post delivery", () => {
  const sampleRate = 8000;
  const quantumMs = 16;
  // Frames sent every 20 ms, but the capture hands over 128-sample quanta (16 ms): a frame leaves
  // at the end of the quantum that completes it. Arrivals as sent, 5 ms later. The render thread
  // wakes every 32 ms for two quanta; a post reaches the audio thread 3 ms after it leaves, and
  // is seen at the next quantum's currentFrame.
  const sends = [];
  for (let n = 0; n < 200; n++) sends.push([1000 + Math.ceil((20 * (n + 1)) / quantumMs) * quantumMs, 300]);
  sends.push([1500, 20]); // not voice: too short
  const arrivals = sends.filter(([, b]) => b >= 100).map(([t]) => t + 5);
  const posts = arrivals.map((t, n) => [t, n, 1]);
  const renders = [];
  for (let k = 0; k < 300; k++) renders.push([1000 + 32 * Math.floor(k / 2), k * 128]);
  const received = posts.map(([t, seq]) => {
    const at = t + 3;
    const next = renders.find(([w]) => w >= at);
    return [at, next[1], seq, 1];
  });
  const stages = timing.timingStages({ sends, arrivals, posts, worklet: { renders, posts: [...received, [1200, 0, -1, 0]] },
    sampleRate, frameMs: 20, from: 1000, to: 6000 });
  const by = Object.fromEntries(stages.map((s) => [s.stage, s]));
  assert.equal(by["sender sends"].spacing.n, 199);
  assert.deepEqual([by["sender sends"].spacing.p5, by["sender sends"].spacing.max], [16, 32]);
  assert.ok(by["sender sends"].lateness.max <= 16 && by["sender sends"].lateness.max >= 12, JSON.stringify(by["sender sends"].lateness));
  assert.deepEqual(by["receiver arrivals"].lateness, by["sender sends"].lateness);
  assert.equal(by["posts to worklet"].framesPerPost.max, 1);
  const worklet = by["worklet receives (render clock)"];
  assert.deepEqual([worklet.deliveryMs.p50, worklet.deliveryMs.max], [3, 3]);
  // The render thread's 32 ms wake-ups add up to a further 32 ms of spread.
  assert.ok(worklet.lateness.max > by["sender sends"].lateness.max && worklet.lateness.max <= 16 + 32 + 16, JSON.stringify(worklet.lateness));
  const render = by["render callbacks"];
  assert.equal(render.quantumMs, 16);
  assert.deepEqual([render.quantaPerWakeup.p50, render.quantaPerWakeup.max], [2, 2]);
  assert.equal(render.wallAgainstFrames.max, 16);
  // Without a worklet (the players) only the page's stages.
  assert.equal(timing.timingStages({ sends, arrivals, posts, sampleRate, from: 1000, to: 6000 }).length, 3);
  assert.equal(timing.formatTiming(stages).length, 5);
});
