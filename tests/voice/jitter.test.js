"use strict";
// The playout decisions and concealment (content/client/jitter.js) on a simulated audio clock:
// arrival patterns in, the sound and counters that must come out.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadJitter, simulate, speechFrame, constantFrame, N, RATE } = require("./jitter-sim");

const { JITTER, JitterDelay, jitterSequenceDelta, jitterFindPitch } = loadJitter();
const ms = (samples) => samples * 1000 / RATE;

// Seeded values in 0..1, the same for a seed every time.
function seeded(seed, count = 1000) {
  return Array.from({ length: count }, () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; });
}

// Frames every 20 ms from `first`, `count` of them, each arriving at `at(seq)` (ms).
// Order is kept, as on the server's TCP stream: a frame never comes before the one before it.
function stream({ count, first = 0, at = (k) => k * 20, frame = speechFrame, skip = () => false }) {
  const frames = [];
  let last = -Infinity;
  for (let k = 0; k < count; k++) {
    last = Math.max(last, at(k));
    if (skip(k)) continue;
    frames.push({ at: last, seq: first + k, samples: frame(k) });
  }
  return frames;
}

test("sequence numbers compare across the 65535 -> 0 wrap", () => {
  const cases = [[0, 1, 1], [65535, 0, 1], [65530, 4, 10], [4, 65530, -10], [0, 32767, 32767], [100, 100, 0]];
  for (const [from, to, delta] of cases) assert.equal(jitterSequenceDelta(from, to), delta, `${from} -> ${to}`);
});

// The target as a sort of the whole window would have it: each frame's lateness against the
// earliest of its stream's last `window` frames as it came, the 99th percentile of the last
// `window` latenesses (whatever their stream), to the bin below, and the margin.
function sortedTarget(history, window, bin, n) {
  const latenesses = history.map((h, i) => {
    let earliest = Infinity;
    for (let j = i; j >= 0 && j > i - window && history[j].stream === h.stream; j--) earliest = Math.min(earliest, history[j].offset);
    return h.offset - earliest;
  }).slice(-window).sort((a, b) => a - b);
  const late = latenesses[Math.ceil(0.99 * latenesses.length) - 1];
  return Math.min(10 * n, Math.max(n + 128, Math.floor(late / bin) * bin + n / 8));
}

test("the target follows a sort of the window's latenesses, across streams and the sequence wrap", () => {
  const n = 160;
  const delay = new JitterDelay(n, RATE);
  const window = delay.windowFrames;
  const bin = delay.binSamples;
  let seed = 11;
  const next = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
  const history = [];
  let stream = 0;
  let sequence = 65000;
  let clock = 0;
  for (let i = 0; i < 3 * window; i++) {
    if (i % 700 === 699) { // a new talkspurt: other sequence numbers, the reference moved
      stream++;
      delay.newStream();
      sequence = Math.floor(next() * 65536);
      clock += 5000 + Math.floor(next() * 3000);
    }
    // Jitter of 0..40 ms, now and then a spike of 150 ms, the floor drifting.
    const late = Math.floor(next() * 320) + (next() < 0.004 ? 1200 : 0) + Math.floor(i / 50);
    const now = clock + late;
    delay.observe(sequence, now);
    history.push({ stream, offset: late });
    sequence = (sequence + 1) & 0xffff;
    clock += n;
    if (i >= JITTER.ESTIMATE_AFTER_FRAMES && i % 37 === 0) {
      assert.equal(delay.targetWait, sortedTarget(history, window, bin, n), `frame ${i}`);
    }
  }
});

test("the pitch search finds the period of a voiced signal, at 8 and 48 kHz", () => {
  for (const [rate, hz] of [[8000, 125], [8000, 90], [8000, 180], [48000, 125]]) {
    const scale = rate / 8000;
    const length = Math.round(390 * scale);
    const h = new Float32Array(length);
    for (let i = 0; i < length; i++) h[i] = Math.sin(2 * Math.PI * hz * i / rate) + 0.4 * Math.sin(4 * Math.PI * hz * i / rate + 1);
    const found = jitterFindPitch(h, length, 40 * scale, 120 * scale, 160 * scale);
    assert.ok(Math.abs(found - rate / hz) <= 1.01, `${hz} Hz at ${rate}: ${found} for ${rate / hz}`);
  }
});

// Each row: an arrival pattern, and what the output and counters must show.
const PATTERNS = [
  {
    name: "clean link: all played, the delay falls below the starting three frames",
    frames: stream({ count: 300 }),
    expect: { framesConcealed: 0, concealmentEvents: 0, framesDroppedLate: 0, framesDroppedOverflow: 0 },
    check: (r) => assert.ok(r.mixer.snapshot().total.targetDelayMs < 60),
  },
  {
    // Arrivals are seen a 16 ms quantum at a time; a busy machine sends one frame in 29 a
    // little late, too few for the 95th percentile to see.
    name: "clean link on a busy machine: one frame in 29 comes 14 ms late, nothing concealed or dropped",
    frames: stream({ count: 300, at: (k) => k * 20 + (k % 29 === 0 ? 14 : 0) }),
    expect: { framesConcealed: 0, concealmentEvents: 0, framesDroppedLate: 0, framesDroppedOverflow: 0 },
  },
  {
    // Late frames are dropped; were their lateness not counted, the target would stay where it
    // settled and every other frame be lost for good. (Kept in order, the later frames come in
    // pairs 40 ms apart, one of each 20 ms late: a few more are lost while the target settles
    // on that, once the window has forgotten the first 3 s.)
    name: "frames begin to come later once the target settled: the target rises, the losses stop",
    frames: stream({ count: 300, at: (k) => (k < 150 ? k * 20 : k * 20 + (k % 2 ? 45 : 0)) }),
    expect: { framesDroppedOverflow: 0 },
    check: (r) => {
      const total = r.mixer.snapshot().total;
      assert.ok(total.framesConcealed <= 20, `${total.framesConcealed} concealed`);
    },
  },
  {
    name: "a loss burst of five frames: one event, five frames concealed",
    frames: stream({ count: 300, skip: (k) => k >= 100 && k < 105 }),
    expect: { framesConcealed: 5, concealmentEvents: 1, framesDroppedLate: 0, samplesConcealed: 5 * N },
  },
  {
    name: "one frame 200 ms late: concealed in its turn, dropped when it comes",
    frames: stream({ count: 300, at: (k) => k * 20 }).map((f) => (f.seq === 100 ? { ...f, at: 2200 } : f))
      .sort((a, b) => a.at - b.at),
    expect: { framesConcealed: 1, concealmentEvents: 1, framesDroppedLate: 1 },
  },
  {
    name: "a 250 ms hold, then a clump: one concealment event",
    frames: stream({ count: 300, at: (k) => (k * 20 >= 2000 && k * 20 < 2250 ? 2250 : k * 20) }),
    expect: { concealmentEvents: 1, framesDroppedOverflow: 0 },
  },
  {
    // The frame's turn is concealed only up to the render quantum's end; come by the next, it
    // plays (the voice ran on that much longer) instead of being thrown away.
    name: "one frame in 150 comes 40 ms late, after its turn: it plays, nothing concealed or dropped",
    frames: stream({ count: 300, at: (k) => k * 20 + (k % 150 === 75 ? 40 : 0) }),
    expect: { framesConcealed: 0, concealmentEvents: 0, framesDroppedLate: 0, framesDroppedOverflow: 0 },
    check: (r) => {
      const total = r.mixer.snapshot().total;
      assert.ok(total.samplesInserted > 0, "the late frames' waits are time inserted");
      // What was heard in their place is concealment all the same, less than a frame each time.
      assert.ok(total.samplesConcealed > 0 && total.samplesConcealed < 2 * N, `${total.samplesConcealed} samples concealed`);
    },
  },
  {
    // Over 2 s the 95th percentile of this jitter swings, and every swing is a period stretched
    // or cut; the target holds what 10 s have shown.
    name: "0-40 ms jitter for 3 s, then a clean link: the target holds still, and is not given back within 4 s",
    frames: stream({ count: 350, at: (k) => k * 20 + (k < 150 ? seeded(3)[k] * 40 : 0) }),
    expect: { framesConcealed: 0, framesDroppedLate: 0, framesDroppedOverflow: 0 },
    check: (r) => {
      const at = (t) => r.samples.find((s) => s.t >= t).targetDelayMs;
      assert.ok(at(6500) >= at(3000) - 5 && at(6500) > 40, `target ${at(3000)} ms at 3 s, ${at(6500)} at 6.5 s`);
      const changes = r.samples.filter((s, i) => s.t > 1000 && s.targetDelayMs !== r.samples[i - 1].targetDelayMs).length;
      assert.ok(changes <= 6, `the target changed ${changes} times`);
    },
  },
  {
    name: "a second talkspurt of the call starts at the target its first learned (0-80 ms jitter), not three frames cold",
    frames: [...stream({ count: 140, at: (k) => k * 20 + seeded(4)[k] * 80 }),
      ...stream({ count: 100, first: 9000, at: (k) => 4000 + k * 20 })],
    ends: [{ at: 3000, key: "c1" }],
    expect: { framesConcealed: 0, framesDroppedOverflow: 0 },
    check: (r) => {
      const learned = r.samples.filter((s) => s.t < 2900).at(-1).targetDelayMs;
      assert.ok(learned >= 80, `learned ${learned} ms`);
      assert.equal(r.samples.find((s) => s.t >= 4000).targetDelayMs, learned);
    },
  },
  {
    // Every press is a new call: what was learned is kept by the channel the calls are on.
    name: "the next press on the channel, a new call, starts at the target the last one learned; one on another channel does not",
    frames: [...stream({ count: 140, at: (k) => k * 20 + seeded(4)[k] * 80 }).map((f) => ({ ...f, key: "p1", stream: "channel:A" })),
      ...stream({ count: 50, first: 9000, at: (k) => 4000 + k * 20 }).map((f) => ({ ...f, key: "p2", stream: "channel:A" })),
      ...stream({ count: 50, first: 500, at: (k) => 6000 + k * 20 }).map((f) => ({ ...f, key: "p3", stream: "channel:B" }))],
    ends: [{ at: 3000, key: "p1" }, { at: 5100, key: "p2" }],
    followLatest: true,
    expect: { framesConcealed: 0, framesDroppedOverflow: 0 },
    check: (r) => {
      const learned = r.samples.filter((s) => s.t < 2900).at(-1).targetDelayMs;
      assert.ok(learned >= 80, `learned ${learned} ms`);
      assert.equal(r.samples.find((s) => s.t >= 4000).targetDelayMs, learned, "the same channel");
      assert.equal(r.samples.find((s) => s.t >= 6000).targetDelayMs, 3 * ms(N), "another channel");
    },
  },
  {
    name: "a new login between the talkspurts: the second starts afresh at three frames",
    frames: [...stream({ count: 140, at: (k) => k * 20 + seeded(4)[k] * 80 }),
      ...stream({ count: 100, first: 9000, at: (k) => 4000 + k * 20 })],
    ends: [{ at: 3000, key: "c1" }],
    resets: [3500],
    expect: { framesDroppedOverflow: 0 },
    check: (r) => assert.equal(r.samples.find((s) => s.t >= 4000).targetDelayMs, 3 * ms(N)),
  },
  {
    name: "sequence numbers wrapping mid-stream",
    frames: stream({ count: 300, first: 65500 }),
    expect: { framesConcealed: 0, concealmentEvents: 0, framesDroppedLate: 0 },
  },
];

test("arrival patterns: counters", () => {
  for (const row of PATTERNS) {
    const r = simulate({ frames: row.frames, ends: row.ends, resets: row.resets, followLatest: row.followLatest, durationMs: 7000 });
    const total = r.mixer.snapshot().total;
    for (const [name, value] of Object.entries(row.expect)) assert.equal(total[name], value, `${row.name}: ${name}`);
    // A frame dropped to shorten the queue shows in samplesRemoved, with the periods taken out.
    const counted = total.framesPlayed + total.framesDroppedLate + total.framesDroppedOverflow;
    assert.ok(counted <= row.frames.length && counted + total.samplesRemoved / N >= row.frames.length,
      `${row.name}: every frame played or counted as dropped (${counted}, ${total.samplesRemoved} removed)`);
    if (row.check) row.check(r);
  }
});

test("a frame is never played on top of another: each frame is heard whole, once, in order", () => {
  // Frame k is the constant (k + 1/3) / 1000: two frames summed fall off that grid.
  const level = (k) => (k + 1 / 3) / 1000;
  const frames = stream({ count: 200, frame: (k) => constantFrame(level(k)),
    at: (k) => k * 20 + ((k * 7919) % 5) * 15 }); // 0..60 ms late
  const { output } = simulate({ frames, ends: [{ at: 4100, key: "c1" }], durationMs: 5000 });
  // Runs of one value at least a quarter frame long: a frame, or frames summed.
  const heard = [];
  for (let i = 0, run = 1; i < output.length; i++, run++) {
    if (i + 1 < output.length && output[i + 1] === output[i]) continue;
    if (run >= N / 4 && output[i] !== 0) {
      const k = Math.round(output[i] * 1000 - 1 / 3);
      assert.ok(Math.abs(output[i] - level(k)) < 1e-6, `at ${i}: ${output[i]} is no single frame`);
      heard.push(k);
    }
    run = 0;
  }
  for (let i = 1; i < heard.length; i++) assert.ok(heard[i] > heard[i - 1], `frame ${heard[i]} after ${heard[i - 1]}`);
  assert.ok(heard.length > 180, `most frames heard whole (${heard.length})`);
});

test("concealment repeats the voice at full level, then is silent within 60 ms of the gap", () => {
  const frames = stream({ count: 100, skip: (k) => k >= 50 && k < 60 });
  const r = simulate({ frames, durationMs: 2500 });
  // The gap's first turn fell inside the first quantum that shows concealment.
  const gapTo = r.samples.find((c) => c.concealing).t * RATE / 1000 + 128;
  const rms = (from, count) => Math.sqrt(r.output.subarray(from, from + count).reduce((a, x) => a + x * x, 0) / count);
  const before = rms(gapTo - 128 - 200, 160);
  assert.ok(rms(gapTo - 128, 40) > 0.5 * before, `voice goes on into the gap (${rms(gapTo - 128, 40)} after ${before})`);
  assert.ok(rms(gapTo + Math.round(0.060 * RATE), 40) < 1e-6, "silent 60 ms in");
  assert.equal(r.mixer.snapshot().total.framesConcealed, 10);
  assert.equal(r.mixer.snapshot().total.concealmentEvents, 1);
});

test("after a 250 ms hold the delay is back on target within 2 s", () => {
  const frames = stream({ count: 400, at: (k) => (k * 20 >= 3000 && k * 20 < 3250 ? 3250 : k * 20) });
  const r = simulate({ frames, durationMs: 8000 });
  const after = r.samples.filter((s) => s.t >= 3250 + 2000);
  for (const s of after) {
    assert.ok(Math.abs(s.queueDelayMs - s.targetDelayMs) <= 20, `at ${s.t} ms: ${s.queueDelayMs} vs ${s.targetDelayMs}`);
  }
  assert.equal(r.mixer.snapshot().total.concealmentEvents, 1);
});

test("a sender 500 ppm fast or slow for ten minutes: the queue stays within a frame of target", () => {
  for (const ppm of [500, -500]) {
    const count = 30000; // ten minutes of 20 ms frames
    const frames = stream({ count, at: (k) => k * 20 / (1 + ppm * 1e-6) });
    const r = simulate({ frames, durationMs: count * 20 / (1 + ppm * 1e-6) - 100 });
    const after = r.samples.filter((s) => s.t > 5000 && s.running);
    let worst = 0;
    for (const s of after) worst = Math.max(worst, Math.abs(s.queueDelayMs - s.targetDelayMs));
    assert.ok(worst <= ms(N), `${ppm} ppm: queue ${worst} ms from target`);
    const total = r.mixer.snapshot().total;
    assert.equal(total.concealmentEvents, 0, `${ppm} ppm: nothing concealed`);
    if (ppm > 0) assert.ok(total.samplesRemoved > 0);
    else assert.ok(total.samplesInserted > 0);
  }
});

test("held frames: at most eleven wait; the call's end plays them; a reset drops them", () => {
  const clump = stream({ count: 13, at: () => 100 });
  let r = simulate({ frames: clump, durationMs: 1000 });
  assert.equal(r.mixer.snapshot().total.framesDroppedOverflow, 2);

  // Two frames held (below the starting target): played at the call's end, then the call goes.
  const two = stream({ count: 2, at: () => 10, frame: () => constantFrame(0.5) });
  r = simulate({ frames: two, ends: [{ at: 40, key: "c1" }], durationMs: 200 });
  assert.equal(r.output.filter((x) => x === 0.5).length, 2 * N);
  assert.equal(r.mixer.calls.size, 0, "forgotten once played");
  assert.equal(r.mixer.snapshot().total.framesPlayed, 2);

  // A reset (new login) before they start: nothing of them plays.
  r = simulate({ frames: two, resets: [30], durationMs: 400 });
  assert.equal(r.output.filter((x) => x !== 0).length, 0);
});

test("two calls at once are mixed, each whole", () => {
  const one = stream({ count: 50, frame: () => constantFrame(0.25) }).map((f) => ({ ...f, key: "a" }));
  const two = stream({ count: 50, first: 9000, at: (k) => k * 20 + 7, frame: () => constantFrame(0.5) }).map((f) => ({ ...f, key: "b" }));
  const r = simulate({ frames: [...one, ...two].sort((x, y) => x.at - y.at), durationMs: 1500,
    ends: [{ at: 981, key: "a" }, { at: 988, key: "b" }] });
  const t = r.mixer.snapshot();
  assert.ok(t.total.framesPlayed <= 100 && t.total.framesPlayed + t.total.samplesRemoved / N >= 100);
  assert.ok(r.output.some((x) => Math.abs(x - 0.75) < 1e-6), "heard together");
  // Besides each call's 4 ms fade at its end, only single frames and their sum.
  const other = r.output.filter((x) => x !== 0 && ![0.25, 0.5, 0.75].some((v) => Math.abs(x - v) < 1e-6));
  assert.ok(other.length <= 2 * 0.004 * RATE && other.every((x) => x > 0 && x < 0.75), `never more than one frame per call (${other.length} others)`);
});

test("two calls on one channel at once each have a lateness record of their own; the channel's is taken again once free", () => {
  const { JitterMixer } = loadJitter();
  const mixer = new JitterMixer(N, RATE);
  const out = new Float32Array(N);
  mixer.receiveFrames(["a"], [0], speechFrame(0), 0, ["channel:A"]);
  mixer.receiveFrames(["b"], [0], speechFrame(0), 0, ["channel:A"]);
  const first = mixer.calls.get("a").delay;
  assert.notEqual(mixer.calls.get("b").delay, first, "shared while both play");
  mixer.end("a");
  mixer.end("b");
  for (let now = 0; mixer.calls.size > 0 && now < 10 * RATE; now += N) mixer.render(out, N, now);
  assert.equal(mixer.calls.size, 0);
  mixer.receiveFrames(["c"], [0], speechFrame(0), 20 * RATE, ["channel:A"]);
  assert.equal(mixer.calls.get("c").delay, first, "the channel's record, free again");
});

test("a sequence jump of more than a few seconds starts the stream anew", () => {
  const frames = [...stream({ count: 50 }), ...stream({ count: 50, first: 40000, at: (k) => 1000 + k * 20 })];
  const r = simulate({ frames, durationMs: 3000 });
  const total = r.mixer.snapshot().total;
  assert.equal(total.framesDroppedLate, 0);
  assert.ok(total.framesDroppedOverflow <= 2, "only what the old stream still held");
  const counted = total.framesPlayed + total.framesDroppedOverflow;
  assert.ok(counted <= 100 && counted + total.samplesRemoved / N >= 100);
});

test("the worklet module text defines the processor's names once", () => {
  const { jitterScript } = loadJitter();
  const source = jitterScript();
  const vm = require("node:vm");
  const names = vm.runInNewContext(source + "\n;[typeof JitterMixer, typeof JitterCall, typeof JITTER.MAX_HELD_FRAMES]");
  assert.deepEqual([...names], ["function", "function", "number"]);
  const mixer = vm.runInNewContext(source + "\n;new JitterMixer(160, 8000)");
  assert.equal(typeof mixer.render, "function");
});

// Steady voiced speech whose every sample can be told apart: a 125 Hz buzz whose level drifts
// slowly, with a faint seeded noise, so that a sample heard unchanged names its frame and place.
function steadyVoice(count) {
  let seed = 99;
  const noise = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648 - 0.5; };
  const all = new Float32Array(count * N);
  for (let j = 0; j < all.length; j++) {
    const t = j / RATE;
    const buzz = Math.sin(2 * Math.PI * 125 * t) + 0.5 * Math.sin(2 * Math.PI * 250 * t + 1) + 0.25 * Math.sin(2 * Math.PI * 375 * t + 2);
    all[j] = 0.3 * (0.8 + 0.2 * Math.sin(2 * Math.PI * 0.7 * t)) * buzz / 1.75 + 0.004 * noise();
  }
  return all;
}

// Where each input sample is heard unchanged: the output walked with the input's values as
// keys (a value the input holds twice names neither). Returns the drift (output index minus
// input index) at every sample heard unchanged, in output order.
function heardUnchanged(input, output) {
  const where = new Map();
  for (let j = 0; j < input.length; j++) where.set(input[j], where.has(input[j]) ? -1 : j);
  const heard = [];
  for (let i = 0; i < output.length; i++) {
    const j = where.get(output[i]);
    if (j !== undefined && j >= 0 && output[i] !== 0) heard.push({ at: i, from: j });
  }
  return heard;
}

test("a clean steady voiced call: the start-up excess goes in pitch periods, every frame heard", () => {
  const count = 100; // 2 s
  const input = steadyVoice(count);
  const rows = [];
  for (let phase = 0; phase < 16; phase += 0.5) rows.push(phase); // every timing within a quantum
  for (const phase of rows) {
    const frames = stream({ count, at: (k) => k * 20 + phase, frame: (k) => input.slice(k * N, (k + 1) * N) });
    const r = simulate({ frames, ends: [{ at: count * 20 + phase, key: "c1" }], durationMs: count * 20 + 400 });
    const total = r.mixer.snapshot().total;
    const heard = heardUnchanged(input, r.output);
    const where = `arrivals ${phase} ms into the quantum`;
    // In order, each frame heard, time changed in steps of at most 10 ms, at most once per 100 ms.
    const framesHeard = new Set();
    const changes = [];
    for (let h = 0; h < heard.length; h++) {
      framesHeard.add(Math.floor(heard[h].from / N));
      if (h === 0) continue;
      const step = (heard[h].at - heard[h - 1].at) - (heard[h].from - heard[h - 1].from);
      assert.ok(heard[h].from > heard[h - 1].from || step <= 0.010 * RATE, `${where}: input ${heard[h].from} heard after ${heard[h - 1].from}`);
      if (step !== 0) changes.push({ at: heard[h].at, frame: Math.floor(heard[h].from / N), step });
    }
    for (let k = 0; k < count; k++) assert.ok(framesHeard.has(k), `${where}: frame ${k} not heard`);
    for (const c of changes) assert.ok(Math.abs(c.step) <= 0.010 * RATE, `${where}: ${c.step} samples at frame ${c.frame}`);
    for (let c = 1; c < changes.length; c++) {
      assert.ok(changes[c].at - changes[c - 1].at >= 0.1 * RATE, `${where}: changes at ${changes[c - 1].at} and ${changes[c].at}`);
    }
    assert.ok(new Set(changes.map((c) => c.frame)).size <= 0.05 * count, `${where}: ${changes.length} frames changed`);
    // What the counters say was removed is what the output lost against the input.
    const drift = heard.at(-1).at - heard.at(-1).from;
    const startDrift = heard[0].at - heard[0].from;
    assert.equal(total.samplesRemoved - total.samplesInserted, startDrift - drift, `${where}: removed`);
    assert.equal(total.framesDroppedOverflow + total.framesDroppedLate + total.framesConcealed, 0, where);
  }
});

test("the mix limiter: one call passes unchanged, loud calls together never pass full scale", () => {
  const { JitterMixer } = loadJitter();
  const tone = (hz, level, phase = 0) => (k) => Float32Array.from({ length: N }, (_, i) => level * Math.sin(2 * Math.PI * hz * (k * N + i) / RATE + phase));
  const rows = [
    { name: "one call at 0.9", calls: [tone(300, 0.9)], unchanged: true },
    { name: "two calls at 0.45", calls: [tone(300, 0.45), tone(300, 0.45)], unchanged: true },
    { name: "four calls at 0.4, in phase", calls: [0, 1, 2, 3].map(() => tone(300, 0.4)), peakAtLeast: 0.9 },
    { name: "four calls at 0.8, apart", calls: [0, 1, 2, 3].map((c) => tone(200 + 70 * c, 0.8, c)), peakAtLeast: 0.9 },
    { name: "a step from silence to 1.6", calls: [(k) => (k < 10 ? new Float32Array(N) : constantFrame(0.8)), (k) => (k < 10 ? new Float32Array(N) : constantFrame(0.8))], peakAtLeast: 0.9 },
  ];
  for (const row of rows) {
    const count = 60;
    const frames = [];
    row.calls.forEach((signal, c) => { for (const f of stream({ count, frame: signal })) frames.push({ ...f, key: "c" + c }); });
    frames.sort((a, b) => a.at - b.at);
    const ends = row.calls.map((_, c) => ({ at: count * 20, key: "c" + c }));
    const limited = simulate({ frames, ends, durationMs: count * 20 + 300 }).output;
    // The same calls summed with the limiter held open.
    const open = new JitterMixer(N, RATE);
    open.limiter.threshold = Infinity;
    const summed = simulate({ frames, ends, durationMs: count * 20 + 300, mixer: open }).output;
    const peak = limited.reduce((m, x) => Math.max(m, Math.abs(x)), 0);
    assert.ok(peak <= 1, `${row.name}: peak ${peak}`);
    if (row.unchanged) assert.deepEqual(limited, summed, `${row.name}: unchanged`);
    else assert.ok(peak >= row.peakAtLeast, `${row.name}: peak ${peak}, the limiter too deep`);
  }
  // The gain comes back within about 100 ms of the loud stretch's end.
  const loud = (k) => constantFrame(k >= 10 && k < 20 ? 0.9 : 0.3);
  const frames = [...stream({ count: 40, frame: loud }), ...stream({ count: 40, frame: loud }).map((f) => ({ ...f, key: "b" }))]
    .sort((a, b) => a.at - b.at);
  const r = simulate({ frames, durationMs: 1000 });
  const after = r.output.findLastIndex((x) => x > 0.95);
  const back = r.output.findIndex((x, i) => i > after && Math.abs(x - 0.6) < 1e-4);
  assert.ok(after > 0 && back > after && back - after <= 0.12 * RATE, `gain back ${ms(back - after)} ms after the loud stretch`);
});

// A low or high voice cut by whole pitch periods keeps its level through the seam: a cut of
// any other length crossfades periods out of phase, and the level dips.
test("shortening and dropping cut whole pitch periods: the level holds for voices of 70..250 Hz", () => {
  const { JitterCall, jitterShorten, jitterDropFrame } = loadJitter();
  const voice = (hz) => (j) => Math.sin(2 * Math.PI * hz * j / RATE) + 0.5 * Math.sin(4 * Math.PI * hz * j / RATE + 1);
  for (const hz of [70, 80, 90, 125, 180, 250]) {
    const signal = voice(hz);
    const period = Math.round(RATE / hz);
    const rms = Math.sqrt(Array.from({ length: 100 * period }, (_, j) => signal(j) ** 2).reduce((a, b) => a + b) / (100 * period));
    for (const [name, cut] of [["shorten", jitterShorten], ["drop", jitterDropFrame]]) {
      const call = new JitterCall(N, RATE);
      const start = 10 * N; // the cut frame's first sample in the signal
      for (let i = 0; i < call.historyLength; i++) call.history[i] = signal(start - call.historyLength + i);
      for (let k = 0; k < 2; k++) call.push(10 + k, Float32Array.from({ length: N }, (_, i) => signal(start + k * N + i)), 0, 0);
      call.take(0, 0);
      call.segmentLength = N;
      if (name === "shorten") cut(call, 0);
      else { call.nextSequence = 10; call.held = 2; call.slotSequence[10] = 10; cut(call, 0); }
      const out = [...call.history.slice(-2 * period), ...call.segment.slice(0, call.segmentLength)];
      // The level over every stretch of one period across the seam.
      let lowest = Infinity;
      for (let at = 0; at + period <= out.length; at++) {
        let sum = 0;
        for (let i = at; i < at + period; i++) sum += out[i] * out[i];
        lowest = Math.min(lowest, Math.sqrt(sum / period) / rms);
      }
      assert.ok(lowest >= 0.95, `${name} at ${hz} Hz: level down to ${(100 * lowest).toFixed(1)} %`);
      assert.ok(call.counters.samplesRemoved > 0, `${name} at ${hz} Hz: something cut`);
    }
  }
});

test("counters: a restart keeps the open gap; idle calls hold no delay in the totals; nothing made per talkspurt or snapshot", () => {
  // A gap open when another stream starts under the call: its frames and event are counted.
  const frames = [...stream({ count: 50 }), ...stream({ count: 50, first: 40000, at: (k) => 1100 + k * 20 })];
  let total = simulate({ frames, durationMs: 3000 }).mixer.snapshot().total;
  assert.equal(total.concealmentEvents, 1);
  assert.ok(total.framesConcealed >= 3, `${total.framesConcealed} concealed in the 100 ms gap`);

  // A call given up long ago (no end came) leaves the totals' delays to the call playing.
  const late = stream({ count: 60, at: (k) => k * 20 + (k % 3) * 30 }).map((f) => ({ ...f, key: "a" }));
  const clean = stream({ count: 200 }).map((f) => ({ ...f, key: "b" }));
  const r = simulate({ frames: [...late, ...clean].sort((x, y) => x.at - y.at), durationMs: 3800 });
  const snapshot = r.mixer.snapshot();
  assert.ok(snapshot.calls.a.targetDelayMs > snapshot.calls.b.targetDelayMs, "the idle call's own target stays higher");
  assert.equal(snapshot.total.targetDelayMs, snapshot.calls.b.targetDelayMs);
  assert.equal(snapshot.total.queueDelayMs, snapshot.calls.b.queueDelayMs);

  // Talkspurt after talkspurt: the same call object, reset; the same snapshot object.
  const { JitterMixer } = loadJitter();
  const mixer = new JitterMixer(N, RATE);
  const out = new Float32Array(N);
  const seen = new Set();
  let now = 0;
  for (let spurt = 0; spurt < 5; spurt++) {
    for (let k = 0; k < 10; k++) {
      mixer.receiveFrames(["c1"], [spurt * 1000 + k], speechFrame(k), now);
      mixer.render(out, N, now); // a frame's time
      now += N;
    }
    seen.add(mixer.calls.get("c1"));
    assert.equal(mixer.calls.get("c1").counters.framesPlayed <= 10, true, `talkspurt ${spurt} starts its counters afresh`);
    mixer.end("c1");
    for (let q = 0; q < 40; q++, now += N) mixer.render(out, N, now);
    assert.equal(mixer.calls.size, 0);
  }
  assert.equal(seen.size, 1, "one call object for five talkspurts");
  assert.equal(mixer.snapshot(), mixer.snapshot(), "one snapshot object");
  assert.ok(mixer.snapshot().total.framesPlayed >= 45, JSON.stringify(mixer.snapshot().total));
});

// The talker's background (seeded noise at `level`) for the first 400 ms, then voice.
function voiceAfterBackground(level) {
  let seed = 5;
  const noise = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return (seed / 2147483648 - 0.5) * 2 * Math.sqrt(3); };
  return (k) => (k < 20 ? Float32Array.from({ length: N }, () => level * noise())
    : speechFrame(k, { talkMs: 1e9 }).map((x, i) => (k === 20 ? x * i / N : x)));
}

test("a gap fades into noise at the talker's background level, and out of it with the next frame", () => {
  for (const level of [0, 0.002, 0.006]) {
    const frames = stream({ count: 80, frame: voiceAfterBackground(level), skip: (k) => k >= 40 && k < 50 });
    const r = simulate({ frames, durationMs: 2000 });
    const gapAt = r.samples.find((c) => c.concealing).t * RATE / 1000;
    const rms = (from, count) => Math.sqrt(r.output.subarray(from, from + count).reduce((a, x) => a + x * x, 0) / count);
    const heard = rms(gapAt + Math.round(0.08 * RATE), Math.round(0.1 * RATE));
    if (level === 0) assert.ok(heard < 1e-6, `no background: silent (${heard})`);
    else assert.ok(Math.abs(heard / level - 1) < 0.35, `background ${level}: the gap at ${heard}`);
    assert.equal(r.mixer.snapshot().total.framesConcealed, 10);
  }
});

// A step between samples bigger than any in what was sent is a click.
test("seams: a talkspurt's end, a restart, a gap and its merge, a drop and a shortening click nowhere", () => {
  // Voice that begins softly, as a talker does.
  const voice = (k) => speechFrame(k, { talkMs: 1e9 }).map((x, i) => (k === 0 ? x * i / N : x));
  const rows = [
    { name: "a talkspurt's end", frames: stream({ count: 40, frame: voice }), ends: [{ at: 800, key: "c1" }] },
    { name: "a restart after a long jump", frames: [...stream({ count: 40, frame: voice }), ...stream({ count: 20, first: 30000, frame: voice, at: (k) => 1000 + k * 20 })] },
    { name: "a gap of three frames", frames: stream({ count: 60, frame: voiceAfterBackground(0.004), skip: (k) => k >= 40 && k < 43 }) },
    { name: "a gap of fifteen frames", frames: stream({ count: 80, frame: voiceAfterBackground(0.004), skip: (k) => k >= 40 && k < 55 }) },
    { name: "a clump to catch up on", frames: stream({ count: 100, frame: voice, at: (k) => (k >= 30 && k < 40 ? 800 : k * 20) }) },
  ];
  let inputStep = 0;
  for (let k = 0; k < 100; k++) {
    const f = voice(k);
    for (let i = 1; i < N; i++) inputStep = Math.max(inputStep, Math.abs(f[i] - f[i - 1]));
  }
  for (const row of rows) {
    const r = simulate({ frames: row.frames, ends: row.ends || [], durationMs: 2500 });
    let worst = 0;
    let at = 0;
    for (let i = 1; i < r.output.length; i++) {
      const step = Math.abs(r.output[i] - r.output[i - 1]);
      if (step > worst) { worst = step; at = i; }
    }
    assert.ok(worst <= 1.25 * inputStep, `${row.name}: a step of ${worst.toFixed(3)} at ${ms(at)} ms (the voice's own at most ${inputStep.toFixed(3)})`);
  }
});

test("overflow drops the oldest frames; a later talkspurt starts whole, from its first frame", () => {
  const level = (k) => (k + 1 / 3) / 1000;
  const heardLevels = (output) => [...new Set(Array.from(output).filter((x) => x !== 0).map((x) => Math.round(x * 1000 - 1 / 3)))]
    .filter((k) => Math.abs(Array.from(output).filter((x) => Math.abs(x - level(k)) < 1e-7).length - N) <= N);
  // Thirteen frames at once: the two oldest go, the eleven newest play.
  const clump = stream({ count: 13, at: () => 100, frame: (k) => constantFrame(level(k)) });
  let r = simulate({ frames: clump, ends: [{ at: 120, key: "c1" }], durationMs: 600 });
  assert.equal(r.mixer.snapshot().total.framesDroppedOverflow, 2);
  assert.deepEqual(heardLevels(r.output).slice(0, 3), [2, 3, 4]);
  // Two talkspurts on one call, the second's sequence far on: each heard from its first frame.
  const first = stream({ count: 20, frame: (k) => constantFrame(level(k)) });
  const second = stream({ count: 20, first: 9000, at: (k) => 1000 + k * 20, frame: (k) => constantFrame(level(50 + k)) });
  r = simulate({ frames: [...first, ...second], ends: [{ at: 400, key: "c1" }, { at: 1400, key: "c1" }], durationMs: 2000 });
  const heard = heardLevels(r.output);
  assert.equal(heard[0], 0);
  assert.ok(heard.includes(50) && heard.indexOf(50) === heard.findIndex((k) => k >= 50), `the second talkspurt starts with its first frame: ${heard}`);
  assert.equal(r.mixer.snapshot().total.framesDroppedLate, 0);
});
