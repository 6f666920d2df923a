"use strict";
// What the playout measures of a signal: whether a frame is quiet, and the pitch period of
// what was played last (for concealment and time-scaling, which work in whole periods).
//
// Gives the other scripts: jitterFrameIsQuiet, jitterCorrelation, jitterFindPitch.
// Takes from them: jitter.js JITTER.

function jitterFrameIsQuiet(samples, from, count) {
  let sum = 0;
  for (let i = from; i < from + count; i++) sum += samples[i] * samples[i];
  return sum / count < JITTER.QUIET_RMS * JITTER.QUIET_RMS;
}

// How well the last `window` samples before `end` match those `lag` earlier (normalised).
function jitterCorrelation(history, end, window, lag) {
  let cross = 0;
  let energy = 0;
  for (let i = end - window; i < end; i++) {
    const earlier = history[i - lag];
    cross += history[i] * earlier;
    energy += earlier * earlier;
  }
  return energy > 0 ? cross / Math.sqrt(energy) : 0;
}

// The pitch period (samples) of the end of `history[0..length)`: the lag whose earlier stretch
// best matches the last `window` samples, searched every other lag and then refined by one on
// each side.
function jitterFindPitch(history, length, minLag, maxLag, window) {
  let best = maxLag;
  let bestScore = -Infinity;
  for (let lag = minLag; lag <= maxLag; lag += 2) {
    const score = jitterCorrelation(history, length, window, lag);
    if (score > bestScore) { bestScore = score; best = lag; }
  }
  const coarse = best;
  for (let lag = coarse - 1; lag <= coarse + 1; lag += 2) {
    if (lag < minLag || lag > maxLag) continue;
    const score = jitterCorrelation(history, length, window, lag);
    if (score > bestScore) { bestScore = score; best = lag; }
  }
  return best;
}
