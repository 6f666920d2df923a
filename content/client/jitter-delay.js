"use strict";
// The target delay: how long a frame waits from when it was due to its turn. It follows the
// lateness of the frames seen over the last window: each frame's arrival against its place in
// the stream, above the earliest of the window as the frame comes; the 99th percentile of
// those, and a margin.
//
// A long window and a high percentile keep the target still: over 2 s the 95th percentile of
// 0-40 ms jitter swings by tens of milliseconds, and every swing is a period stretched or cut.
// The cost per frame stays constant whatever the window: the latenesses are counted in a
// histogram whose percentile is walked to from where it was, and the earliest is the head of
// a deque of the window's rising offsets.
//
// What a call has learned outlives its stream: a new talkspurt or talker under the same call
// starts a new reference (the earliest), the latenesses already counted stay. A frame's
// lateness is taken against the earliest seen when it comes, and is never moved afterwards,
// so latenesses of streams with different references count together.
//
// Gives the other scripts: JitterDelay.
// Takes from them: jitter.js JITTER, jitterSequenceDelta.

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
    this.maxTarget = JITTER.MAX_TARGET_FRAMES * n;
    this.windowFrames = Math.max(JITTER.ESTIMATE_AFTER_FRAMES, Math.ceil(ms(JITTER.LATENESS_WINDOW_MS) / n));
    // Lateness in bins; the last holds every lateness at or beyond the largest target.
    this.binSamples = ms(JITTER.LATENESS_BIN_MS);
    this.bins = Math.ceil(this.maxTarget / this.binSamples) + 1;
    this.histogram = new Int32Array(this.bins);
    this.binOf = new Int32Array(this.windowFrames); // ring: the bin of each frame of the window
    // The stream's earliest over the window: offsets rising from the head, with their frame's
    // number in the stream (a ring of the window's length: each frame enters once).
    this.risingOffset = new Float64Array(this.windowFrames);
    this.risingFrame = new Float64Array(this.windowFrames);
    this.inUse = false; // taken by a call now playing (the mixer's record of its key)
    this.reset();
  }

  // Forgets what was seen (a new login): the starting target, until lateness is known again.
  reset() {
    this.histogram.fill(0);
    this.counted = 0; // frames in the histogram, at most the window
    this.ringAt = 0; // where the next frame's bin goes in binOf (the oldest's, once full)
    // The percentile's bin, and how many counted frames lie in the bins above it.
    this.percentileBin = 0;
    this.above = 0;
    this.newStream();
    this.setTarget(JITTER.START_TARGET_FRAMES * this.frameSamples);
  }

  // Another stream under the call (a new talkspurt or talker): positions and arrivals start a
  // new reference; the latenesses counted and the target stay.
  newStream() {
    this.extended = 0; // sequence numbers unwrapped
    this.lastSequence = -1;
    this.streamFrames = 0;
    this.risingHead = 0;
    this.risingCount = 0;
  }

  // Lateness of a frame (returned, samples): how much later than the earliest frame of the
  // window it came, relative to its place in the stream.
  observe(sequence, now) {
    const n = this.frameSamples;
    const w = this.windowFrames;
    if (this.lastSequence < 0) this.extended = 0;
    else this.extended += jitterSequenceDelta(this.lastSequence, sequence);
    this.lastSequence = sequence;
    const offset = now - this.extended * n;
    const frame = this.streamFrames++;
    // The earliest: offsets that left the window go from the head, those no earlier than this
    // one from the tail (a later frame as early outlasts them).
    while (this.risingCount > 0 && this.risingFrame[this.risingHead] <= frame - w) {
      this.risingHead = (this.risingHead + 1) % w;
      this.risingCount--;
    }
    while (this.risingCount > 0 && this.risingOffset[(this.risingHead + this.risingCount - 1) % w] >= offset) {
      this.risingCount--;
    }
    const tail = (this.risingHead + this.risingCount) % w;
    this.risingOffset[tail] = offset;
    this.risingFrame[tail] = frame;
    this.risingCount++;
    const late = offset - this.risingOffset[this.risingHead];
    this.count(Math.min(this.bins - 1, Math.floor(late / this.binSamples)));
    if (this.known()) this.setTarget(this.percentileBin * this.binSamples + n * JITTER.TARGET_MARGIN_FRAMES);
    return late;
  }

  // Counts a frame's lateness bin, the window's oldest leaving once it is full, and moves the
  // percentile's bin to the k-th largest lateness (k the frames at or above the percentile).
  count(bin) {
    if (this.counted === this.windowFrames) {
      const old = this.binOf[this.ringAt];
      this.histogram[old]--;
      if (old > this.percentileBin) this.above--;
    } else {
      this.counted++;
    }
    this.binOf[this.ringAt] = bin;
    this.ringAt = (this.ringAt + 1) % this.windowFrames;
    this.histogram[bin]++;
    if (bin > this.percentileBin) this.above++;
    const k = this.counted - Math.max(1, Math.ceil(JITTER.LATENESS_PERCENTILE * this.counted)) + 1;
    while (this.above >= k) {
      this.percentileBin++;
      this.above -= this.histogram[this.percentileBin];
    }
    while (this.above + this.histogram[this.percentileBin] < k) {
      this.above += this.histogram[this.percentileBin];
      this.percentileBin--;
    }
  }

  // Whether the target follows lateness seen, rather than the starting guess.
  known() {
    return this.counted >= JITTER.ESTIMATE_AFTER_FRAMES;
  }

  // The target wait (samples) covers the lateness seen, within one frame and a render quantum
  // .. 10 frames. A run starts once the first frame has waited that long, that is when one
  // frame more than the target's frames is held (four before any lateness is known: three
  // wait, the fourth starts them).
  setTarget(wait) {
    const n = this.frameSamples;
    this.targetWait = Math.min(this.maxTarget, Math.max(this.minTarget, wait));
    this.targetFrames = Math.ceil(this.targetWait / n - 1e-9);
  }
}
