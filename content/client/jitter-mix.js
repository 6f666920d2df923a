"use strict";
// Every call of a login: its frames and ends come in by call key, each call's queue is made at
// its first frame and forgotten once done, and every render quantum is the sum of the calls, limited.
//
// Gives the other scripts: JitterMixer.
// Takes from them: jitter.js JITTER, JITTER_COUNTER_NAMES; jitter-delay.js JitterDelay;
//   jitter-call.js JitterCall; jitter-limit.js JitterLimiter.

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
    this.limiter = new JitterLimiter(rate);
    this.renderCall = (call, key) => {
      if (!call.render(this.out, 0, this.count, this.now)) {
        this.retire(call);
        this.calls.delete(key); // allowed while iterating a Map
      }
    };
    for (const name of JITTER_COUNTER_NAMES) this.retired[name] = 0;
    // Calls done, kept for the next talkspurts (a call's buffers are about 17 KB at 8 kHz).
    this.pool = [];
    // The lateness records of recent streams (a channel or a radio, about 11 KB each), so that
    // the next press on a channel starts at the target the last one learned instead of three
    // frames cold: stream keys, records, and when each was last taken; a record of a call now
    // playing is never handed on.
    this.learnedKeys = [];
    this.learnedDelays = [];
    this.learnedTaken = [];
    this.learnedSerial = 0;
    // The counters handed out, made once: posting them copies them.
    this.snapshotTotal = { ...this.retired, targetDelayMs: 0, queueDelayMs: 0 };
    this.snapshotCalls = {};
    this.snapshotResult = { total: this.snapshotTotal, calls: this.snapshotCalls };
    this.snapshotCall = (call, key) => {
      this.snapshotCalls[key] = call.counters;
      const total = this.snapshotTotal;
      for (let i = 0; i < JITTER_COUNTER_NAMES.length; i++) total[JITTER_COUNTER_NAMES[i]] += call.counters[JITTER_COUNTER_NAMES[i]];
      // A call not playing (before its run, or given up) holds no delay anyone hears.
      if (!call.running) return;
      total.targetDelayMs = Math.max(total.targetDelayMs, call.counters.targetDelayMs);
      total.queueDelayMs = Math.max(total.queueDelayMs, call.counters.queueDelayMs);
    };
  }

  // frames: { keys: [call key per frame], sequences: [..], samples: Float32Array (frames × n) };
  // streams: per frame, what a new call's lateness record is kept under (the channel or radio:
  // every press is a new call over the same links), the call key where not given.
  receiveFrames(keys, sequences, samples, now, streams) {
    const n = this.frameSamples;
    for (let k = 0; k < keys.length; k++) {
      let call = this.calls.get(keys[k]);
      if (call === undefined || call.done) {
        if (call !== undefined) this.retire(call);
        const delay = this.learnedDelay(streams === undefined ? keys[k] : streams[k]);
        if (this.pool.length > 0) {
          call = this.pool.pop();
          call.begin(delay);
        } else {
          call = new JitterCall(n, this.rate, delay);
        }
        this.calls.set(keys[k], call);
      }
      call.push(sequences[k], samples, k * n, now);
    }
  }

  // The lateness record for a new talkspurt on `key`: the one its last talkspurt left, else the
  // record least recently taken (forgotten first) or a new one while fewer are kept. Two calls
  // on one channel at once (the last press still playing out) never share a record: each
  // starts its own streams in it.
  learnedDelay(key) {
    let oldest = -1;
    for (let i = 0; i < this.learnedKeys.length; i++) {
      if (this.learnedDelays[i].inUse) continue;
      if (this.learnedKeys[i] === key) return this.takeLearned(i);
      if (oldest < 0 || this.learnedTaken[i] < this.learnedTaken[oldest]) oldest = i;
    }
    if (this.learnedKeys.length < JITTER.LEARNED_CALLS) {
      this.learnedKeys.push(key);
      this.learnedDelays.push(new JitterDelay(this.frameSamples, this.rate));
      this.learnedTaken.push(0);
      return this.takeLearned(this.learnedKeys.length - 1);
    }
    if (oldest < 0) return new JitterDelay(this.frameSamples, this.rate); // more calls at once than kept
    this.learnedKeys[oldest] = key;
    this.learnedDelays[oldest].reset();
    return this.takeLearned(oldest);
  }

  takeLearned(i) {
    this.learnedTaken[i] = ++this.learnedSerial;
    const delay = this.learnedDelays[i];
    delay.inUse = true;
    return delay;
  }

  end(key) {
    const call = this.calls.get(key);
    if (call !== undefined) call.end();
  }

  // A new login: every call goes, and what was learned of lateness with them.
  reset() {
    for (const call of this.calls.values()) this.retire(call);
    this.calls.clear();
    for (let i = 0; i < this.learnedKeys.length; i++) {
      this.learnedKeys[i] = null;
      this.learnedTaken[i] = 0;
      this.learnedDelays[i].reset();
    }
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

  // Counts a call that is forgotten, and keeps it for a later talkspurt.
  retire(call) {
    for (let i = 0; i < JITTER_COUNTER_NAMES.length; i++) {
      const name = JITTER_COUNTER_NAMES[i];
      this.retired[name] += call.counters[name];
    }
    call.delay.inUse = false;
    if (this.pool.length < JITTER.POOLED_CALLS) this.pool.push(call);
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
    this.limiter.process(out, count);
  }

  // Counters per call and in total. The same objects every time (valid until the next call):
  // the audio thread posts them, which copies them.
  snapshot() {
    const total = this.snapshotTotal;
    for (let i = 0; i < JITTER_COUNTER_NAMES.length; i++) total[JITTER_COUNTER_NAMES[i]] = this.retired[JITTER_COUNTER_NAMES[i]];
    total.targetDelayMs = 0;
    total.queueDelayMs = 0;
    for (const key in this.snapshotCalls) if (!this.calls.has(key)) delete this.snapshotCalls[key];
    this.calls.forEach(this.snapshotCall);
    return this.snapshotResult;
  }
}
