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
  // it, a period goes. In speech at most one period in any 100 ms, which a listener does not
  // hear; a whole frame would be a lost syllable, so one goes (the next crossfaded in its
  // place) only where it is quiet, a whole frame above the target. A queue at its bound drops
  // its oldest frame as the next one comes (JitterCall.push).
  const target = call.delay.targetWait;
  const level = call.level;
  const spaced = now - call.lastDropAt >= call.minDropGap;
  if (level >= target + n / 2) {
    if (jitterFrameIsQuiet(call.slots, call.slotOf(call.nextSequence) * n, n)) {
      const whole = level >= target + n && call.has(call.nextSequence + 1);
      return whole ? JITTER_DROP : JITTER_SHORTEN;
    }
    if (spaced) return JITTER_SHORTEN;
  }
  // Before the lateness is known the target is the starting guess: no period is added to
  // reach it (a clean link would have it taken out again a moment later).
  if (level < target && !call.ended && call.delay.known()) {
    if (spaced || jitterFrameIsQuiet(call.slots, call.slotOf(call.nextSequence) * n, n)) return JITTER_STRETCH;
  }
  return JITTER_PLAY;
}
