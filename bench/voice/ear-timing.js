"use strict";
// The mouth-to-ear benchmark's timing diagnostic (--timing): where along the way voice frames
// bunch. Five stages are timed, each in its own clock: the sender's sends, the receiver's
// arrivals at its page thread, the posts to the playout worklet, those posts' arrival at the
// audio thread (on the render clock: currentFrame when the message is handled), and the render
// callbacks themselves. A frame's lateness at a stage is its time less 20 ms x its number,
// above the earliest frame's: the spread a jitter buffer placed after that stage has to cover.

// Prepended to the console's own worklet modules (the page's addWorkletModule is wrapped): every
// "corvane-" processor registered in that module is timed. Each render callback logs the wall
// clock (Date.now(), whole ms, the only clock an audio worklet has in both engines) and
// currentFrame; each message to it, the same and the first sequence and count of a frame batch.
// Rings of fixed size, so nothing is allocated on the audio thread once the processor exists.
const TIMING_PRELUDE = `
const registerProcessor = (name, Processor) => globalThis.registerProcessor(name,
  name.startsWith("corvane-") ? earTimedProcessor(name, Processor) : Processor);
function earTimedProcessor(name, Processor) {
  const RENDERS = 65536, POSTS = 16384;
  return class extends Processor {
    constructor(options) {
      super(options);
      const log = { renders: new Float64Array(2 * RENDERS), renderCount: 0, posts: new Float64Array(4 * POSTS), postCount: 0 };
      (globalThis.earTiming || (globalThis.earTiming = {}))[name] = log;
      this.earLog = log;
      const port = this.port;
      const handler = port.onmessage;
      if (typeof handler === "function") {
        port.onmessage = (event) => {
          const m = event.data;
          const at = 4 * (log.postCount++ % POSTS);
          log.posts[at] = Date.now();
          log.posts[at + 1] = currentFrame;
          const frames = m && m.kind === "frames" && m.sequences && m.sequences.length;
          log.posts[at + 2] = frames ? m.sequences[0] : -1;
          log.posts[at + 3] = frames || 0;
          handler.call(port, event);
        };
      }
    }
    process(inputs, outputs, parameters) {
      const log = this.earLog;
      const at = 2 * (log.renderCount++ % RENDERS);
      log.renders[at] = Date.now();
      log.renders[at + 1] = currentFrame;
      return super.process(inputs, outputs, parameters);
    }
  };
}
`;

// What the benchmark's recorder answers when asked for "timing" (it shares the audio thread's
// global scope): each timed processor's rings in order, oldest first, as plain arrays.
const TIMING_READER = `
function earTimingLogs() {
  const out = {};
  const ordered = (ring, count, width) => {
    const size = ring.length / width;
    const from = Math.max(0, count - size);
    const list = [];
    for (let i = from; i < count; i++) list.push(Array.from(ring.subarray(width * (i % size), width * (i % size) + width)));
    return list;
  };
  for (const [name, log] of Object.entries(globalThis.earTiming || {})) {
    out[name] = { renders: ordered(log.renders, log.renderCount, 2), posts: ordered(log.posts, log.postCount, 4) };
  }
  return out;
}
`;

const percentileOf = (sorted, p) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))] : null);

// { n, p50, p95, p99, max } (and p5) of a list of numbers.
function distribution(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return null;
  return { n: v.length, min: v[0], p5: percentileOf(v, 5), p50: percentileOf(v, 50), p95: percentileOf(v, 95), p99: percentileOf(v, 99), max: v[v.length - 1] };
}

const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);

// points: [[ms, frame number]]; lateness against a 20 ms frame clock, above the earliest.
function lateness(points, frameMs) {
  const late = points.map(([t, n]) => t - frameMs * n);
  const earliest = Math.min(...late);
  return late.map((x) => x - earliest);
}

// Render callbacks [wall ms, currentFrame]: how many come at one wake-up of the render thread
// (callbacks less than half a quantum apart in wall time), and how far the wall time of a
// callback wanders from its own frame clock (above the earliest).
function renderPattern(renders, sampleRate) {
  if (renders.length < 2) return null;
  const quantumMs = ((renders[1][1] - renders[0][1]) * 1000) / sampleRate || (128 * 1000) / sampleRate;
  const wakeups = [];
  let size = 1;
  for (let i = 1; i < renders.length; i++) {
    if (renders[i][0] - renders[i - 1][0] < quantumMs / 2) size++;
    else { wakeups.push(size); size = 1; }
  }
  wakeups.push(size);
  const wander = renders.map(([w, f]) => w - (f * 1000) / sampleRate);
  const first = Math.min(...wander);
  return { quantumMs, spacing: distribution(gaps(renders.map(([w]) => w))), quantaPerWakeup: distribution(wakeups),
    wallAgainstFrames: distribution(wander.map((x) => x - first)) };
}

// The stages of one talkspurt, each limited to [from, to] on its own wall clock. sends: [[wall,
// bytes]] (voice messages are the large ones), arrivals: [wall], posts: [[wall, firstSequence,
// count]], worklet: { renders, posts } of the playout processor (null for the players).
function timingStages({ sends = [], arrivals = [], posts = [], worklet = null, sampleRate, frameMs = 20, from, to }) {
  const inWindow = (t) => t >= from && t <= to;
  const voiceSends = sends.filter(([t, bytes]) => inWindow(t) && bytes >= 100).map(([t]) => t);
  const arrived = arrivals.filter(inWindow);
  const posted = posts.filter(([t]) => inWindow(t));
  const stages = [
    { stage: "sender sends", spacing: distribution(gaps(voiceSends)), lateness: distribution(lateness(voiceSends.map((t, i) => [t, i]), frameMs)) },
    { stage: "receiver arrivals", spacing: distribution(gaps(arrived)), lateness: distribution(lateness(arrived.map((t, i) => [t, i]), frameMs)) },
    { stage: "posts to worklet", spacing: distribution(gaps(posted.map(([t]) => t))), lateness: distribution(lateness(posted.map(([t, seq]) => [t, seq]), frameMs)),
      framesPerPost: distribution(posted.map(([, , n]) => n)) },
  ];
  if (worklet) {
    // The audio thread's wall clock is Date.now(), the page's performance.timeOrigin + now():
    // the same clock to well under a millisecond, so the window applies to both.
    const received = worklet.posts.filter(([t, , seq, n]) => inWindow(t) && n > 0 && seq >= 0);
    const postedAt = new Map(posted.map(([t, seq]) => [seq, t]));
    const delivery = received.filter(([, , seq]) => postedAt.has(seq)).map(([t, , seq]) => t - postedAt.get(seq));
    stages.push({ stage: "worklet receives (render clock)", spacing: distribution(gaps(received.map(([, f]) => (f * 1000) / sampleRate))),
      lateness: distribution(lateness(received.map(([, f, seq]) => [(f * 1000) / sampleRate, seq]), frameMs)),
      deliveryMs: distribution(delivery) });
    const renders = worklet.renders.filter(([t]) => inWindow(t));
    stages.push({ stage: "render callbacks", ...renderPattern(renders, sampleRate) });
  }
  return stages;
}

// p50/p95/p99/max (post to audio thread: min/ first).
const fmt = (d, digits = 1) => (d ? `${d.p50.toFixed(digits)}/${d.p95.toFixed(digits)}/${d.p99.toFixed(digits)}/${d.max.toFixed(digits)}` : "-");

function formatTiming(stages) {
  return stages.map((s) => {
    const parts = [`${s.stage.padEnd(32)}`];
    if (s.spacing !== undefined) parts.push(`spacing ${fmt(s.spacing)}`);
    if (s.lateness) parts.push(`lateness ${fmt(s.lateness)}`);
    if (s.framesPerPost) parts.push(`frames/post ${fmt(s.framesPerPost, 0)}`);
    if (s.deliveryMs) parts.push(`post to audio thread ${s.deliveryMs.min}/${fmt(s.deliveryMs, 0)}`);
    if (s.quantaPerWakeup) parts.push(`quanta/wake-up ${fmt(s.quantaPerWakeup, 0)}, wall against frames ${fmt(s.wallAgainstFrames)}`);
    return parts.join("  ");
  });
}

module.exports = { TIMING_PRELUDE, TIMING_READER, distribution, lateness, renderPattern, timingStages, formatTiming };
