"use strict";
// Mouth-to-ear: two console pages through the simulator, in Chromium and WebKitGTK, the
// sender's microphone playing a known signal and the receiver's output recorded where it leaves
// the page's audio graph, under impaired networks and a busy receiver. Beside the console's
// figures, in the same run, the browser's own WebRTC voice receiver on the same conditions
// (the anchor in ../shared/tools/webrtc-anchor, run as a child).
//
//   node bench/voice/ear.js [--seconds 20] [--engines chromium,webkit] [--only clean,loss2%]
//     [--seed 1] [--no-anchor] [--drift-minutes M] [--json FILE] [--signal tone|speech]
//     [--wav-dir DIR] [--timing] [--variants worklet,players] [--sample-rate HZ]
//
// See bench/voice/README.md for what each column means.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const vm = require("node:vm");
const { spawn } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const { setTimeout: sleep } = require("node:timers/promises");
const { openEngine, waitUntil, initScript } = require("../lib/console-engines");
const { mainThreadRuntimes, mainThreadMs, busiestBetween } = require("../lib/thread-cpu");
const { startSim } = require("../../tests/sim/sim-harness");
const { repoDir, contentDir } = require("../../tests/lib/paths");
const { earInstrument } = require("./ear-page");
const { analyseTalk, timeBackFromCounters, timeBackFromMarkers, overlapThreshold, findAnchorDir } = require("./ear-analysis");
const speechMode = require("./ear-speech");
const { TIMING_PRELUDE, TIMING_READER, timingStages, formatTiming, distribution } = require("./ear-timing");

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const driftMinutes = Number(option("--drift-minutes", 0)) || 0;
const seconds = driftMinutes ? driftMinutes * 60 : Number(option("--seconds", 20)) || 20;
const engines = option("--engines", "chromium,webkit").split(",");
const only = option("--only", null)?.split(",");
const baseSeed = Number(option("--seed", 1)) || 1;
// The announced rate (the simulator's "AudioSampleRate"): the consoles' audio contexts, and so
// their render quanta, run at it. The anchor stays at its own.
const announcedRate = Number(option("--sample-rate", 8000)) || 8000;
const jsonOut = option("--json", null);
const withAnchor = !args.includes("--no-anchor") && !driftMinutes;
const signalKind = option("--signal", "tone");
if (!["tone", "speech"].includes(signalKind)) {
  console.error(`bench/voice/ear.js: --signal ${signalKind}: tone or speech`);
  process.exit(2);
}
const speechOn = signalKind === "speech";
const wavDir = option("--wav-dir", null);
const timingOn = args.includes("--timing");

const CHANNEL = "grp-1002";
const FRAME_MS = 20;
const SETTLE_MS = 1000; // the start of a talkspurt (prefetch) is left out of the figures
const TAIL_MS = 1500; // the receiver still plays what it holds when the sender lets go
const IDLE_MS = 3000; // the receiver's page thread with all instrumentation running, no voice
const COUNTERS_EVERY_MS = 100;

// The anchor's conditions keep the anchor's names (and its seeds: 1000 x seed + its index in
// impair.js, so that a seed drops and delays the same frames on both links).
const CONDITIONS = [
  { name: "clean", anchorIndex: 0, sim: [] },
  { name: "jitter0-20", anchorIndex: 1, sim: ["--voice-jitter-ms", "20"] },
  { name: "jitter0-40", anchorIndex: 2, sim: ["--voice-jitter-ms", "40"] },
  { name: "jitter0-80", anchorIndex: 3, sim: ["--voice-jitter-ms", "80"] },
  { name: "loss2%", anchorIndex: 4, sim: ["--voice-loss", "2"] },
  { name: "burst5%", anchorIndex: 5, sim: ["--voice-burst-loss", "5:3"] },
  { name: "hold250/10s", anchorIndex: 6, sim: ["--voice-hold", "250:10:5"], event: "hold" },
  { name: "stall250/10s", anchorIndex: 7, sim: [], event: "stall", stall: { ms: 250, everyMs: 10000, firstMs: 5000 } },
  { name: "ppm+500", anchorIndex: 8, sim: ["--voice-clock-ppm", "500"] },
  { name: "busy2", anchorIndex: 9, sim: [], busyProcesses: 2 },
];
const conditions = driftMinutes ? CONDITIONS.filter((c) => c.name === "ppm+500")
  : CONDITIONS.filter((c) => !only || only.includes(c.name));
const seedOf = (c) => baseSeed * 1000 + c.anchorIndex;
const VARIANTS = driftMinutes ? ["worklet"] : option("--variants", "worklet,players").split(",");

// The generator and recorder worklets are the anchor's own, with its signal inlined: one
// module text, loaded from a Blob URL into each page's audio context.
function workletModule(anchorDir) {
  const signal = fs.readFileSync(path.join(anchorDir, "signal.js"), "utf8");
  const worklets = fs.readFileSync(path.join(anchorDir, "worklets.js"), "utf8").replace(/^import .*$/m, "");
  return `${signal}\n${speechMode.speechModuleText(anchorDir)}\n${worklets}\n${speechMode.SPEECH_SOURCE_MODULE}\n${TIMING_READER}\n${EAR_RECORDER}`;
}

// The anchor's recorder counts quanta from its first one; in a console page Chromium's render
// sometimes skips a node's quanta while currentFrame runs on (seen: 640 frames behind after
// 12 s), which would shift the rest of the recording. This one follows currentFrame: a quantum
// that comes after a skip starts a new chunk at its own frame (the skip is a gap, counted),
// and a stale currentFrame (a step of 0, then two quanta) keeps the count. Asked for "timing",
// it answers with the timing logs of the console's processors (--timing).
const EAR_RECORDER = `
class EarRecorder extends Recorder {
  constructor() {
    super();
    this.expected = null;
    this.skipped = 0;
    const base = this.port.onmessage;
    this.port.onmessage = (e) => {
      if (e.data === "timing") { this.port.postMessage({ timing: earTimingLogs() }); return; }
      if (e.data !== "stop") { base(e); return; }
      this.flush();
      this.recording = false;
      this.port.postMessage({ done: true, clock: { skippedFrames: this.skipped } });
    };
  }
  process(inputs, outputs) {
    const quantum = outputs[0][0].length;
    let frame = this.expected === null ? currentFrame : Math.max(this.expected, currentFrame);
    if (this.expected !== null && frame > this.expected) { this.skipped += frame - this.expected; if (this.recording) this.flush(); }
    this.expected = frame + quantum;
    if (!this.recording) return true;
    if (this.length + quantum > this.chunk.length) this.flush();
    if (this.firstFrame === null) this.firstFrame = frame;
    const input = inputs[0][0];
    if (input) this.chunk.set(input, this.length);
    this.length += quantum;
    return true;
  }
}
registerProcessor("ear-recorder", EarRecorder);
`;

// The console's own A-law codec, to know what one frame of the signal can reach after it.
function consoleCodec() {
  const sandbox = {};
  vm.runInNewContext(`${fs.readFileSync(path.join(contentDir, "alawmulaw"), "utf8")}\nthis.codec = alawmulaw;`, sandbox);
  return sandbox.codec.alaw;
}

// ---- Clocks ---------------------------------------------------------------------------

const nodeWall = () => performance.timeOrigin + performance.now();

// The page's wall clock less this process's, from the round trip that took least of several.
async function clockOffset(page) {
  let best = null;
  for (let i = 0; i < 7; i++) {
    const t0 = nodeWall();
    const w = await page.evaluate("ear.wall()");
    const t1 = nodeWall();
    if (best === null || t1 - t0 < best.rtt) best = { rtt: t1 - t0, offset: w - (t0 + t1) / 2 };
  }
  return best.offset;
}

// ---- One talkspurt ---------------------------------------------------------------------

const SIGNED_IN = `document.getElementById("ConnText").textContent === "Connected"
  && Object.prototype.hasOwnProperty.call(channels, "${CHANNEL}") && ear.recording !== undefined`;
const MICROPHONE = "audio_processor_node !== null";

async function readRecording(page) {
  const parts = [];
  for (;;) {
    const part = await page.evaluate("ear.recordingPart(160000)");
    if (part === null) break;
    const bytes = Buffer.from(part.data, "base64");
    parts.push({ firstFrame: part.firstFrame, samples: new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4) });
    if (!part.more) break;
  }
  if (!parts.length) return null;
  // Parts lie at their own frames; where the render skipped the recorder, silence.
  const firstFrame = parts[0].firstFrame;
  const last = parts[parts.length - 1];
  const x = new Float32Array(last.firstFrame + last.samples.length - firstFrame);
  for (const p of parts) x.set(p.samples, p.firstFrame - firstFrame);
  return { firstFrame, x };
}

async function talk(engine, variant, cond, ctx) {
  const seed = seedOf(cond);
  const simArgs = ["--no-traffic", "--sample-rate", String(announcedRate), ...cond.sim, ...(cond.sim.length ? ["--voice-impair-seed", String(seed)] : [])];
  let sim;
  try {
    sim = await startSim(simArgs);
  } catch (error) {
    return { skipped: `simulator refused ${cond.sim.join(" ")}: ${error.message.split("\n")[0].slice(0, 160)}` };
  }
  const impairmentLine = (sim.output() + sim.errors()).match(/voice impairment:.*$/m)?.[0] ?? null;
  const pages = [];
  const busy = [];
  try {
    const script = (role) => initScript(earInstrument, { role, worklets: ctx.worklets, players: variant === "players",
      speech: speechOn && role === "sender" ? { samples: ctx.speechKit.pcm16, rate: ctx.speechKit.rate } : null,
      timingPrelude: timingOn ? TIMING_PRELUDE : null });
    const receiver = await engine.open(sim.port, sim.certFile, [script("receiver")], seconds + 300);
    pages.push(receiver);
    await waitUntil(receiver, SIGNED_IN, "the receiver to sign in");
    if (variant === "worklet" && !(await receiver.evaluate("typeof playoutWorkletWanted === 'function'"))) {
      return { skipped: "no playout worklet in this build" };
    }
    const sender = await engine.open(sim.port, sim.certFile, [script("sender")], seconds + 300);
    pages.push(sender);
    await waitUntil(sender, `${SIGNED_IN} && ${MICROPHONE}`, "the sender to sign in and take its microphone");
    await waitUntil(receiver, "ear.recording()", "the receiver's output tap");
    const offsets = { receiver: await clockOffset(receiver), sender: await clockOffset(sender) };

    // The receiver page's process: the one whose main thread runs a 500 ms busy loop (on a busy
    // machine it gets a part of that).
    const before = mainThreadRuntimes(receiver.rootPid);
    await receiver.evaluate("ear.busy(500)");
    const found = busiestBetween(before, mainThreadRuntimes(receiver.rootPid));
    const pagePid = found.ms >= 100 ? found.pid : null;

    await waitUntil(sender, "ear.recording()", "the sender's capture tap");
    await receiver.evaluate("ear.record(true)");
    await sender.evaluate("ear.record(true)");
    const counting = await receiver.evaluate(`ear.sampleCounters(${COUNTERS_EVERY_MS})`);
    // The page settles after signing in (WebKitGTK works for about 3 s): wait until one second's
    // main-thread time is within 5 ms of the second before (at most 10 s), then take the idle rate.
    for (let i = 0, last = null; pagePid && i < 10; i++) {
      const c = mainThreadMs(pagePid);
      await sleep(1000);
      const spent = mainThreadMs(pagePid) - c;
      if (last !== null && Math.abs(spent - last) < 5) break;
      last = spent;
    }
    const idleCpu0 = pagePid && mainThreadMs(pagePid);
    const idle0 = nodeWall();
    const portPing = timingOn ? receiver.evaluate("ear.portPing(100, 20)") : null;
    await sleep(IDLE_MS);
    const idleCpu1 = pagePid && mainThreadMs(pagePid);
    const idleRate = pagePid ? (idleCpu1 - idleCpu0) / (nodeWall() - idle0) : null;

    for (let i = 0; i < (cond.busyProcesses || 0); i++) busy.push(spawn("sha256sum", ["/dev/zero"], { stdio: "ignore" }));
    const countersBefore = await receiver.evaluate("ear.readCounters()");
    const cpu0 = pagePid && mainThreadMs(pagePid);
    const t0 = nodeWall();
    if (cond.stall) await receiver.evaluate(`ear.startStalls(${cond.stall.ms}, ${cond.stall.everyMs}, ${cond.stall.firstMs})`);
    await sender.evaluate(`startChannelPTT("${CHANNEL}")`);
    // The steady part of the talkspurt, for the CPU per frame: the call's start and end (its box,
    // the replay log) cost the same for a short call as for a long one.
    await sleep(SETTLE_MS);
    // The scored speech begins here, at the first sample of the file, in every condition.
    if (speechOn) await sender.evaluate("ear.restartSpeech()");
    const steadyCpu0 = pagePid && mainThreadMs(pagePid);
    const steady0 = nodeWall();
    await sleep(Math.max(0, seconds * 1000 - (nodeWall() - t0)));
    const steadyCpu1 = pagePid && mainThreadMs(pagePid);
    const t1 = nodeWall();
    await sender.evaluate("stopChannelPTT()");
    await sleep(TAIL_MS);
    const cpu1 = pagePid && mainThreadMs(pagePid);
    const t2 = nodeWall();
    const countersAfter = await receiver.evaluate("ear.readCounters()");
    for (const child of busy.splice(0)) child.kill("SIGTERM");
    await receiver.evaluate("ear.record(false)");
    await sender.evaluate("ear.record(false)");
    await sleep(300);

    const toNodeR = (w) => w - offsets.receiver;
    const toNodeS = (w) => w - offsets.sender;
    offsets.after = { receiver: await clockOffset(receiver), sender: await clockOffset(sender) };
    const s = await sender.evaluate(`({ sent: ear.sent, clockPairs: ear.clockPairs, recorderClock: ear.recorderClock,
      speechFrames: ear.speechFrames, sampleRate: ear.latency().sampleRate, sends: ear.timing.sends })`);
    const r = await receiver.evaluate(`({ clockPairs: ear.clockPairs, counters: ear.counters, arrivals: ear.arrivals,
      stalls: ear.stalls, latency: ear.latency(), recorderClock: ear.recorderClock })`);
    const timing = timingOn ? { logs: await receiver.evaluate("ear.readTiming()"), page: await receiver.evaluate("ear.timing"),
      portPing: await portPing,
      // Whether the page could hand frames to the audio thread through shared memory instead of its port.
      shared: await receiver.evaluate("({ sharedArrayBuffer: typeof SharedArrayBuffer === 'function', crossOriginIsolated: self.crossOriginIsolated === true })") } : null;
    const recording = await readRecording(receiver);
    const captured = await readRecording(sender);
    const stalls = r.stalls.map(([a, b]) => [toNodeR(a), toNodeR(b)]);
    const stallMs = (from, to) => stalls.reduce((sum, [a, b]) => sum + Math.max(0, Math.min(b, to) - Math.max(a, from)), 0);
    const arrivals = r.arrivals.map(toNodeR).filter((w) => w >= t0 && w <= t2);
    const perFrame = (cpuMs, from, to) => {
      const frames = arrivals.filter((w) => w >= from && w < to).length;
      return pagePid && frames ? (1000 * (cpuMs - idleRate * (to - from) - stallMs(from, to))) / frames : null;
    };

    return {
      engine: engine.name, variant, condition: cond.name, seed: cond.sim.length ? seed : null, impairmentLine,
      mode: countersAfter ? countersAfter.mode : "players (no counters)",
      window: { t0, t1, t2 }, clockOffsets: offsets, skippedFrames: { sender: s.recorderClock?.skippedFrames, receiver: r.recorderClock?.skippedFrames },
      sampleRate: r.latency.sampleRate,
      outputLatencyMs: { base: r.latency.base * 1000, output: r.latency.output * 1000 },
      contextState: r.latency.state,
      counters: { before: countersBefore && countersBefore.total, after: countersAfter && countersAfter.total, sampled: counting },
      counterSamples: r.counters.map(([w, q, t]) => [toNodeR(w), q, t]),
      arrivals,
      stalls,
      cpu: { pagePid, idleRate, usPerFrame: perFrame(steadyCpu1 - steadyCpu0, steady0, t1),
        usPerFrameWholeCall: perFrame(cpu1 - cpu0, t0, t2) },
      sender: { sent: s.sent, recording: captured, clockPairs: s.clockPairs.map(([c, p, cur, w]) => [c, p && toNodeS(p), cur, toNodeS(w)]),
        speechFrames: s.speechFrames, sampleRate: s.sampleRate },
      timing: timing && timingStages({ sends: s.sends, arrivals: timing.page.arrivals, posts: timing.page.posts,
        worklet: timing.logs && timing.logs["corvane-playout"], sampleRate: r.latency.sampleRate, frameMs: FRAME_MS,
        from: t0 + SETTLE_MS, to: t1 }),
      sharedMemory: timing && timing.shared,
      portPingMs: timing && distribution(timing.portPing),
      receiver: { clockPairs: r.clockPairs.map(([c, p, cur, w]) => [c, p && toNodeR(p), cur, toNodeR(w)]), recording },
    };
  } finally {
    for (const child of busy) child.kill("SIGTERM");
    for (const page of pages) await page.close().catch(() => {});
    await sim.stop();
  }
}

// ---- The anchor ------------------------------------------------------------------------

function runAnchor(anchorDir, workDir) {
  const names = conditions.filter((c) => c.anchorIndex <= 6).map((c) => c.name);
  const speechArgs = speechOn ? ["--signal", "speech"] : [];
  if (!names.length) return Promise.resolve({ skipped: "no condition the anchor has" });
  const out = path.join(workDir, "anchor.json");
  const argv = [path.join(anchorDir, "run.mjs"), "--runs", "1", "--seconds", String(seconds), "--seed", String(baseSeed),
    "--only", names.join(","), "--out", out, ...speechArgs];
  console.log(`anchor: node ${argv.join(" ")}`);
  return new Promise((resolve) => {
    const child = spawn(process.execPath, argv, { cwd: repoDir, stdio: ["ignore", "pipe", "pipe"] });
    let text = "";
    child.stdout.on("data", (d) => { text += d; });
    child.stderr.on("data", (d) => { text += d; });
    child.on("exit", (code) => {
      if (code !== 0 || !fs.existsSync(out)) resolve({ skipped: `anchor exited with ${code}: ${text.slice(-600)}` });
      else resolve(JSON.parse(fs.readFileSync(out, "utf8")));
    });
  });
}

// ---- Figures and report ----------------------------------------------------------------

function figures(raw, analysis) {
  if (raw.skipped) return raw;
  const a = analysis;
  const c = raw.counters;
  const d = (field) => (c.before && c.after ? c.after[field] - c.before[field] : null);
  const played = d("framesPlayed");
  // Every concealed sample counts, in frames, as the anchor counts its receiver's concealed
  // samples: a turn concealed until its late frame came is concealment too, though no frame was
  // lost (framesConcealed counts those lost). Builds without that counter count whole frames.
  const frameSamples = (FRAME_MS * raw.sampleRate) / 1000;
  const concealed = c.after && c.after.samplesConcealed !== undefined ? d("samplesConcealed") / frameSamples : d("framesConcealed");
  const dropped = d("framesDroppedOverflow") === null ? null : d("framesDroppedOverflow") + d("framesDroppedLate");
  const pct = (n, total) => (n === null || !total ? null : (100 * n) / total);
  const events = raw.condition.startsWith("hold") ? a.holds : raw.condition.startsWith("stall") ? raw.stalls.map((s) => s[1]) : [];
  // Speech has no markers: where the counters cannot tell, no figure.
  const back = events.length ? (raw.counterSamples.length && c.after && c.after.targetDelayMs !== undefined && raw.mode === "worklet"
    ? { how: "counters", ms: timeBackFromCounters(raw.counterSamples, events) }
    : a.markerDelays ? { how: "markers", ms: timeBackFromMarkers(a.markerDelays, events) } : null) : null;
  return {
    engine: raw.engine, variant: raw.variant, condition: raw.condition, seed: raw.seed, impairmentLine: raw.impairmentLine,
    mode: raw.mode, clockMapping: a.clockMapping,
    m2eMedianMs: a.median, m2eP95Ms: a.p95,
    concealedPct: pct(concealed, played + concealed), droppedPct: pct(dropped, raw.arrivals.length),
    concealmentEvents: d("concealmentEvents"), events: events.length,
    markers: a.sent === undefined ? null : { sent: a.sent, heard: a.heard, missing: a.missing, partial: a.partial,
      lostPct: a.sent ? (100 * (a.missing + a.partial)) / a.sent : null },
    speechWindows: a.windows || null,
    overlapSamples: a.overlapSamples, overlapThreshold: a.overlapThreshold,
    silentStretches: a.silence ? a.silence.count : null, longestSilenceMs: a.silence ? a.silence.longestMs : null,
    timeBack: back,
    cpuUsPerFrame: raw.cpu.usPerFrame, framesReceived: raw.arrivals.length,
    maxQueueOffTargetFrames: a.maxOffTargetFrames,
    outputLatencyMs: raw.outputLatencyMs, contextState: raw.contextState, levelRatio: a.levelRatio,
    captureLagMs: a.captureLagMs, idleCpuMsPerS: raw.cpu.idleRate && raw.cpu.idleRate * 1000,
    timing: raw.timing || null,
  };
}

function anchorRow(result) {
  const markerDelays = (result.heard || [])
    .filter((m) => m.heardWallMs !== null && !m.partial)
    .map((m) => ({ sentWall: m.sentWallMs, heardWall: m.heardWallMs, delay: m.heardWallMs - m.sentWallMs }));
  let back = null;
  if (result.condition.startsWith("hold") && markerDelays.length) {
    // The anchor's link holds frames that enter 5 s + k x 10 s after its first marker.
    const start = result.heard[0].sentWallMs;
    const releases = [];
    for (let at = 5000; at < result.durationMs; at += 10000) releases.push(start + at + 250);
    back = { how: "markers", ms: timeBackFromMarkers(markerDelays, releases) };
  }
  return {
    engine: "Chromium", variant: "anchor", condition: result.condition, seed: result.seed,
    m2eMedianMs: result.mouthToEarMs.median, m2eP95Ms: result.mouthToEarMs.p95,
    concealedPct: result.stats.concealedPct, droppedPct: null, concealmentEvents: result.stats.concealmentEvents,
    markers: result.markers && { sent: result.markers.sent, heard: result.markers.heard, missing: result.markers.missing, partial: result.markers.partial,
      lostPct: result.markers.sent ? (100 * (result.markers.missing + result.markers.partial)) / result.markers.sent : null },
    speechWindows: result.speech ? { active: result.speech.windows.active, found: result.speech.windows.found } : null,
    mos: result.speech?.score?.mos || null, stoi: result.speech?.score?.stoi?.median ?? null,
    overlapSamples: null, silentStretches: result.silence ? result.silence.count : null, longestSilenceMs: result.silence ? result.silence.longestMs : null,
    timeBack: back, cpuUsPerFrame: null, jitterBufferMs: result.stats.jitterBufferMeanMs,
  };
}

const cell = (v, width, digits = 0) => (v === null || v === undefined || Number.isNaN(v) ? "-" : typeof v === "number" ? v.toFixed(digits) : String(v)).padStart(width);
const COLUMNS = [
  ["condition", 13, (r) => r.condition],
  ["engine", 9, (r) => r.engine],
  ["playout", 8, (r) => r.variant],
  ["m2e med", 7, (r) => r.m2eMedianMs],
  ["p95", 5, (r) => r.m2eP95Ms],
  ["conc %", 6, (r) => r.concealedPct, 2],
  ["events", 6, (r) => r.concealmentEvents],
  ["drop %", 6, (r) => r.droppedPct, 2],
  ["mk lost %", 9, (r) => r.markers?.lostPct, 1],
  ["overlap", 7, (r) => r.overlapSamples],
  ["sil>30", 6, (r) => r.silentStretches],
  ["longest", 7, (r) => r.longestSilenceMs],
  ["back ms", 8, (r) => (r.timeBack ? (r.timeBack.ms === null ? "never" : Math.round(r.timeBack.ms) + (r.timeBack.how === "markers" ? "m" : "")) : null)],
  ["cpu us/fr", 9, (r) => r.cpuUsPerFrame, 1],
];
const two = (v) => (typeof v === "number" ? v.toFixed(2) : "-");
// Speech: no markers, no tone levels; the delay windows found and the scores instead.
const SPEECH_COLUMNS = [
  ...COLUMNS.slice(0, 5),
  ["heard/sent", 10, (r) => (r.speechWindows ? `${r.speechWindows.found}/${r.speechWindows.active}` : null)],
  ...COLUMNS.slice(5, 8),
  ["back ms", 8, COLUMNS[12][2]],
  ["mos med/min", 11, (r) => (r.mos ? `${two(r.mos.median)}/${two(r.mos.min)}` : r.scoreError ? "error" : null)],
  ["stoi", 5, (r) => (typeof r.stoi === "number" ? two(r.stoi) : null)],
  COLUMNS[13],
];

function printRows(rows, columns = COLUMNS) {
  console.log(columns.map(([name, width]) => name.padStart(width)).join(" "));
  for (const r of rows) {
    if (r.skipped) { console.log(`${r.condition.padStart(13)} ${r.engine.padStart(9)} ${r.variant.padStart(8)}  skipped: ${r.skipped}`); continue; }
    let line = columns.map(([, width, get, digits]) => cell(get(r), width, digits)).join(" ");
    if (r.condition === "clean" && r.outputLatencyMs) {
      line += `   device output ${cell(r.outputLatencyMs.base + r.outputLatencyMs.output, 0, 1)} ms (base ${cell(r.outputLatencyMs.base, 0, 1)} + output ${cell(r.outputLatencyMs.output, 0, 1)})`;
    }
    if (r.mode && r.variant === "worklet" && r.mode !== "worklet") line += `   (page reports mode ${r.mode})`;
    console.log(line);
  }
}

// ---- Goals ---------------------------------------------------------------------------

function goals(rows) {
  const ours = rows.filter((r) => !r.skipped && r.variant === "worklet" && r.mode === "worklet");
  const anchorOf = (r) => rows.find((a) => a.variant === "anchor" && a.condition === r.condition);
  const lines = [];
  const verdict = (name, checks) => {
    if (!checks.length) { lines.push(`${name}: not measured`); return; }
    const missed = checks.filter((c) => !c.ok);
    lines.push(`${name}: ${missed.length ? "MISSED" : "met"}${missed.length ? " (" + missed.map((c) => c.what).join("; ") + ")" : ""}`);
  };
  const num = (v) => typeof v === "number" && Number.isFinite(v);
  const where = (r) => `${r.engine} ${r.condition}`;
  if (speechOn) {
    for (const goal of speechMode.speechGoalChecks(ours, anchorOf)) verdict(goal.name, goal.checks);
    lines.push("0 overlapping samples, silent stretches: read from the tone (run without --signal speech)");
  } else {
    verdict("0 overlapping samples in every condition", ours.map((r) => ({ ok: r.overlapSamples === 0, what: `${where(r)} ${r.overlapSamples}` })));
  }
  const compared = ours.filter((r) => anchorOf(r));
  verdict("p95 mouth-to-ear no higher than the anchor's", compared.map((r) => ({ ok: num(r.m2eP95Ms) && r.m2eP95Ms <= anchorOf(r).m2eP95Ms,
    what: `${where(r)} ${cell(r.m2eP95Ms, 0)} vs ${cell(anchorOf(r).m2eP95Ms, 0)}` })));
  verdict("concealed no more than the anchor's + 0.5 points", compared.map((r) => ({ ok: num(r.concealedPct) && r.concealedPct <= anchorOf(r).concealedPct + 0.5,
    what: `${where(r)} ${cell(r.concealedPct, 0, 2)} vs ${cell(anchorOf(r).concealedPct, 0, 2)}` })));
  if (!speechOn) {
    verdict("silent stretches > 30 ms no more than the anchor's", compared.map((r) => ({ ok: r.silentStretches <= anchorOf(r).silentStretches,
      what: `${where(r)} ${r.silentStretches} vs ${anchorOf(r).silentStretches}` })));
  }
  const clean = ours.filter((r) => r.condition === "clean");
  verdict("clean: p95 <= 80 ms, nothing concealed or dropped", clean.map((r) => ({
    ok: num(r.m2eP95Ms) && r.m2eP95Ms <= 80 && r.concealedPct === 0 && r.droppedPct === 0,
    what: `${where(r)} p95 ${cell(r.m2eP95Ms, 0)}, conc ${cell(r.concealedPct, 0, 2)} %, drop ${cell(r.droppedPct, 0, 2)} %` })));
  const events = ours.filter((r) => r.condition === "hold250/10s" || r.condition === "stall250/10s");
  verdict("hold and stall: at most one concealment event each, back within 20 ms of target within 2 s", events.map((r) => ({
    ok: r.events > 0 && num(r.concealmentEvents) && r.concealmentEvents <= r.events && r.timeBack && num(r.timeBack.ms) && r.timeBack.ms <= 2000,
    what: `${where(r)} ${r.concealmentEvents} events for ${r.events}, back ${r.timeBack && num(r.timeBack.ms) ? Math.round(r.timeBack.ms) + " ms" : "never"}` })));
  const drift = ours.filter((r) => r.condition === "ppm+500" && driftMinutes >= 10);
  verdict("500 ppm for ten minutes: queue within one frame of target (--drift-minutes 10)", drift.map((r) => ({
    ok: num(r.maxQueueOffTargetFrames) && r.maxQueueOffTargetFrames <= 1, what: `${where(r)} ${cell(r.maxQueueOffTargetFrames, 0, 2)} frames` })));
  verdict("page-thread CPU per received frame <= 20 us", ours.filter((r) => r.condition !== "stall250/10s").map((r) => ({
    ok: num(r.cpuUsPerFrame) && r.cpuUsPerFrame >= 0 && r.cpuUsPerFrame <= 20,
    what: `${where(r)} ${cell(r.cpuUsPerFrame, 0, 1)} us${r.cpuUsPerFrame < 0 ? " (the idle rate before it was higher: no figure)" : ""}` })));
  lines.push("five channels talking <= 3 CPU s/min for the shell: measured by bench/footprint, not here");
  return lines;
}

// ---- Main ------------------------------------------------------------------------------

async function main() {
  const anchorDir = findAnchorDir(repoDir);
  if (!anchorDir) {
    console.error(`bench/voice/ear.js: the WebRTC anchor (signal.js, worklets.js, analyze.js, run.mjs) was not found in ` +
      `../shared/tools/webrtc-anchor beside ${repoDir} or beside its main worktree; it supplies the test signal and its reading.`);
    process.exit(2);
  }
  if (!fs.existsSync(path.join(contentDir, "alawmulaw"))) {
    console.error(`bench/voice/ear.js: no built content in ${contentDir}; run bash scripts/build.sh first (or set CORVANE_BUILD_DIR).`);
    process.exit(2);
  }
  const analyze = await import(pathToFileURL(path.join(anchorDir, "analyze.js")).href);
  const signal = await import(pathToFileURL(path.join(anchorDir, "signal.js")).href);
  const ctx = { worklets: workletModule(anchorDir), analyze, signal, alaw: consoleCodec(),
    speechKit: speechOn ? await speechMode.loadSpeech(anchorDir) : null };
  const speechDir = speechOn ? wavDir || path.join(os.tmpdir(), `ear-speech-${new Date().toISOString().replace(/[:.]/g, "-")}`) : null;
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "ear-bench-"));
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}; content ${contentDir}; anchor ${anchorDir}`);
  console.log(`${seconds} s per condition; seeds ${conditions.map((c) => `${c.name} ${c.sim.length ? seedOf(c) : "-"}`).join(", ")}`);
  const rows = [];
  const raws = [];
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
        console.log(`\n${engine.name} ${await engine.version()}`);
        for (const cond of conditions) {
          for (const variant of VARIANTS) {
            let raw;
            try {
              raw = await talk(engine, variant, cond, ctx);
            } catch (error) {
              raw = { skipped: `failed: ${error.message.split("\n")[0]}` };
            }
            Object.assign(raw, { engine: raw.engine || engine.name, variant, condition: cond.name });
            let row;
            try {
              if (raw.skipped) row = raw;
              else if (speechOn) {
                const a = speechMode.analyseSpeechTalk(raw, ctx.speechKit, { framesMs: FRAME_MS });
                row = figures(raw, a);
                row.speechFiles = speechMode.writeSpeechWavs(ctx.speechKit.speech, speechDir, `${engine.key}-${variant}-${cond.name}`, a.reading);
              } else {
                row = figures(raw, analyseTalk(raw, ctx, { settleMs: SETTLE_MS, framesMs: FRAME_MS, overlapThreshold: overlapThreshold(ctx, raw.sampleRate) }));
              }
            } catch (error) {
              row = { engine: raw.engine, variant, condition: cond.name, skipped: `not read: ${error.message}` };
            }
            if (raw.impairmentLine) console.log(`  ${cond.name}: ${raw.impairmentLine}`);
            console.log(`  ${cond.name} ${variant}: ${row.skipped ? "skipped: " + row.skipped : `m2e median ${cell(row.m2eMedianMs, 0)} ms, mode ${row.mode}, ${row.framesReceived} frames, clock ${row.clockMapping}, ` +
              `generator to capture ${cell(row.captureLagMs, 0)} ms, receiver idle ${cell(row.idleCpuMsPerS, 0, 1)} ms CPU/s, ` +
              `render skipped the recorder for ${raw.skippedFrames?.receiver ?? "-"} frames`}`);
            if (row.timing) {
              for (const line of formatTiming(row.timing)) console.log(`    ${line}`);
              const ping = raw.portPingMs;
              if (ping) console.log(`    a message port, page thread to itself, before the call: ${[ping.min, ping.p50, ping.p95, ping.p99, ping.max].map((v) => v.toFixed(1)).join("/")} ms`);
              console.log(`    shared memory in the page: SharedArrayBuffer ${raw.sharedMemory.sharedArrayBuffer ? "yes" : "no"}, ` +
                `cross-origin isolated ${raw.sharedMemory.crossOriginIsolated ? "yes" : "no"}`);
            }
            rows.push(row);
            const rec = raw.receiver?.recording;
            raws.push({ ...raw, receiver: undefined, sender: undefined, markersSent: raw.sender?.sent.length,
              recording: rec && { firstFrame: rec.firstFrame, samples: rec.x.length, peak: rec.x.reduce((m, v) => Math.max(m, Math.abs(v)), 0) },
              clockPairs: raw.receiver && { sender: raw.sender.clockPairs.filter((_, i) => i % 20 === 0), receiver: raw.receiver.clockPairs.filter((_, i) => i % 20 === 0) } });
          }
        }
      } finally {
        await engine.close();
      }
    }
    if (withAnchor) {
      const anchor = await runAnchor(anchorDir, workDir);
      if (anchor.skipped) console.log(`\nanchor: skipped: ${anchor.skipped}`);
      else for (const result of anchor.results) rows.push(anchorRow(result));
    }
    // Scored once every browser is closed, so that scoring never competes with a condition.
    for (const row of rows.filter((r) => r.speechFiles)) {
      const score = speechMode.scoreSpeech(anchorDir, row.speechFiles);
      if (score.error) { row.scoreError = score.error; console.log(`  ${row.engine} ${row.variant} ${row.condition}: ${score.error}`); continue; }
      row.mos = score.mos;
      row.stoi = score.stoi ? score.stoi.median : null;
      row.segments = score.segments;
    }
  } finally {
    fs.rmSync(workDir, { recursive: true, force: true });
  }

  const order = (r) => conditions.findIndex((c) => c.name === r.condition);
  rows.sort((a, b) => order(a) - order(b));
  if (speechOn) {
    console.log(`\nmouth-to-ear, speech, ${seconds} s per condition (delays in ms by cross-correlation, capture to output; ` +
      `heard/sent: 1 s windows of speech found / held; mos: P.862 narrowband MOS-LQO median/lowest over segments; WAVs in ${speechDir})`);
    printRows(rows, SPEECH_COLUMNS);
  } else {
    console.log(`\nmouth-to-ear, ${seconds} s per condition (delays in ms; "m" after back: read from the markers, not the counters)`);
    printRows(rows);
  }
  if (driftMinutes) {
    for (const r of rows.filter((x) => !x.skipped)) {
      console.log(`drift ${r.engine}: largest |queue - target| ${cell(r.maxQueueOffTargetFrames, 0, 2)} frames over ${driftMinutes} min`);
    }
  }
  console.log("\ngoals (the console's worklet playout, both engines; the anchor in Chromium):");
  for (const line of goals(rows)) console.log("  " + line);
  if (jsonOut) fs.writeFileSync(jsonOut, JSON.stringify({ when: new Date().toISOString(), seconds, baseSeed, driftMinutes, signal: signalKind, rows, raws }, null, 1));
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
