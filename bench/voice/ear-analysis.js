"use strict";
const fs = require("node:fs");
const path = require("node:path");
const { spawnSync } = require("node:child_process");
// The reading of one talkspurt of the mouth-to-ear benchmark: both pages' audio clocks put on
// one wall clock, each marker the sender's generator made found in the receiver's recording,
// and the figures that the recording and the receiver's counters give.

// The anchor's folder: ../shared/tools/webrtc-anchor beside the repository, or beside its main
// worktree when this is another worktree of it. Null when absent.
function findAnchorDir(repoDir) {
  const roots = [repoDir];
  const common = spawnSync("git", ["-C", repoDir, "rev-parse", "--path-format=absolute", "--git-common-dir"], { encoding: "utf8" });
  if (common.status === 0) roots.push(path.dirname(common.stdout.trim()));
  for (const root of roots) {
    const dir = path.resolve(root, "..", "shared", "tools", "webrtc-anchor");
    if (fs.existsSync(path.join(dir, "signal.js")) && fs.existsSync(path.join(dir, "run.mjs"))) return dir;
  }
  return null;
}

const percentile = (values, p) => {
  if (!values.length) return null;
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.max(0, Math.ceil((p / 100) * v.length) - 1))];
};

// Audio clock (s) <-> wall clock (ms), from pairs [getOutputTimestamp contextTime, its
// performanceTime as wall ms, currentTime, wall ms]. getOutputTimestamp where the engine gives
// it and it keeps pace with the wall clock, else currentTime against the moment it was read
// (it steps a render quantum at a time; the median below takes the middle of the step). Single pairs glitch and come back, so
// the offset at a time is the median of the 11 pairs around it; between pairs it is
// interpolated, so a clock that drifts under load is followed.
function clockMapper(pairs, { stamps = true } = {}) {
  const stamped = pairs.filter(([c, p]) => c > 0 && p > 0);
  // WebKitGTK 2.50 gives a performanceTime that runs at twice the rate: such stamps are no use.
  const span = stamped.length >= 2 ? stamped[stamped.length - 1] : null;
  const rate = span && (span[1] - stamped[0][1]) / (1000 * (span[0] - stamped[0][0]));
  const useStamps = stamps && stamped.length >= pairs.length / 2 && stamped.length >= 2 && Math.abs(rate - 1) < 0.05;
  const points = (useStamps ? stamped.map(([c, p]) => [c, p]) : pairs.filter(([, , cur]) => cur > 0).map(([, , cur, w]) => [cur, w]))
    .sort((a, b) => a[0] - b[0]);
  if (points.length < 2) throw new Error("too few audio clock readings");
  const raw = points.map(([c, w]) => w - 1000 * c);
  const offsets = raw.map((_, i) => percentile(raw.slice(Math.max(0, i - 5), i + 6), 50));
  const offsetAt = (t) => {
    let lo = 0, hi = points.length - 1;
    if (t <= points[0][0]) return offsets[0];
    if (t >= points[hi][0]) return offsets[hi];
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (points[mid][0] <= t) lo = mid; else hi = mid;
    }
    const f = (t - points[lo][0]) / (points[hi][0] - points[lo][0]);
    return offsets[lo] + f * (offsets[hi] - offsets[lo]);
  };
  const ctxToWall = (t) => 1000 * t + offsetAt(t);
  const wallToCtx = (w) => {
    let t = (w - offsets[0]) / 1000;
    for (let i = 0; i < 3; i++) t = (w - offsetAt(t)) / 1000;
    return t;
  };
  return { ctxToWall, wallToCtx, how: useStamps ? "getOutputTimestamp" : "currentTime" };
}

// What one frame of the test signal can reach after the console's A-law coding (capture
// truncates x * 32767, the receiver divides by 32767), and a margin: output above this level
// is two frames (or more) of one call sounding at once.
const OVERLAP_MARGIN = 1.25;
function overlapThreshold({ signal, alaw }, sampleRate = 8000) {
  const period = Math.round((signal.SIGNAL.markerEveryMs * sampleRate) / 1000) * signal.SIGNAL.markerKinds;
  let peak = 0;
  for (let n = 0; n < period; n++) {
    const pcm = Math.trunc(signal.sampleAt(n, sampleRate) * 32767);
    peak = Math.max(peak, Math.abs(alaw.decodeSample(alaw.encodeSample(pcm)) / 32767));
  }
  return peak * OVERLAP_MARGIN;
}

// Ends of the periodic holds: the first arrival after a gap of more than 150 ms (frames come
// every 20 ms; the 250 ms holds leave gaps of about that length).
function holdReleases(arrivals, from, to) {
  const releases = [];
  for (let i = 1; i < arrivals.length; i++) {
    if (arrivals[i] > from && arrivals[i] <= to && arrivals[i] - arrivals[i - 1] > 150) releases.push(arrivals[i]);
  }
  return releases;
}

const BACK_WITHIN_MS = 20;
const BACK_LOOK_MS = 8000;

// Time from each release until the queue delay is back within 20 ms of the target (two samples
// in a row); 0 when it never left. The largest over the events, null when one never came back.
function timeBackFromCounters(samples, releases) {
  let worst = 0;
  for (const r of releases) {
    const after = samples.filter(([w]) => w >= r && w < r + BACK_LOOK_MS);
    const near = after.map(([, q, t]) => Math.abs(q - t) <= BACK_WITHIN_MS);
    if (near.length >= 2 && near[0] && near[1]) continue;
    const k = near.findIndex((ok, i) => ok && near[i + 1] && near.slice(0, i).includes(false));
    if (k < 0) return null;
    worst = Math.max(worst, after[k][0] - r);
  }
  return worst;
}

// The same from the markers: until a marker's delay (and the next one's) is again within 20 ms
// of the median delay of the two seconds before the event. For pages without counters, and the
// anchor. markerDelays: [{ sentWall, heardWall, delay }], in order.
function timeBackFromMarkers(markerDelays, releases) {
  let worst = 0;
  for (const r of releases) {
    const before = markerDelays.filter((m) => m.heardWall < r - 400 && m.heardWall >= r - 2400).map((m) => m.delay);
    const baseline = percentile(before, 50);
    if (baseline === null) continue;
    const after = markerDelays.filter((m) => m.heardWall >= r && m.heardWall < r + BACK_LOOK_MS);
    const k = after.findIndex((m, i) => m.delay <= baseline + BACK_WITHIN_MS && after[i + 1] && after[i + 1].delay <= baseline + BACK_WITHIN_MS);
    if (k < 0) return null;
    worst = Math.max(worst, after[k].heardWall - r);
  }
  return worst;
}

// raw: what the benchmark read from both pages (ear.js `talk`); ctx: the anchor's analyze.js
// and signal.js modules.
function analyseTalk(raw, { analyze }, { settleMs, framesMs, overlapThreshold: threshold }) {
  const sr = raw.sampleRate;
  const sender = clockMapper(raw.sender.clockPairs);
  const receiver = clockMapper(raw.receiver.clockPairs);
  const { t0, t1, t2 } = raw.window;
  const rec = raw.receiver.recording;
  if (!rec) throw new Error("nothing recorded at the receiver");
  const x = rec.x;
  const sampleOfWall = (w) => receiver.wallToCtx(w) * sr - rec.firstFrame;
  const wallOfSample = (i) => receiver.ctxToWall((i + rec.firstFrame) / sr);
  const clamp = (i) => Math.min(x.length, Math.max(0, Math.round(i)));

  // Each marker's send time: its onset at the sender's capture (on the sender's audio clock).
  const cap = raw.sender.recording;
  if (!cap) throw new Error("nothing recorded at the sender's capture");
  const generated = raw.sender.sent.map(([index, frame]) => ({ index, at: frame - cap.firstFrame }))
    .filter((m) => m.at >= 0 && m.at < cap.x.length);
  const atCapture = analyze.analyseRecording(cap.x, sr, generated).matches.filter((m) => m.heard !== null && !m.partial);
  const captureLags = atCapture.map((m) => ((m.heard - m.at) * 1000) / sr);
  const sent = atCapture
    .map((m) => ({ index: m.index, wall: sender.ctxToWall((cap.firstFrame + m.heard) / sr) }))
    .filter((m) => m.wall >= t0 + settleMs && m.wall <= t1 - 500)
    .map((m) => ({ index: m.index, wall: m.wall, at: sampleOfWall(m.wall) }));
  const from = clamp(sampleOfWall(t0 + settleMs));
  const to = clamp(sampleOfWall(t1));
  const a = analyze.analyseRecording(x, sr, sent, { from, to });
  const wallOf = new Map(sent.map((m) => [m.index, m.wall]));
  const markerDelays = a.matches
    .filter((m) => m.heard !== null && !m.partial)
    .map((m) => ({ sentWall: wallOf.get(m.index), heardWall: wallOfSample(m.heard) }))
    .map((m) => ({ ...m, delay: m.heardWall - m.sentWall }));
  const delays = markerDelays.map((m) => m.delay);

  let overlapSamples = 0;
  for (let i = clamp(sampleOfWall(t0)); i < clamp(sampleOfWall(t2)); i++) if (Math.abs(x[i]) > threshold) overlapSamples++;

  const settled = raw.counterSamples.filter(([w]) => w >= t0 + 5000 && w <= t1);
  const maxOffTargetFrames = settled.length ? Math.max(...settled.map(([, q, t]) => Math.abs(q - t))) / framesMs : null;

  const round = (v) => (v === null ? null : Math.round(v * 10) / 10);
  return {
    clockMapping: sender.how === receiver.how ? sender.how : `sender ${sender.how}, receiver ${receiver.how}`,
    sent: sent.length, heard: a.delaysMs.length, missing: a.missing, partial: a.partial,
    median: round(percentile(delays, 50)), p95: round(percentile(delays, 95)),
    markerDelays, silence: a.silence, levelRatio: a.levelRatio,
    overlapSamples, overlapThreshold: threshold,
    captureLagMs: round(percentile(captureLags, 50)),
    holds: holdReleases(raw.arrivals, t0, t1),
    maxOffTargetFrames,
  };
}

module.exports = { findAnchorDir, analyseTalk, clockMapper, overlapThreshold, holdReleases, timeBackFromCounters, timeBackFromMarkers, percentile };
