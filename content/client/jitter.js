"use strict";
// The playout decisions and the sound they make, as plain functions and classes: the queue of
// one call's received frames, the choice at each frame's turn (play, conceal, drop, shorten,
// stretch, wait), the target delay, the concealment of a missing frame, and the mix of the
// calls. The playout worklet runs these very functions on the audio thread (playout.js builds
// its module from their text), and the tests load this file in Node.
//
// Nothing here allocates after a call's queue is made: the audio thread must not collect
// garbage in the middle of a render quantum.
//
// Gives the other scripts: JITTER, JitterCall, JitterMixer, jitterSequenceDelta, jitterFindPitch,
//   jitterCorrelation, jitterFrameIsQuiet, jitterPercentile, jitterScript (and JITTER_* constants).
// Takes from them: nothing (the worklet has none of the page's names).

// Durations in samples are made from these at the call's rate; times "at 8000 Hz" are scaled.
const JITTER = {
  START_TARGET_FRAMES: 3, // held after silence before a run starts, until lateness is known
  TARGET_MARGIN_FRAMES: 0.125, // the target wait is the lateness seen and this much more
  MIN_TARGET_FRAMES: 1, // and one render quantum more (below)
  RENDER_QUANTUM: 128, // samples the audio thread renders at once; frames arrive between quanta
  MAX_TARGET_FRAMES: 10,
  MAX_HELD_FRAMES: 11, // 220 ms at 20 ms: a frame finding this many waiting is dropped
  SLOTS: 16, // queue slots per call, a power of two above MAX_HELD_FRAMES
  LATENESS_WINDOW_MS: 2000, // the target follows the lateness seen over this long
  LATENESS_PERCENTILE: 0.95,
  ESTIMATE_AFTER_FRAMES: 25, // lateness of fewer frames leaves the starting target
  LATE_COUNTED_FRAMES: 2, // lateness of a frame at most this many turns late counts, though it is dropped
  RESTART_JUMP_MS: 3000, // a sequence jump longer than this starts the stream anew
  STALLED_START_MS: 100, // frames held this long with no newer arrival start anyway
  GIVE_UP_MS: 1000, // silent concealment this long ends the run; the next frame starts afresh
  PITCH_MIN_8K: 40, // pitch search, samples at 8000 Hz (200 Hz .. 66.7 Hz)
  PITCH_MAX_8K: 120,
  CORRELATION_8K: 160, // 20 ms compared at each lag
  HISTORY_8K: 390, // three longest periods and a quarter
  FULL_LEVEL_MS: 10, // concealment repeats one period at full level this long,
  FADE_MS: 50, // then fades to silence over this long (silent 60 ms into the gap)
  MAX_MERGE_MS: 10, // overlap with the first good frame after a gap, at most
  MERGE_GROWTH: 0.4, // the overlap grows 4 ms for every 10 ms concealed after the first 10
  CROSSFADE_MS: 2.5, // a dropped frame's neighbours are crossfaded this long
  MIN_DROP_GAP_MS: 100, // speech is shortened by at most one frame in any 100 ms
  QUIET_RMS: 0.01, // about -40 dB of full scale: a frame this quiet may go or be stretched
  LEVEL_SMOOTHING: 0.05, // weight of each turn's queue level in the smoothed level
};

// Actions at a frame's turn.
const JITTER_WAIT = 0; // run not started (or nothing held): silence, frame turns do not pass
const JITTER_PLAY = 1;
const JITTER_CONCEAL = 2;
const JITTER_DROP = 3; // the due frame goes, the next one plays crossfaded in its place
const JITTER_STRETCH = 4; // the due frame plays, with one pitch period repeated
const JITTER_FINISH = 5; // ended call, nothing left: the call is done
const JITTER_SHORTEN = 6; // the due frame plays with one pitch period taken out

// b - a on the 16-bit sequence circle, -32768..32767: 65535 -> 0 is one step forward.
function jitterSequenceDelta(from, to) {
  return ((((to - from) & 0xffff) + 32768) & 0xffff) - 32768;
}

function jitterFrameIsQuiet(samples, from, count) {
  let sum = 0;
  for (let i = from; i < from + count; i++) sum += samples[i] * samples[i];
  return sum / count < JITTER.QUIET_RMS * JITTER.QUIET_RMS;
}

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

// One call's playout: a queue of frames placed by their 16-bit sequence number, and a cursor
// that hands out one segment of sound per frame turn. Times (`now`) are the audio clock in
// samples.
class JitterCall {
  constructor(frameSamples, rate) {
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
    this.crossfade = Math.min(n, ms(JITTER.CROSSFADE_MS));
    this.minDropGap = ms(JITTER.MIN_DROP_GAP_MS);
    this.stalledStart = ms(JITTER.STALLED_START_MS);
    this.giveUp = ms(JITTER.GIVE_UP_MS);
    this.restartJump = Math.max(JITTER.SLOTS, Math.round(ms(JITTER.RESTART_JUMP_MS) / n));
    // Arrivals are seen, and turns taken, a render quantum at a time (16 ms at 8000 Hz): a
    // target of one frame alone leaves a frame a few milliseconds late, or one of a pair sent
    // together, no time to spare, and a clean link then loses frames.
    this.minTarget = JITTER.MIN_TARGET_FRAMES * n + JITTER.RENDER_QUANTUM;
    this.windowFrames = Math.max(JITTER.ESTIMATE_AFTER_FRAMES, Math.ceil(ms(JITTER.LATENESS_WINDOW_MS) / n));

    this.slots = new Float32Array(JITTER.SLOTS * n);
    this.slotSequence = new Int32Array(JITTER.SLOTS).fill(-1);
    this.slotReady = new Float64Array(JITTER.SLOTS);
    this.held = 0;
    this.nextSequence = -1; // the sequence whose turn comes next; -1 before the first frame
    this.running = false;
    this.ended = false;
    this.done = false;
    this.lastArrival = 0;

    // The segment being played: a frame, a concealed frame, or a frame with a period added.
    this.segment = new Float32Array(n + this.pitchMax);
    this.segmentLength = 0;
    this.segmentAt = 0;
    this.history = new Float32Array(this.historyLength); // what was played last, oldest first

    // Concealment of the current gap.
    this.concealed = 0; // samples concealed so far in this gap; 0 when none
    this.pitch = 0;
    this.pitchBuffer = new Float32Array(this.historyLength);
    this.periods = 1;
    this.cursor = 0;
    this.gapFrames = 0; // frame turns concealed in this gap
    this.lastDropAt = -Infinity;

    // Lateness: each frame's arrival against its sequence, over the last window.
    this.arrivalBase = 0; // arrival minus position in the stream, per frame, in samples
    this.extended = 0; // sequence numbers unwrapped
    this.lastSequence = -1;
    this.offsets = new Float64Array(this.windowFrames);
    this.lateness = new Float64Array(this.windowFrames);
    this.scratch = new Float64Array(this.windowFrames);
    this.observed = 0;
    this.targetFrames = JITTER.START_TARGET_FRAMES;
    this.targetWait = JITTER.START_TARGET_FRAMES * n;
    this.level = 0; // smoothed wait of the frames taken, from when each was due, samples

    this.counters = {
      framesPlayed: 0, framesConcealed: 0, concealmentEvents: 0, framesDroppedOverflow: 0,
      framesDroppedLate: 0, samplesRemoved: 0, samplesInserted: 0, targetDelayMs: 0, queueDelayMs: 0,
    };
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
    this.slotSequence.fill(-1);
    this.held = 0;
    this.running = false;
    this.concealed = 0;
    this.nextSequence = sequence;
    this.observed = 0;
    this.lastSequence = -1;
    this.setTarget(JITTER.START_TARGET_FRAMES * this.frameSamples);
  }

  // Lateness of a frame (returned, samples): how much later than the earliest frame of the
  // window it came, relative to its place in the stream. Frames that came long after their
  // turn are not counted (see push).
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
    if (this.observed >= JITTER.ESTIMATE_AFTER_FRAMES) {
      const late = jitterPercentile(this.lateness, count, this.scratch, JITTER.LATENESS_PERCENTILE);
      this.setTarget(late + n * JITTER.TARGET_MARGIN_FRAMES);
    }
    return offset - earliest;
  }

  // The target wait (samples): how long a frame waits from when it was due to its turn. It
  // covers the lateness seen, within one frame and a render quantum .. 10 frames. A run starts once the first frame has
  // waited that long, that is when one frame more than the target's frames is held (four
  // before any lateness is known: three wait, the fourth starts them).
  setTarget(wait) {
    const n = this.frameSamples;
    this.targetWait = Math.min(JITTER.MAX_TARGET_FRAMES * n, Math.max(this.minTarget, wait));
    this.targetFrames = Math.ceil(this.targetWait / n - 1e-9);
    this.updateDelays();
  }

  end() {
    this.ended = true;
  }

  // The choice at a turn, from the queue alone; `render` carries it out.
  choose(now) {
    const n = this.frameSamples;
    if (!this.running) {
      if (this.held === 0) return this.ended ? JITTER_FINISH : JITTER_WAIT;
      const stalled = now - this.lastArrival >= this.stalledStart;
      if (this.held <= this.targetFrames && !this.ended && !stalled) return JITTER_WAIT;
      this.running = true;
      this.level = this.targetWait;
      return JITTER_PLAY;
    }
    if (!this.has(this.nextSequence)) {
      if (this.held === 0 && (this.ended || this.concealed >= this.giveUp)) return JITTER_FINISH;
      return JITTER_CONCEAL;
    }
    // The level is how long frames wait from when they were due to come to their turn. Below
    // the target a late frame would miss its turn: a pitch period is added. Half a frame above
    // it, a period goes; a whole frame above it, the frame goes, the next crossfaded in its
    // place. In quiet frames at once; in speech at most once in any 100 ms.
    const target = this.targetWait;
    const level = this.level;
    const spaced = now - this.lastDropAt >= this.minDropGap;
    if (level >= target + n / 2) {
      if (spaced || jitterFrameIsQuiet(this.slots, this.slotOf(this.nextSequence) * n, n)) {
        const whole = level >= target + n && this.has(this.nextSequence + 1);
        return whole ? JITTER_DROP : JITTER_SHORTEN;
      }
    }
    if (level < target && !this.ended) {
      if (spaced || jitterFrameIsQuiet(this.slots, this.slotOf(this.nextSequence) * n, n)) return JITTER_STRETCH;
    }
    return JITTER_PLAY;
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
    this.level += JITTER.LEVEL_SMOOTHING * (now - this.slotReady[slot] - this.level);
    this.slotSequence[slot] = -1;
    this.held--;
    this.nextSequence = (this.nextSequence + 1) & 0xffff;
  }

  // Makes the next segment; false when there is none (waiting or done).
  turn(now) {
    const n = this.frameSamples;
    const action = this.choose(now);
    if (action === JITTER_WAIT) return false;
    if (action === JITTER_FINISH) {
      this.running = false;
      this.concealed = 0;
      if (this.ended) this.done = true;
      return false;
    }
    this.segmentAt = 0;
    this.segmentLength = n;
    if (action === JITTER_CONCEAL) {
      this.concealFrame();
      this.nextSequence = (this.nextSequence + 1) & 0xffff;
      this.gapFrames++;
    } else if (action === JITTER_DROP) {
      this.dropFrame(now);
    } else {
      this.take(0, now);
      if (this.concealed > 0) this.mergeAfterGap();
      this.counters.framesPlayed++;
      if (action === JITTER_SHORTEN) this.shorten(now);
      if (action === JITTER_STRETCH) {
        this.keepHistory(0, n);
        this.stretch(now);
        this.keepHistory(n, this.segmentLength - n);
        this.updateDelays();
        return true;
      }
    }
    this.keepHistory(0, this.segmentLength);
    this.updateDelays();
    return true;
  }

  // The due frame is dropped; the next plays in its place, crossfaded from the dropped one's
  // start so that the sound runs on from the end of the previous segment.
  dropFrame(now) {
    const n = this.frameSamples;
    const fade = this.crossfade;
    const s = this.segment;
    this.take(0, now);
    // Keep the dropped frame's start in the part of the segment the next frame does not reach.
    s.copyWithin(n, 0, fade);
    this.take(0, now);
    for (let i = 0; i < fade; i++) {
      const w = (i + 1) / (fade + 1);
      s[i] = s[n + i] * (1 - w) + s[i] * w;
    }
    if (this.concealed > 0) this.mergeAfterGap();
    this.lastDropAt = now;
    this.level -= n;
    this.counters.samplesRemoved += n;
    this.counters.framesPlayed++;
  }

  // Repeats the segment's last pitch period after it. The period's tail is first copied out
  // unchanged (the repeat ends on it, so the next frame follows as before), then blended into
  // the stretch one period earlier, so that the jump back one period is seamless.
  stretch(now) {
    const n = this.frameSamples;
    const s = this.segment;
    const length = this.historyLength;
    const found = jitterFindPitch(this.history, length, this.pitchMin, this.pitchMax,
      Math.min(this.correlation, length - this.pitchMax));
    const period = Math.min(found, Math.floor(n * 3 / 4));
    const overlap = Math.max(1, period >> 2);
    s.copyWithin(n, n - period, n);
    for (let i = 0; i < overlap; i++) {
      const w = (i + 1) / (overlap + 1);
      const k = n - overlap + i;
      s[k] = s[k] * (1 - w) + s[k - period] * w;
    }
    this.lastDropAt = now;
    this.segmentLength = n + period;
    this.level += period;
    this.counters.samplesInserted += period;
  }

  // Takes one pitch period out of the segment: its start blends into the same place one
  // period later, so it begins where the previous segment ended and ends as the frame does.
  shorten(now) {
    const n = this.frameSamples;
    const s = this.segment;
    const length = this.historyLength;
    const found = jitterFindPitch(this.history, length, this.pitchMin, this.pitchMax,
      Math.min(this.correlation, length - this.pitchMax));
    const period = Math.min(found, Math.floor(n / 2));
    const overlap = Math.max(1, Math.min(n - period, period));
    for (let i = 0; i < n - period; i++) {
      const w = i < overlap ? (i + 1) / (overlap + 1) : 1;
      s[i] = s[i] * (1 - w) + s[i + period] * w;
    }
    this.lastDropAt = now;
    this.segmentLength = n - period;
    this.level -= period;
    this.counters.samplesRemoved += period;
  }

  // One frame of concealment: the last pitch period repeated (more periods as the gap grows),
  // at full level for the first 10 ms, then fading to silence.
  concealFrame() {
    const n = this.frameSamples;
    const s = this.segment;
    if (this.concealed === 0) this.startConcealment();
    const length = this.historyLength;
    for (let i = 0; i < n; i++) {
      const into = this.concealed + i;
      const wanted = into < this.fullLevel ? 1 : into < 2 * this.fullLevel ? 2 : 3;
      if (wanted !== this.periods && wanted * this.pitch <= length) {
        this.periods = wanted;
      }
      const span = this.periods * this.pitch;
      const value = this.pitchBuffer[length - span + (this.cursor % span)];
      this.cursor++;
      const gain = into < this.fullLevel ? 1 : Math.max(0, 1 - (into - this.fullLevel) / this.fade);
      s[i] = value * gain;
    }
    this.concealed += n;
  }

  startConcealment() {
    const length = this.historyLength;
    this.pitch = jitterFindPitch(this.history, length, this.pitchMin, this.pitchMax, Math.min(this.correlation, length - this.pitchMax));
    const p = this.pitch;
    const b = this.pitchBuffer;
    b.set(this.history);
    // The last quarter period blends into the quarter period before the one repeated, so
    // each wrap from the buffer's end back one period joins smoothly.
    const overlap = Math.max(1, p >> 2);
    for (let i = 0; i < overlap; i++) {
      const w = (i + 1) / (overlap + 1);
      const k = length - overlap + i;
      b[k] = b[k] * (1 - w) + b[k - p] * w;
    }
    this.periods = 1;
    this.cursor = 0;
    this.gapFrames = 0;
  }

  // The first good frame after a gap starts as an overlap-add of the concealment running on
  // and the frame, longer the longer the gap.
  mergeAfterGap() {
    const s = this.segment;
    const extra = Math.max(0, this.concealed - this.fullLevel) * JITTER.MERGE_GROWTH;
    const overlap = Math.min(this.frameSamples, Math.min(this.maxMerge, Math.round((this.pitch >> 2) + extra)));
    const length = this.historyLength;
    const span = this.periods * this.pitch;
    for (let i = 0; i < overlap; i++) {
      const into = this.concealed + i;
      const gain = into < this.fullLevel ? 1 : Math.max(0, 1 - (into - this.fullLevel) / this.fade);
      const running = this.pitchBuffer[length - span + ((this.cursor + i) % span)] * gain;
      const w = (i + 1) / (overlap + 1);
      s[i] = running * (1 - w) + s[i] * w;
    }
    this.concealed = 0;
    // Counted once a frame follows the gap: the silence after a stream's last frame is no loss.
    this.counters.concealmentEvents++;
    this.counters.framesConcealed += this.gapFrames;
    this.gapFrames = 0;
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
        if (!this.turn(now + (at - from))) break;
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
    this.counters.targetDelayMs = this.targetWait * 1000 / this.rate;
    this.counters.queueDelayMs = this.level * 1000 / this.rate;
  }
}

const JITTER_COUNTER_NAMES = ["framesPlayed", "framesConcealed", "concealmentEvents",
  "framesDroppedOverflow", "framesDroppedLate", "samplesRemoved", "samplesInserted"];

// Every call of a login: frames and ends come in by call key, and `render` mixes them (sum).
class JitterMixer {
  constructor(frameSamples, rate) {
    this.frameSamples = frameSamples;
    this.rate = rate;
    this.calls = new Map(); // call key -> JitterCall
    this.retired = {}; // counts of calls already forgotten
    this.out = null;
    this.count = 0;
    this.now = 0;
    this.renderCall = (call, key) => {
      if (!call.render(this.out, 0, this.count, this.now)) {
        this.retire(call);
        this.calls.delete(key); // allowed while iterating a Map
      }
    };
    for (const name of JITTER_COUNTER_NAMES) this.retired[name] = 0;
  }

  // frames: { keys: [call key per frame], sequences: [..], samples: Float32Array (frames × n) }
  receiveFrames(keys, sequences, samples, now) {
    const n = this.frameSamples;
    for (let k = 0; k < keys.length; k++) {
      let call = this.calls.get(keys[k]);
      if (call === undefined || call.done) {
        call = new JitterCall(n, this.rate);
        this.calls.set(keys[k], call);
      }
      call.push(sequences[k], samples, k * n, now);
    }
  }

  end(key) {
    const call = this.calls.get(key);
    if (call !== undefined) call.end();
  }

  reset() {
    for (const call of this.calls.values()) this.retire(call);
    this.calls.clear();
  }

  // The connection is gone: a call whose run has started plays what it holds and ends; what a
  // call still holds back before its run never plays.
  drop() {
    for (const [key, call] of this.calls) {
      if (call.running) {
        call.end();
      } else {
        this.retire(call);
        this.calls.delete(key);
      }
    }
  }

  retire(call) {
    for (let i = 0; i < JITTER_COUNTER_NAMES.length; i++) {
      const name = JITTER_COUNTER_NAMES[i];
      this.retired[name] += call.counters[name];
    }
  }

  // Mixes every call into out[0 .. count). Runs in the audio thread's render: the callback
  // and its arguments are kept on the mixer, so that nothing is made per quantum.
  render(out, count, now) {
    out.fill(0, 0, count);
    this.out = out;
    this.count = count;
    this.now = now;
    this.calls.forEach(this.renderCall);
    this.out = null;
  }

  snapshot() {
    const total = { ...this.retired, targetDelayMs: 0, queueDelayMs: 0 };
    const calls = {};
    for (const [key, call] of this.calls) {
      calls[key] = { ...call.counters };
      for (const name of JITTER_COUNTER_NAMES) total[name] += call.counters[name];
      total.targetDelayMs = Math.max(total.targetDelayMs, call.counters.targetDelayMs);
      total.queueDelayMs = Math.max(total.queueDelayMs, call.counters.queueDelayMs);
    }
    return { total, calls };
  }
}

// The text of the names above, for the worklet module (one copy of the logic).
function jitterScript() {
  const constants = { JITTER, JITTER_WAIT, JITTER_PLAY, JITTER_CONCEAL, JITTER_DROP, JITTER_STRETCH,
    JITTER_FINISH, JITTER_SHORTEN, JITTER_COUNTER_NAMES };
  const lines = Object.entries(constants).map(([name, value]) => `const ${name} = ${JSON.stringify(value)};`);
  for (const f of [jitterSequenceDelta, jitterFrameIsQuiet, jitterPercentile, jitterCorrelation, jitterFindPitch,
    JitterCall, JitterMixer]) {
    lines.push(f.toString());
  }
  return lines.join("\n");
}
