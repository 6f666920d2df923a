"use strict";
// The choice at a frame's turn, from the queue and the target alone; the call carries it out.
//
// Gives the other scripts: jitterDecide.
// Takes from them: jitter.js JITTER, JITTER_* actions; jitter-signal.js jitterFrameIsQuiet.

// The action for `call`'s next segment at audio time `now` (samples). Starts the run (sets
// `running` and the level) when it begins to play.
function jitterDecide(call, now) {
  const n = call.frameSamples;
  if (!call.running) {
    if (call.held === 0) return call.ended ? JITTER_FINISH : JITTER_WAIT;
    const stalled = now - call.lastArrival >= call.stalledStart;
    if (call.held <= call.delay.targetFrames && !call.ended && !stalled) return JITTER_WAIT;
    call.running = true;
    call.level = call.delay.targetWait;
    return JITTER_PLAY;
  }
  if (!call.has(call.nextSequence)) {
    if (call.held === 0 && (call.ended || call.concealed >= call.giveUp)) return JITTER_FINISH;
    return JITTER_CONCEAL;
  }
  // The level is how long frames wait from when they were due to come to their turn. Below
  // the target a late frame would miss its turn: a pitch period is added. Half a frame above
  // it, a period goes; a whole frame above it, the frame goes, the next crossfaded in its
  // place. In quiet frames at once; in speech at most once in any 100 ms.
  const target = call.delay.targetWait;
  const level = call.level;
  const spaced = now - call.lastDropAt >= call.minDropGap;
  if (level >= target + n / 2) {
    if (spaced || jitterFrameIsQuiet(call.slots, call.slotOf(call.nextSequence) * n, n)) {
      const whole = level >= target + n && call.has(call.nextSequence + 1);
      return whole ? JITTER_DROP : JITTER_SHORTEN;
    }
  }
  if (level < target && !call.ended) {
    if (spaced || jitterFrameIsQuiet(call.slots, call.slotOf(call.nextSequence) * n, n)) return JITTER_STRETCH;
  }
  return JITTER_PLAY;
}
