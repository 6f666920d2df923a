"use strict";
// Time taken out of the playout or added to it, where the queue runs long or short: one pitch
// period out of a frame (shorten), one period repeated (stretch), or a whole frame dropped.
// Each works on the call's segment, the sound of its current turn.
//
// Gives the other scripts: jitterDropFrame, jitterStretch, jitterShorten.
// Takes from them: jitter-signal.js jitterFindPitch; jitter-conceal.js jitterMergeAfterGap.

// The due frame is dropped; the next plays in its place, crossfaded from the dropped one's
// start so that the sound runs on from the end of the previous segment.
function jitterDropFrame(call, now) {
  const n = call.frameSamples;
  const fade = call.crossfade;
  const s = call.segment;
  call.take(0, now);
  // Keep the dropped frame's start in the part of the segment the next frame does not reach.
  s.copyWithin(n, 0, fade);
  call.take(0, now);
  for (let i = 0; i < fade; i++) {
    const w = (i + 1) / (fade + 1);
    s[i] = s[n + i] * (1 - w) + s[i] * w;
  }
  if (call.concealed > 0) jitterMergeAfterGap(call);
  call.lastDropAt = now;
  call.level -= n;
  call.counters.samplesRemoved += n;
  call.counters.framesPlayed++;
}

// Repeats the segment's last pitch period after it. The period's tail is first copied out
// unchanged (the repeat ends on it, so the next frame follows as before), then blended into
// the stretch one period earlier, so that the jump back one period is seamless.
function jitterStretch(call, now) {
  const n = call.frameSamples;
  const s = call.segment;
  const length = call.historyLength;
  const found = jitterFindPitch(call.history, length, call.pitchMin, call.pitchMax,
    Math.min(call.correlation, length - call.pitchMax));
  const period = Math.min(found, Math.floor(n * 3 / 4));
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
// period later, so it begins where the previous segment ended and ends as the frame does.
function jitterShorten(call, now) {
  const n = call.frameSamples;
  const s = call.segment;
  const length = call.historyLength;
  const found = jitterFindPitch(call.history, length, call.pitchMin, call.pitchMax,
    Math.min(call.correlation, length - call.pitchMax));
  const period = Math.min(found, Math.floor(n / 2));
  const overlap = Math.max(1, Math.min(n - period, period));
  for (let i = 0; i < n - period; i++) {
    const w = i < overlap ? (i + 1) / (overlap + 1) : 1;
    s[i] = s[i] * (1 - w) + s[i + period] * w;
  }
  call.lastDropAt = now;
  call.segmentLength = n - period;
  call.level -= period;
  call.counters.samplesRemoved += period;
}
