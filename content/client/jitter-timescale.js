"use strict";
// Time taken out of the playout or added to it, where the queue runs long or short: one pitch
// period out of a frame (shorten), one period repeated (stretch), or a whole frame dropped.
// Each works on the call's segment, the sound of its current turn.
//
// Gives the other scripts: jitterDropFrame, jitterStretch, jitterShorten, jitterPitchOfHistory.
// Takes from them: jitter-signal.js jitterFindPitch, jitterCorrelation; jitter-conceal.js jitterMergeAfterGap.

// The due frame is dropped, in whole pitch periods: the due frame and the next are taken, and
// the number of periods nearest a frame is cut out from the start, the cut crossfaded over at
// least a few milliseconds. Both ends are in phase, so the level holds through the seam; the
// sound runs on from the end of the previous segment.
function jitterDropFrame(call, now) {
  const n = call.frameSamples;
  const s = call.segment;
  call.take(0, now);
  call.take(n, now);
  const period = jitterPitchOfHistory(call);
  // Several periods found by the whole-sample pitch drift apart: the best match near them.
  const periods = period * Math.max(1, Math.round(n / period));
  const overlap = Math.max(call.minOverlap, period >> 1);
  let cut = periods;
  let best = -Infinity;
  for (let c = periods - 3; c <= periods + 3; c++) {
    if (c < 1 || c > 2 * n - overlap) continue;
    const score = jitterCorrelation(s, c + overlap, overlap, c);
    if (score > best) { best = score; cut = c; }
  }
  for (let i = 0; i < 2 * n - cut; i++) {
    const w = i < overlap ? (i + 1) / (overlap + 1) : 1;
    s[i] = s[i] * (1 - w) + s[i + cut] * w;
  }
  call.segmentLength = 2 * n - cut;
  if (call.concealed > 0) jitterMergeAfterGap(call);
  call.lastDropAt = now;
  call.level -= cut;
  call.counters.samplesRemoved += cut;
  call.counters.framesPlayed += 2; // each heard in part
}

// The pitch period of what was played last.
function jitterPitchOfHistory(call) {
  const length = call.historyLength;
  return jitterFindPitch(call.history, length, call.pitchMin, call.pitchMax, Math.min(call.correlation, length - call.pitchMax));
}

// Repeats the segment's last pitch period after it. The period's tail is first copied out
// unchanged (the repeat ends on it, so the next frame follows as before), then blended into
// the stretch one period earlier, so that the jump back one period is seamless.
function jitterStretch(call, now) {
  const n = call.frameSamples;
  const s = call.segment;
  const period = Math.min(jitterPitchOfHistory(call), Math.floor(n * 3 / 4));
  const overlap = Math.max(1, period >> 2);
  s.copyWithin(n, n - period, n);
  for (let i = 0; i < overlap; i++) {
    const w = (i + 1) / (overlap + 1);
    const k = n - overlap + i;
    s[k] = s[k] * (1 - w) + s[k - period] * w;
  }
  call.lastDropAt = now;
  call.segmentLength = n + period;
  call.level += period;
  call.counters.samplesInserted += period;
}

// Takes one pitch period out of the segment: its start blends into the same place one
// period later, so it begins where the previous segment ended and ends as the frame does. A
// period too long to leave a few milliseconds of overlap in the frame is left in.
function jitterShorten(call, now) {
  const n = call.frameSamples;
  const s = call.segment;
  const period = jitterPitchOfHistory(call);
  if (n - period < call.minOverlap) return;
  const overlap = Math.min(n - period, period);
  for (let i = 0; i < n - period; i++) {
    const w = i < overlap ? (i + 1) / (overlap + 1) : 1;
    s[i] = s[i] * (1 - w) + s[i + period] * w;
  }
  call.lastDropAt = now;
  call.segmentLength = n - period;
  call.level -= period;
  call.counters.samplesRemoved += period;
}
