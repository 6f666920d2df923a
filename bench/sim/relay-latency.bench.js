"use strict";
// Console to console through the simulator, in each engine: Debian's Chromium with its fake
// microphone, and the shell's WebKitGTK 4.1 (the console page served from the "corvane" scheme
// as the shell serves it, mock microphone, under Xvfb). For each, the time from a sample
// entering the sender's capture to its chunk being scheduled at the receiver, and the frames
// the receiver's playout buffer drops; measured with the simulator relaying frames as they
// arrive (the baseline) and paced at one frame per 20 ms, the paced figures also as ratios to
// the baseline.
//
//   node bench/sim/relay-latency.bench.js [--seconds 10] [--engines chromium,webkit]
//
// The sample's entry time is the capture callback's time (a render quantum, or a block where
// the engine has no audio worklet) less the age of the frame's first sample at that moment
// (the callback comes when the last sample of its quantum is in), so it leaves out the engine's
// own input latency; the scheduled time is the chunk's start time on the receiver's audio
// clock, mapped to the wall clock when the chunk is started. What follows scheduling, the
// engine's output latency (baseLatency + outputLatency of the receiver's audio context), is
// printed beside it.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { setTimeout: sleep } = require("node:timers/promises");
const { openEngine, waitUntil, initScript } = require("../lib/console-engines");
const { contentDir } = require("../../tests/lib/paths");
const { startSim } = require("../../tests/sim/sim-harness");

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const seconds = Number(option("--seconds", 10)) || 10;
const engines = option("--engines", "chromium,webkit").split(",");
const CHANNEL = "grp-1002";

// Runs in both pages before their scripts; wraps the page's own functions once they exist.
function instrument() {
  const now = () => performance.timeOrigin + performance.now();
  window.benchSent = []; // [sequence, wall time of the frame's first sample]
  window.benchReceived = []; // sequences in arrival order
  window.benchScheduled = new Map(); // sequence -> wall time the chunk is scheduled to play
  document.addEventListener("DOMContentLoaded", () => {
    // This bench times the players' scheduling; the playout worklet's output, which has no
    // per-frame schedule to read, is timed where it leaves the page by bench/voice/ear.js.
    window.playoutWorkletWanted = () => false;
    const assemble = window.assembleFrames;
    const sendFrame = window.process_microphone_frame;
    let callbackTime = 0, samplesIn = 0, firstEnd = 0, completed = 0;
    window.benchGaps = { last: 0, largest: 0 }; // between capture callbacks while capturing
    window.assembleFrames = function (samples) {
      callbackTime = now();
      if (recordingActive) {
        const gaps = window.benchGaps;
        if (gaps.last > 0) gaps.largest = Math.max(gaps.largest, callbackTime - gaps.last);
        gaps.last = callbackTime;
      }
      // A quantum (or block) of samples; a block processor's event on consoles built before.
      samplesIn = samples && samples.inputBuffer ? samples.inputBuffer.length : samples.length;
      // The first frame completed in this call ends at this index (frames carry over).
      firstEnd = bufferSamplesCount - currentBufferIndex - 1;
      completed = 0;
      return assemble.apply(this, arguments);
    };
    window.process_microphone_frame = function () {
      const firstSample = firstEnd + completed * bufferSamplesCount - bufferSamplesCount + 1;
      const age = (samplesIn - 1 - firstSample) / audioContext.sampleRate * 1000;
      completed++;
      window.benchSent.push([(sequenceNumber + 1) & 0xffff, callbackTime - age]);
      return sendFrame.apply(this, arguments);
    };
    const receive = window.process_voice_packet;
    window.benchArrivalGaps = { last: 0, largest: 0 };
    window.process_voice_packet = function (message) {
      const arrival = now();
      const gaps = window.benchArrivalGaps;
      if (gaps.last > 0) gaps.largest = Math.max(gaps.largest, arrival - gaps.last);
      gaps.last = arrival;
      const head = atob(message.Data.slice(0, 8));
      window.benchCurrent = (head.charCodeAt(2) << 8) | head.charCodeAt(3);
      window.benchReceived.push(window.benchCurrent);
      return receive.apply(this, arguments);
    };
    const create = SoundBuffer.prototype.createChunk;
    SoundBuffer.prototype.createChunk = function () {
      const player = create.apply(this, arguments);
      player.benchSequence = window.benchCurrent;
      return player;
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (when = 0) {
      if (this.benchSequence !== undefined) {
        const ahead = Math.max(0, when - this.context.currentTime) * 1000;
        window.benchScheduled.set(this.benchSequence, now() + ahead);
      }
      return start.apply(this, arguments);
    };
  });
}

// What the bench reads from a page once it is done (an expression, evaluated in the page).
const READ_SENT = "({ sent: window.benchSent, largestGap: window.benchGaps.largest })";
// The receiver's audio clock against the wall clock, to tell a starved audio thread.
const CLOCK_MARK = "({ audio: audioContext.currentTime, wall: performance.now() / 1000 })";
const READ_RECEIVED = `({ received: window.benchReceived, scheduled: [...window.benchScheduled.entries()],
  largestArrivalGap: window.benchArrivalGaps.largest, baseLatency: audioContext.baseLatency, outputLatency: audioContext.outputLatency, state: audioContext.state })`;
const READ_CAPTURE = `audio_processor_node === null ? "no microphone"
  : typeof AudioWorkletNode === "function" && audio_processor_node instanceof AudioWorkletNode ? "audio worklet"
  : "block processor of " + audio_processor_node.bufferSize`;
const SIGNED_IN = `document.getElementById("ConnText").textContent === "Connected"
  && Object.prototype.hasOwnProperty.call(channels, "${CHANNEL}") && audio_processor_node !== null`;

// ---- One measurement ------------------------------------------------------------------------

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function measure(engine, relay) {
  const sim = await startSim(["--no-traffic", "--relay", relay]);
  const consoles = [];
  try {
    const receiver = await engine.open(sim.port, sim.certFile, [initScript(instrument)]);
    consoles.push(receiver);
    await waitUntil(receiver, SIGNED_IN, "the receiver to sign in");
    const sender = await engine.open(sim.port, sim.certFile, [initScript(instrument)]);
    consoles.push(sender);
    await waitUntil(sender, SIGNED_IN, "the sender to sign in and take its microphone");
    const capture = await sender.evaluate(READ_CAPTURE);
    // Let both microphones settle before keying up.
    await sleep(1500);
    const clockBefore = await receiver.evaluate(CLOCK_MARK);
    await sender.evaluate(`startChannelPTT("${CHANNEL}")`);
    await sleep(seconds * 1000);
    await sender.evaluate("stopChannelPTT()");
    const clockAfter = await receiver.evaluate(CLOCK_MARK);
    await sleep(1500);
    const { sent, largestGap } = await sender.evaluate(READ_SENT);
    const { received, scheduled, largestArrivalGap, baseLatency, outputLatency, state } = await receiver.evaluate(READ_RECEIVED);
    const sentAt = new Map(sent);
    const scheduledAt = new Map(scheduled);
    const latencies = [];
    for (const [sequence, at] of scheduledAt) if (sentAt.has(sequence)) latencies.push(at - sentAt.get(sequence));
    latencies.sort((a, b) => a - b);
    const dropped = received.filter((s) => !scheduledAt.has(s)).length;
    return {
      relay,
      capture,
      sent: sent.length,
      received: received.length,
      dropped,
      dropShare: received.length ? dropped / received.length : 0,
      median: percentile(latencies, 0.5),
      p95: percentile(latencies, 0.95),
      max: latencies.at(-1),
      outputLatencyMs: typeof baseLatency === "number" || typeof outputLatency === "number"
        ? ((baseLatency || 0) + (outputLatency || 0)) * 1000 : null,
      baseLatency,
      outputLatency,
      contextState: state,
      largestGap,
      largestArrivalGap,
      clockRate: (clockAfter.audio - clockBefore.audio) / (clockAfter.wall - clockBefore.wall),
    };
  } finally {
    for (const c of consoles) await c.close().catch(() => {});
    await sim.stop();
  }
}

// ---- Report ----------------------------------------------------------------------------------

const ms = (x, width = 4) => (typeof x === "number" ? x.toFixed(0).padStart(width) : "n/a".padStart(width)) + " ms";

function report(engineName, version, results) {
  console.log(`\n${engineName} (${version}); capture: ${results[0].capture}; hold ${seconds} s`);
  console.log("relay    frames sent  received  dropped (share)   capture to scheduled: median    p95      max" +
    "   output latency (base + output)");
  for (const r of results) {
    const parts = r.outputLatencyMs === null ? "not reported"
      : `${ms(r.outputLatencyMs)} (${typeof r.baseLatency === "number" ? (r.baseLatency * 1000).toFixed(1) : "n/a"} + ` +
        `${typeof r.outputLatency === "number" ? (r.outputLatency * 1000).toFixed(1) : "n/a"})`;
    console.log(`${r.relay.padEnd(8)} ${String(r.sent).padStart(11)}  ${String(r.received).padStart(8)}  ` +
      `${String(r.dropped).padStart(7)} (${(r.dropShare * 100).toFixed(1)}%)  ${" ".repeat(18)}${ms(r.median, 6)}  ` +
      `${ms(r.p95)}  ${ms(r.max)}   ${parts}; audio context ${r.contextState}`);
  }
  for (const r of results) {
    console.log(`  ${r.relay}: largest gap between the sender's capture callbacks ${ms(r.largestGap, 0)}, ` +
      `between frames arriving at the receiver ${ms(r.largestArrivalGap, 0)}; ` +
      `the receiver's audio clock ran at ${(r.clockRate * 100).toFixed(1)} % of the wall clock`);
  }
  const [base, paced] = results;
  console.log(`paced vs arrival: median latency x${(paced.median / base.median).toFixed(2)}, ` +
    `dropped share ${(paced.dropShare * 100).toFixed(1)}% vs ${(base.dropShare * 100).toFixed(1)}%`);
  const met = base.dropped === 0 && base.median <= 100 && base.p95 <= 120;
  console.log(`goal (relay as arrival): 0 dropped, median <= 100 ms, p95 <= 120 ms: ${met ? "met" : "MISSED"}`);
}

(async () => {
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "relay-bench-"));
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}; content ${contentDir}`);
  try {
    for (const name of engines) {
      let engine;
      try {
        engine = await openEngine(name, workDir);
      } catch (error) {
        console.log(`\n${name}: skipped: ${error.message}`);
        continue;
      }
      try {
        const results = [];
        for (const relay of ["arrival", "paced"]) results.push(await measure(engine, relay));
        report(engine.name, await engine.version(), results);
      } finally {
        await engine.close();
      }
    }
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
