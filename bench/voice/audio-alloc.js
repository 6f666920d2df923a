"use strict";
// What the playout allocates on the audio thread in steady state: the worklet module's own text
// (jitterScript(), as playout.js hands it to the engine) run in Node on a simulated render clock,
// with calls that come and go, jitter, loss, counter reads and a reset now and then. Every
// message payload is made before the measurement, as the engine's message port makes it before
// the handler runs. The engine's sampling heap profiler counts what the module's own functions
// made, by function; collected objects count too.
//
// V8 boxes a floating-point value that code not yet compiled keeps (a function run once per
// talkspurt, such as the fade at its end, stays uncompiled); such boxes show up here by the
// function that made them, as do objects and arrays. JavaScriptCore (WebKitGTK) boxes no numbers.
//
//   node bench/voice/audio-alloc.js [--seconds 120] [--rates 8000,48000] [--json FILE]
const fs = require("node:fs");
const inspector = require("node:inspector");
const vm = require("node:vm");
const { playoutModuleContext } = require("../lib/playout-module");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}
const seconds = Number(option("--seconds", 120));
const rates = option("--rates", "8000,48000").split(",").map(Number);
const jsonOut = option("--json", null);

const MODULE_NAME = "playout-worklet-module.js";
const SAMPLING_BYTES = 64;
const QUANTUM = 128;
const CALLS = 6; // talking at once, each in talkspurts of 0.6..3 s with pauses
let seed = 12345;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);

// Every message the page would post over `totalSeconds`, made now: [{ at (samples), kind, ... }].
function script(rate, frameSamples, totalSeconds) {
  const events = [];
  const frameMs = frameSamples * 1000 / rate;
  const speech = new Float32Array(frameSamples * 50);
  for (let i = 0; i < speech.length; i++) {
    const t = i / rate;
    speech[i] = 0.3 * Math.sin(2 * Math.PI * 125 * t) * (0.6 + 0.4 * Math.sin(2 * Math.PI * 3 * t)) + 0.002 * (random() - 0.5);
  }
  for (let c = 0; c < CALLS; c++) {
    let t = random() * 1000;
    let spurt = 0;
    while (t < totalSeconds * 1000) {
      const key = `call-${c}-${spurt++}`;
      const frames = Math.round((600 + random() * 2400) / frameMs);
      let last = t;
      for (let k = 0; k < frames; k++) {
        if (random() < 0.02) continue; // lost
        last = Math.max(last, t + k * frameMs + random() * 40); // order kept, up to 40 ms late
        const offset = (k % 50) * frameSamples;
        events.push({ at: Math.round(last * rate / 1000), kind: "frames", keys: [key], sequences: [k & 0xffff],
          samples: speech.slice(offset, offset + frameSamples) });
      }
      events.push({ at: Math.round((last + 5) * rate / 1000), kind: "end", key });
      t += frames * frameMs + 200 + random() * 800;
    }
  }
  for (let ms = 0; ms < totalSeconds * 1000; ms += 100) events.push({ at: Math.round(ms * rate / 1000), kind: "counters" });
  return events.sort((a, b) => a.at - b.at);
}

function drive(mixer, events, from, to, out) {
  let next = from.next;
  for (let now = from.now; now < to; now += QUANTUM) {
    while (next < events.length && events[next].at <= now) {
      const m = events[next++];
      if (m.kind === "frames") mixer.receiveFrames(m.keys, m.sequences, m.samples, now);
      else if (m.kind === "end") mixer.end(m.key);
      else mixer.snapshot();
    }
    mixer.render(out, QUANTUM, now);
  }
  return { next, now: to };
}

// The engine's sampling heap profiler, collected objects included: what each function made
// while the playout ran, by the function that made it.
function sampled(session, run) {
  const post = (method, params) => new Promise((resolve, reject) =>
    session.post(method, params, (error, result) => (error ? reject(error) : resolve(result))));
  return post("HeapProfiler.startSampling", { samplingInterval: SAMPLING_BYTES, includeObjectsCollectedByMajorGC: true,
    includeObjectsCollectedByMinorGC: true })
    .then(() => run())
    .then(() => post("HeapProfiler.stopSampling"))
    .then(({ profile }) => {
      const byFunction = new Map();
      (function walk(node) {
        const f = node.callFrame;
        if (node.selfSize > 0 && f.url === MODULE_NAME) {
          const name = `${f.functionName || "(anonymous)"}:${f.lineNumber + 1}`;
          byFunction.set(name, (byFunction.get(name) || 0) + node.selfSize);
        }
        for (const child of node.children) walk(child);
      })(profile.head);
      return [...byFunction].sort((a, b) => b[1] - a[1]);
    });
}

async function main() {
const session = new inspector.Session();
session.connect();
const rows = [];
for (const rate of rates) {
  const frameSamples = rate / 50;
  const { JitterMixer } = vm.runInContext("({ JitterMixer })", playoutModuleContext(MODULE_NAME));
  const warmSeconds = 30;
  const events = script(rate, frameSamples, warmSeconds + seconds);
  const mixer = new JitterMixer(frameSamples, rate);
  const out = new Float32Array(QUANTUM);
  // Warm-up: every call's buffers made, the pool filled, the code compiled.
  let at = drive(mixer, events, { next: 0, now: 0 }, warmSeconds * rate, out);
  const byFunction = await sampled(session, () => drive(mixer, events, at, (warmSeconds + seconds) * rate, out));
  const bytes = byFunction.reduce((sum, [, size]) => sum + size, 0);
  const quanta = seconds * rate / QUANTUM;
  rows.push({ rate, seconds, quanta, bytes, bytesPerQuantum: bytes / quanta, byFunction });
}

console.log(`audio-thread allocation, steady state (${seconds} s simulated after 30 s warm-up, ${CALLS} calls in talkspurts, ` +
  "jitter up to 40 ms, 2 % loss, counters read every 100 ms)");
console.log(`(the engine's sampling heap profiler, one sample per ${SAMPLING_BYTES} bytes on average: figures are estimates)`);
console.log("rate    quanta     made by the playout   bytes/quantum   largest");
for (const r of rows) {
  const largest = r.byFunction.slice(0, 3).map(([name, size]) => `${name} ${size} B`).join(", ") || "-";
  console.log(`${String(r.rate).padEnd(7)} ${String(r.quanta).padEnd(10)} ${String(r.bytes).padStart(17)} B ` +
    `${r.bytesPerQuantum.toFixed(2).padStart(15)}   ${largest}`);
}
if (jsonOut) fs.writeFileSync(jsonOut, JSON.stringify(rows, null, 1));
}

main();
