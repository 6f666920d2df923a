"use strict";
// One call's playout: the queue of its received frames, placed by sequence number, and the
// cursor that carries out each turn's choice (jitter-decide.js) as one segment of sound.
//
// Gives the other scripts: JitterCall.
// Takes from them: jitter.js JITTER, JITTER_* actions, jitterSequenceDelta; jitter-delay.js
//   JitterDelay; jitter-decide.js jitterDecide; jitter-conceal.js jitterConcealFrame,
//   jitterMergeAfterGap; jitter-timescale.js jitterDropFrame, jitterStretch, jitterShorten.

// One call's playout: a queue of frames placed by their 16-bit sequence number, and a cursor
// that hands out one segment of sound per frame turn. Times (`now`) are the audio clock in
// samples. `delay` is the lateness record it starts with (one of its own when not given).
class JitterCall {
  constructor(frameSamples, rate, delay) {
    const scale = rate / 8000;
    const ms = (value) => Math.max(1, Math.round(value * rate / 1000));
    const n = frameSamples;
    this.frameSamples = n;
    this.rate = rate;
    this.pitchMin = Math.max(2, Math.round(JITTER.PITCH_MIN_8K * scale));
    this.pitchMax = Math.max(this.pitchMin + 1, Math.round(JITTER.PITCH_MAX_8K * scale));
    this.correlation = Math.round(JITTER.CORRELATION_8K * scale);
    this.historyLength = Math.max(Math.round(JITTER.HISTORY_8K * scale), this.correlation + this.pitchMax + 1);
    this.fullLevel = ms(JITTER.FULL_LEVEL_MS);
    this.fade = ms(JITTER.FADE_MS);
    this.maxMerge = ms(JITTER.MAX_MERGE_MS);
    this.minOverlap = ms(JITTER.MIN_OVERLAP_MS);
    this.fadeOut = Math.min(n, ms(JITTER.FADE_OUT_MS));
    this.minDropGap = ms(JITTER.MIN_DROP_GAP_MS);
    this.stalledStart = ms(JITTER.STALLED_START_MS);
    this.giveUp = ms(JITTER.GIVE_UP_MS);
    this.restartJump = Math.max(JITTER.SLOTS, Math.round(ms(JITTER.RESTART_JUMP_MS) / n));

    this.slots = new Float32Array(JITTER.SLOTS * n);
    this.slotSequence = new Int32Array(JITTER.SLOTS);
    this.slotReady = new Float64Array(JITTER.SLOTS);
    // The segment being played: a frame, a concealed frame, a frame with a period added, or two
    // frames less the periods cut out.
    this.segment = new Float32Array(Math.max(2 * n, n + this.pitchMax));
    this.history = new Float32Array(this.historyLength); // what was played last, oldest first
    this.pitchBuffer = new Float32Array(this.historyLength);
    this.delay = delay || new JitterDelay(n, rate);
    this.counters = {
      framesPlayed: 0, framesConcealed: 0, concealmentEvents: 0, framesDroppedOverflow: 0,
      framesDroppedLate: 0, samplesRemoved: 0, samplesInserted: 0, samplesConcealed: 0, targetDelayMs: 0,
      queueDelayMs: 0,
    };
    this.begin();
  }

  // A new talkspurt in the same buffers: the mixer keeps the calls that are done and hands them
  // out again, so that a press makes nothing on the audio thread. With `delay` the call takes
  // that lateness record (what the mixer kept of its channel or radio); either way the record starts a new
  // stream and keeps the latenesses it holds.
  begin(delay) {
    if (delay) this.delay = delay;
    this.slotSequence.fill(-1);
    this.held = 0;
    this.nextSequence = -1; // the sequence whose turn comes next; -1 before the first frame
    this.running = false;
    this.ended = false;
    this.done = false;
    this.lastArrival = 0;
    this.segmentLength = 0;
    this.segmentAt = 0;
    this.history.fill(0);

    // Concealment of the current gap.
    this.concealed = 0; // samples concealed so far in this gap; 0 when none
    this.partial = 0; // samples concealed in the due frame's turn, which may still come
    this.pitch = 0;
    this.periods = 1;
    this.cursor = 0;
    this.gapFrames = 0; // frame turns concealed in this gap
    this.lastDropAt = -Infinity;
    this.sounding = false; // the last segment was sound, not silence
    this.background = 0; // level (RMS) of the talker's quiet frames
    this.noiseSeed = 1;

    this.delay.newStream();
    this.level = 0; // smoothed wait of the frames taken, from when each was due, samples
    for (const name in this.counters) this.counters[name] = 0;
    this.updateDelays();
  }

  // Places a received frame (samples[from .. from+frameSamples)) by its sequence number.
  push(sequence, samples, from, now) {
    const n = this.frameSamples;
    if (this.done) return;
    if (this.nextSequence < 0 || (!this.running && this.held === 0)) {
      this.nextSequence = sequence;
    }
    let ahead = jitterSequenceDelta(this.nextSequence, sequence);
    if (ahead > this.restartJump || ahead < -this.restartJump) {
      // Another stream under the same call (a new talker, a restarted sender); what the old
      // one still held is dropped, and counted.
      this.counters.framesDroppedOverflow += this.held;
      this.restart(sequence);
      ahead = 0;
    }
    if (ahead < 0) {
      if (!this.running && ahead > -JITTER.SLOTS + this.held) {
        this.nextSequence = sequence; // an earlier frame before the run started: still in time
        ahead = 0;
      } else {
        // A frame just past its turn still tells how late frames come: left out, a link whose
        // frames begin to come later than the target would never raise it, and would lose them
        // all. Frames far past their turn (a hold, a stall) stay out, or one hold would raise
        // the target for the whole window.
        if (this.running && -ahead <= JITTER.LATE_COUNTED_FRAMES) this.observe(sequence, now);
        this.counters.framesDroppedLate++;
        return;
      }
    }
    const slot = sequence & (JITTER.SLOTS - 1);
    if (this.slotSequence[slot] === sequence) return; // a repeat
    if (ahead >= JITTER.SLOTS) {
      this.counters.framesDroppedOverflow++; // too far ahead to place
      return;
    }
    if (this.held >= JITTER.MAX_HELD_FRAMES) {
      // The oldest frame goes, not the newest: dropping the newest would leave a hole to be
      // concealed later, when the queue is still too long.
      this.dropOldest();
      this.counters.framesDroppedOverflow++;
    }
    if (this.slotSequence[slot] >= 0) this.held--; // a stale frame from a passed turn
    for (let i = 0; i < n; i++) this.slots[slot * n + i] = samples[from + i];
    this.slotSequence[slot] = sequence;
    // When it would have come had it not been late: its wait is measured from there.
    this.slotReady[slot] = now - this.observe(sequence, now);
    this.held++;
    this.lastArrival = now;
  }

  dropOldest() {
    while (!this.has(this.nextSequence)) this.nextSequence = (this.nextSequence + 1) & 0xffff;
    this.slotSequence[this.slotOf(this.nextSequence)] = -1;
    this.held--;
    this.nextSequence = (this.nextSequence + 1) & 0xffff;
  }

  restart(sequence) {
    if (this.concealed > 0) {
      // The gap open when the old stream stopped was heard: it counts as one followed by a frame.
      if (this.gapFrames > 0) this.counters.concealmentEvents++;
      this.counters.framesConcealed += this.gapFrames;
      this.counters.samplesInserted += this.partial;
      this.counters.samplesConcealed += this.concealed;
      this.gapFrames = 0;
    }
    this.slotSequence.fill(-1);
    this.held = 0;
    this.running = false;
    this.concealed = 0;
    this.partial = 0;
    this.nextSequence = sequence;
    // The link is the same: what was learned of its lateness holds for the new stream too.
    this.delay.newStream();
    this.updateDelays();
  }

  // Lateness of a frame (samples), recorded for the target delay.
  observe(sequence, now) {
    const late = this.delay.observe(sequence, now);
    this.updateDelays();
    return late;
  }

  end() {
    this.ended = true;
  }

  has(sequence) {
    return this.slotSequence[sequence & (JITTER.SLOTS - 1)] === (sequence & 0xffff);
  }

  slotOf(sequence) {
    return sequence & (JITTER.SLOTS - 1);
  }

  // Takes the due frame out of the queue into the segment (from `at`), and smooths the level
  // with its wait.
  take(at, now) {
    const n = this.frameSamples;
    const slot = this.slotOf(this.nextSequence);
    for (let i = 0; i < n; i++) this.segment[at + i] = this.slots[slot * n + i];
    if (jitterFrameIsQuiet(this.slots, slot * n, n)) {
      // The talker's background, for the noise a gap fades into.
      let sum = 0;
      for (let i = 0; i < n; i++) sum += this.slots[slot * n + i] * this.slots[slot * n + i];
      this.background += JITTER.BACKGROUND_SMOOTHING * (Math.sqrt(sum / n) - this.background);
    }
    this.level += JITTER.LEVEL_SMOOTHING * (now - this.slotReady[slot] - this.level);
    this.slotSequence[slot] = -1;
    this.held--;
    this.nextSequence = (this.nextSequence + 1) & 0xffff;
  }

  // Makes the next segment, `room` samples being left of the render quantum; false when there
  // is none (waiting or done).
  turn(now, room) {
    const n = this.frameSamples;
    const action = jitterDecide(this, now);
    if (action === JITTER_WAIT || action === JITTER_FINISH) {
      if (action === JITTER_FINISH) {
        this.running = false;
        this.concealed = 0;
        this.partial = 0;
      }
      // The sound stops (the talkspurt's end, another stream starting): a few milliseconds of
      // fade, not a cut to zero, which clicks.
      if (this.sounding) {
        jitterFadeOut(this);
        this.sounding = false;
        this.keepHistory(0, this.segmentLength);
        return true;
      }
      if (action === JITTER_FINISH && this.ended) this.done = true;
      return false;
    }
    this.sounding = true;
    this.segmentAt = 0;
    this.segmentLength = n;
    if (action === JITTER_CONCEAL) {
      // Frames come between render quanta: the missing frame's turn is concealed up to the
      // quantum's end only, and if the frame has come by the next, it plays, late by that much,
      // instead of being thrown away after a whole frame's concealment.
      const piece = Math.min(n - this.partial, room);
      jitterConcealFrame(this, piece);
      this.segmentLength = piece;
      this.partial += piece;
      if (this.partial === n) {
        this.partial = 0;
        this.nextSequence = (this.nextSequence + 1) & 0xffff;
        this.gapFrames++;
      }
    } else if (action === JITTER_DROP) {
      jitterDropFrame(this, now);
    } else {
      this.take(0, now);
      if (this.concealed > 0) jitterMergeAfterGap(this);
      this.counters.framesPlayed++;
      if (action === JITTER_SHORTEN) jitterShorten(this, now);
      if (action === JITTER_STRETCH) {
        this.keepHistory(0, n);
        jitterStretch(this, now);
        this.keepHistory(n, this.segmentLength - n);
        this.updateDelays();
        return true;
      }
    }
    this.keepHistory(0, this.segmentLength);
    this.updateDelays();
    return true;
  }

  // Appends segment[from .. from+length) to the history of what was played.
  keepHistory(from, length) {
    const h = this.history;
    const total = this.historyLength;
    const count = Math.min(length, total);
    h.copyWithin(0, count);
    const start = from + length - count;
    for (let i = 0; i < count; i++) h[total - count + i] = this.segment[start + i];
  }

  // Adds this call's sound to out[from .. from+count); returns false once the call is done.
  render(out, from, count, now) {
    let at = from;
    const end = from + count;
    while (at < end) {
      if (this.segmentAt >= this.segmentLength) {
        if (!this.turn(now + (at - from), end - at)) break;
      }
      const take = Math.min(end - at, this.segmentLength - this.segmentAt);
      const s = this.segment;
      for (let i = 0; i < take; i++) out[at + i] += s[this.segmentAt + i];
      this.segmentAt += take;
      at += take;
    }
    return !this.done;
  }

  // The target wait and the smoothed wait of the frames played: three frames are 60 ms.
  updateDelays() {
    this.counters.targetDelayMs = this.delay.targetWait * 1000 / this.rate;
    this.counters.queueDelayMs = this.level * 1000 / this.rate;
  }
}
