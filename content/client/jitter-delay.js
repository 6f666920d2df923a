"use strict";
// The target delay: how long a frame waits from when it was due to its turn. It follows the
// lateness of the frames seen over the last window (each frame's arrival against its place in
// the stream, from the earliest of the window), the 95th percentile and a margin.
//
// Gives the other scripts: JitterDelay, jitterPercentile.
// Takes from them: jitter.js JITTER, jitterSequenceDelta.

// The value below which `fraction` of the first `count` values lie (the k-th largest, k being
// the values at or above it). The k largest are kept in `scratch`, largest first.
function jitterPercentile(values, count, scratch, fraction) {
  if (count === 0) return 0;
  const k = count - Math.max(1, Math.ceil(fraction * count)) + 1;
  let kept = 0;
  for (let i = 0; i < count; i++) {
    const value = values[i];
    if (kept === k && value <= scratch[k - 1]) continue;
    let at = kept < k ? kept++ : k - 1;
    while (at > 0 && scratch[at - 1] < value) {
      scratch[at] = scratch[at - 1];
      at--;
    }
    scratch[at] = value;
  }
  return scratch[k - 1];
}

// One call's lateness record and target. Times are the audio clock in samples.
class JitterDelay {
  constructor(frameSamples, rate) {
    const ms = (value) => Math.max(1, Math.round(value * rate / 1000));
    const n = frameSamples;
    this.frameSamples = n;
    // Arrivals are seen, and turns taken, a render quantum at a time (16 ms at 8000 Hz): a
    // target of one frame alone leaves a frame a few milliseconds late, or one of a pair sent
    // together, no time to spare, and a clean link then loses frames.
    this.minTarget = JITTER.MIN_TARGET_FRAMES * n + JITTER.RENDER_QUANTUM;
    this.windowFrames = Math.max(JITTER.ESTIMATE_AFTER_FRAMES, Math.ceil(ms(JITTER.LATENESS_WINDOW_MS) / n));
    this.extended = 0; // sequence numbers unwrapped
    this.lastSequence = -1;
    this.offsets = new Float64Array(this.windowFrames); // arrival minus position in the stream
    this.lateness = new Float64Array(this.windowFrames);
    this.scratch = new Float64Array(this.windowFrames);
    this.observed = 0;
    this.targetFrames = JITTER.START_TARGET_FRAMES;
    this.targetWait = JITTER.START_TARGET_FRAMES * n;
  }

  // Forgets what was seen: the starting target, until lateness is known again.
  reset() {
    this.observed = 0;
    this.lastSequence = -1;
    this.setTarget(JITTER.START_TARGET_FRAMES * this.frameSamples);
  }

  // Lateness of a frame (returned, samples): how much later than the earliest frame of the
  // window it came, relative to its place in the stream.
  observe(sequence, now) {
    const n = this.frameSamples;
    if (this.lastSequence < 0) this.extended = 0;
    else this.extended += jitterSequenceDelta(this.lastSequence, sequence);
    this.lastSequence = sequence;
    const offset = now - this.extended * n;
    const at = this.observed % this.windowFrames;
    this.offsets[at] = offset;
    this.observed++;
    const count = Math.min(this.observed, this.windowFrames);
    let earliest = Infinity;
    for (let i = 0; i < count; i++) if (this.offsets[i] < earliest) earliest = this.offsets[i];
    for (let i = 0; i < count; i++) this.lateness[i] = this.offsets[i] - earliest;
    if (this.known()) {
      const late = jitterPercentile(this.lateness, count, this.scratch, JITTER.LATENESS_PERCENTILE);
      this.setTarget(late + n * JITTER.TARGET_MARGIN_FRAMES);
    }
    return offset - earliest;
  }

  // Whether the target follows lateness seen, rather than the starting guess.
  known() {
    return this.observed >= JITTER.ESTIMATE_AFTER_FRAMES;
  }

  // The target wait (samples) covers the lateness seen, within one frame and a render quantum
  // .. 10 frames. A run starts once the first frame has waited that long, that is when one
  // frame more than the target's frames is held (four before any lateness is known: three
  // wait, the fourth starts them).
  setTarget(wait) {
    const n = this.frameSamples;
    this.targetWait = Math.min(JITTER.MAX_TARGET_FRAMES * n, Math.max(this.minTarget, wait));
    this.targetFrames = Math.ceil(this.targetWait / n - 1e-9);
  }
}
