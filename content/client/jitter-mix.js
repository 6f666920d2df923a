"use strict";
// Every call of a login: its frames and ends come in by call key, each call's queue is made at
// its first frame and forgotten once done, and every render quantum is the sum of the calls, limited.
//
// Gives the other scripts: JitterMixer.
// Takes from them: jitter.js JITTER_COUNTER_NAMES; jitter-call.js JitterCall; jitter-limit.js
//   JitterLimiter.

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

  // frames: { keys: [call key per frame], sequences: [..], samples: Float32Array (frames × n) }
  receiveFrames(keys, sequences, samples, now) {
    const n = this.frameSamples;
    for (let k = 0; k < keys.length; k++) {
      let call = this.calls.get(keys[k]);
      if (call === undefined || call.done) {
        if (call !== undefined) this.retire(call);
        call = this.pool.length > 0 ? this.pool.pop() : new JitterCall(n, this.rate);
        call.begin();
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

  // Counts a call that is forgotten, and keeps it for a later talkspurt.
  retire(call) {
    for (let i = 0; i < JITTER_COUNTER_NAMES.length; i++) {
      const name = JITTER_COUNTER_NAMES[i];
      this.retired[name] += call.counters[name];
    }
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
