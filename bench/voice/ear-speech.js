"use strict";
// Speech mode of the mouth-to-ear benchmark: the sender's microphone loops the anchor's speech
// file (restarted at its first sample when the scored window begins), the receiver's output and
// what was played are cut to start at the same instant, written as 8 kHz WAVs and scored by the
// anchor's score.py (P.862 narrowband MOS-LQO, STOI). Delay is read by cross-correlation, as
// the anchor reads its own speech runs. The anchor's speech.js does the WAV, resampling and
// correlation; what is here places the two recordings on one another.
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
const { pathToFileURL } = require("node:url");
const { clockMapper, holdReleases, percentile } = require("./ear-analysis");

const SCORE_RATE = 8000;
const SPEECH_FILE = path.join("speech", "speech-8k.wav");

// speech.js as part of the benchmark's worklet module (after signal.js): a module loaded from a
// Blob URL resolves no relative import, and signal.js, which it re-exports from, is already in.
function speechModuleText(anchorDir) {
  return fs.readFileSync(path.join(anchorDir, "speech.js"), "utf8").replace(/^export \{[^}]*\} from .*$/gm, "");
}

// The sender's source: the anchor's SpeechSource, given the speech at its file's rate and
// 16-bit values (a short init script) and bringing it to the context's rate itself (the console's context runs at the session's rate,
// which only the page knows when the microphone is asked for).
const SPEECH_SOURCE_MODULE = `
class EarSpeechSource extends SpeechSource {
  constructor(options) {
    const given = options.processorOptions;
    super({ processorOptions: { loop: resampleLoop(Float32Array.from(given.speech, (v) => v / 32768), given.speechRate, sampleRate) } });
  }
}
registerProcessor("ear-speech-source", EarSpeechSource);
`;

async function loadSpeech(anchorDir) {
  const speech = await import(pathToFileURL(path.join(anchorDir, "speech.js")).href);
  const file = speech.decodeWav(fs.readFileSync(path.join(anchorDir, SPEECH_FILE)));
  const pcm16 = Array.from(file.samples, (v) => Math.round(v * 32768));
  return { speech, samples: Float32Array.from(pcm16, (v) => v / 32768), pcm16, rate: file.sampleRate, loops: new Map() };
}

const median = (values) => {
  if (!values.length) return null;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor((v.length - 1) / 2)];
};

// One talkspurt read in speech mode. loop: the speech at the sender's context rate (as the
// worklet made it), played from its first sample at the restart. refFrames: how many of the
// sender's frames from the restart are scored. deg: the receiver's recording from the sample
// that sounded at the restart's instant (tail included), at degRate. cap: the sender's capture
// input from the restart frame on (what the console took in; null leaves the capture lag out).
// Delays are the recording's lag behind the loop less the capture's own (the engine's media
// stream between generator and capture), so they are capture to output, as the tone's are.
function readSpeechTalk(speech, { loop, senderRate, refFrames, deg, degRate, cap = null }) {
  const ref = new Float32Array(Math.max(0, refFrames));
  for (let n = 0; n < ref.length; n++) ref[n] = loop[n % loop.length];
  const ref8 = speech.resample(ref, senderRate, SCORE_RATE);
  const deg8 = speech.resample(deg, degRate, SCORE_RATE);
  const windows = speech.trackDelays(ref8, deg8, SCORE_RATE);
  let captureLagMs = 0;
  if (cap) {
    const lags = speech.trackDelays(ref8, speech.resample(cap, senderRate, SCORE_RATE), SCORE_RATE, { maxLagMs: 500 })
      .filter((w) => w.delayMs !== null).map((w) => w.delayMs);
    captureLagMs = median(lags) ?? 0;
  }
  const delaysMs = windows.filter((w) => w.delayMs !== null).map((w) => w.delayMs - captureLagMs);
  return { ref8, deg8, windows: { active: windows.length, found: delaysMs.length, list: windows }, delaysMs, captureLagMs };
}

// The last frames before the release may not have left the sender (its capture lags the
// generator by 20-60 ms): the reference ends this much before the release.
const REF_END_MARGIN_MS = 200;

// raw: what ear.js `talk` read in speech mode; kit: loadSpeech's. The reference runs from the
// sender's restart to the release; the receiver's recording is cut at the wall instant of the
// restart (both audio clocks put on the wall clock as for the markers).
function analyseSpeechTalk(raw, kit, { framesMs }) {
  const s = raw.sender;
  const rec = raw.receiver.recording;
  const cap = s.recording;
  if (!rec) throw new Error("nothing recorded at the receiver");
  if (!cap) throw new Error("nothing recorded at the sender's capture");
  if (s.speechFrames.restart === undefined) throw new Error("the speech source never reported its restart");
  const sender = clockMapper(s.clockPairs);
  const receiver = clockMapper(raw.receiver.clockPairs);
  const restart = s.speechFrames.restart;
  const restartWall = sender.ctxToWall(restart / s.sampleRate);
  const endFrame = Math.round(sender.wallToCtx(raw.window.t1 - REF_END_MARGIN_MS) * s.sampleRate);
  const degFrom = Math.round(receiver.wallToCtx(restartWall) * raw.sampleRate) - rec.firstFrame;
  if (degFrom < 0) throw new Error(`the receiver's recording starts ${-degFrom} frames after the restart`);
  if (!kit.loops.has(s.sampleRate)) kit.loops.set(s.sampleRate, kit.speech.resampleLoop(kit.samples, kit.rate, s.sampleRate));
  const capFrom = restart - cap.firstFrame;
  const reading = readSpeechTalk(kit.speech, { loop: kit.loops.get(s.sampleRate), senderRate: s.sampleRate, refFrames: endFrame - restart,
    deg: rec.x.subarray(degFrom), degRate: raw.sampleRate, cap: capFrom >= 0 ? cap.x.subarray(capFrom) : null });
  const { t0, t1 } = raw.window;
  const settled = raw.counterSamples.filter(([w]) => w >= t0 + 5000 && w <= t1);
  const round = (v) => (v === null ? null : Math.round(v * 10) / 10);
  return {
    clockMapping: sender.how === receiver.how ? sender.how : `sender ${sender.how}, receiver ${receiver.how}`,
    median: round(percentile(reading.delaysMs, 50)), p95: round(percentile(reading.delaysMs, 95)),
    windows: { active: reading.windows.active, found: reading.windows.found },
    captureLagMs: round(reading.captureLagMs), reading,
    markerDelays: null, silence: null, overlapSamples: null, levelRatio: null,
    holds: holdReleases(raw.arrivals, t0, t1),
    maxOffTargetFrames: settled.length ? Math.max(...settled.map(([, q, t]) => Math.abs(q - t))) / framesMs : null,
  };
}

const fileSafe = (name) => name.replace(/%/g, "pct").replace(/[^A-Za-z0-9.-]+/g, "_");

// Writes the pair; returns their paths.
function writeSpeechWavs(speech, dir, stem, { ref8, deg8 }) {
  fs.mkdirSync(dir, { recursive: true });
  const files = { ref: path.join(dir, `${fileSafe(stem)}-ref.wav`), deg: path.join(dir, `${fileSafe(stem)}-deg.wav`) };
  fs.writeFileSync(files.ref, speech.encodeWav(ref8, SCORE_RATE));
  fs.writeFileSync(files.deg, speech.encodeWav(deg8, SCORE_RATE));
  return files;
}

// The scorer's Python: the virtualenv the anchor's setup-pesq.sh makes, where run.mjs looks.
function scorerPython(anchorDir) {
  return path.join(process.env.WEBRTC_ANCHOR_VENV || path.join(anchorDir, ".venv"), "bin", "python");
}

// score.py's JSON for one pair, or { error }.
function scoreSpeech(anchorDir, files) {
  const python = scorerPython(anchorDir);
  if (!fs.existsSync(python)) return { error: `no scorer virtualenv at ${path.dirname(path.dirname(python))} (see bench/voice/README.md)` };
  const run = spawnSync(python, [path.join(anchorDir, "score.py"), "--json", files.ref, files.deg], { encoding: "utf8" });
  try {
    return JSON.parse(run.stdout);
  } catch {
    return { error: `score.py: ${(run.stderr || run.stdout || `exit ${run.status}`).trim().split("\n").pop()}` };
  }
}

const MOS_LOWEST_MARGIN = 0.2;

// The speech goals over the worklet's rows (`ours`) against the anchor's row of each condition:
// a segment median no lower than the anchor's, and no segment more than 0.2 below the anchor's
// lowest. Rows carry mos { median, min } (null where unscored: a goal not shown met).
function speechGoalChecks(ours, anchorOf) {
  const compared = ours.filter((r) => anchorOf(r)?.mos);
  const where = (r) => `${r.engine} ${r.condition}`;
  const two = (v) => (typeof v === "number" ? v.toFixed(2) : "-");
  return [
    { name: "speech MOS-LQO median no lower than the anchor's in every condition",
      checks: compared.map((r) => ({ ok: Boolean(r.mos) && r.mos.median >= anchorOf(r).mos.median,
        what: `${where(r)} ${two(r.mos?.median)} vs ${two(anchorOf(r).mos.median)}` })) },
    { name: `no speech segment more than ${MOS_LOWEST_MARGIN} below the anchor's lowest`,
      checks: compared.map((r) => ({ ok: Boolean(r.mos) && r.mos.min >= anchorOf(r).mos.min - MOS_LOWEST_MARGIN - 1e-9,
        what: `${where(r)} lowest ${two(r.mos?.min)} vs ${two(anchorOf(r).mos.min)}` })) },
  ];
}

module.exports = { SCORE_RATE, SPEECH_SOURCE_MODULE, speechModuleText, loadSpeech, readSpeechTalk, analyseSpeechTalk, writeSpeechWavs, scoreSpeech,
  scorerPython, speechGoalChecks, fileSafe };
