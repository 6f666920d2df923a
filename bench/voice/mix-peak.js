"use strict";
// The peak of the playout's mix with several loud calls at once, through the worklet module's own
// text (jitterScript()) on a simulated render clock: the limiter against the same mix summed with
// the limiter held open, and one call alone against itself unlimited.
//
//   node bench/voice/mix-peak.js [--seconds 10]
const vm = require("node:vm");
const { playoutModuleContext } = require("../lib/playout-module");

const at = process.argv.indexOf("--seconds");
const seconds = at > 0 ? Number(process.argv[at + 1]) : 10;

const RATE = 8000;
const N = 160;
const QUANTUM = 128;

// A voiced talker: harmonics of `hz` under a syllable envelope, peaking at `level`.
function talker(hz, level, phase) {
  return (j) => {
    const t = j / RATE;
    const syllable = 0.55 + 0.45 * Math.sin(2 * Math.PI * 4 * t + phase);
    const buzz = Math.sin(2 * Math.PI * hz * t) + 0.5 * Math.sin(4 * Math.PI * hz * t + 1) + 0.25 * Math.sin(6 * Math.PI * hz * t + 2);
    return (level * syllable * buzz) / 1.6;
  };
}

function mix(JitterMixer, signals, limited) {
  const mixer = new JitterMixer(N, RATE);
  if (!limited) mixer.limiter.threshold = Infinity;
  const frames = Math.round((seconds * 1000) / 20);
  const total = (frames + 20) * N;
  const out = new Float32Array(total);
  const quantum = new Float32Array(QUANTUM);
  let next = 0;
  for (let now = 0; now < total; now += QUANTUM) {
    while (next < frames && next * N <= now) {
      for (let c = 0; c < signals.length; c++) {
        const samples = Float32Array.from({ length: N }, (_, i) => signals[c]((next * N) + i));
        mixer.receiveFrames([`call-${c}`], [next & 0xffff], samples, now);
      }
      next++;
      if (next === frames) signals.forEach((_, c) => mixer.end(`call-${c}`));
    }
    mixer.render(quantum, QUANTUM, now);
    out.set(quantum.subarray(0, Math.min(QUANTUM, total - now)), now);
  }
  return out;
}

const peakOf = (samples) => samples.reduce((m, x) => Math.max(m, Math.abs(x)), 0);
const { JitterMixer } = vm.runInContext("({ JitterMixer })", playoutModuleContext());
const rows = [
  ["four calls at 0.4, in phase", [0, 1, 2, 3].map(() => (j) => 0.4 * Math.sin((2 * Math.PI * 300 * j) / RATE))],
  ["four loud talkers at 0.8", [110, 140, 180, 220].map((hz, c) => talker(hz, 0.8, c))],
  ["three talkers at 0.38", [110, 150, 200].map((hz, c) => talker(hz, 0.38, c))],
  ["one talker at 0.9", [talker(120, 0.9, 0)]],
];
console.log(`mix peak, ${seconds} s per row (full scale 1.0; the limiter's threshold 0.98)`);
console.log("row                              summed open   limited   one call changed by");
for (const [name, signals] of rows) {
  const open = mix(JitterMixer, signals, false);
  const limited = mix(JitterMixer, signals, true);
  let changed = 0;
  if (signals.length === 1) for (let i = 0; i < open.length; i++) changed = Math.max(changed, Math.abs(open[i] - limited[i]));
  console.log(`${name.padEnd(32)} ${peakOf(open).toFixed(3).padStart(11)} ${peakOf(limited).toFixed(3).padStart(9)}   ` +
    `${signals.length === 1 ? changed.toExponential(1) : "-"}`);
}
