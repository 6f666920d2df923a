"use strict";
// The playout of received voice: the queue of each call's frames, the choice at each frame's
// turn (play, conceal, drop, shorten, stretch, wait), the target delay, the sounds those
// choices make, and the mix of the calls. Laid out by concern, one script each:
//   jitter.js            the constants, sequence arithmetic, and the worklet module's text
//   jitter-signal.js     level and pitch of what was played
//   jitter-delay.js      the target delay, from the lateness of arrivals
//   jitter-decide.js     the choice at a frame's turn, from the queue and the target alone
//   jitter-conceal.js    the sound of a missing frame, and the merge into the next good one
//   jitter-timescale.js  time taken out (a pitch period, a frame) or added (a pitch period)
//   jitter-call.js       one call's queue, which carries the choices out segment by segment
//   jitter-limit.js      the limiter on the mix
//   jitter-mix.js        every call of a login, summed
// The playout worklet runs these very functions on the audio thread (playout.js builds its
// module from their text, jitterScript below), and the tests load that same text in Node.
//
// Nothing here allocates after a call's queue is made: the audio thread must not collect
// garbage in the middle of a render quantum.
//
// Gives the other scripts: JITTER, JITTER_* constants, jitterSequenceDelta, jitterScript.
// Takes from them: the jitter-*.js scripts' functions and classes (for the module text only).

// Durations in samples are made from these at the call's rate; times "at 8000 Hz" are scaled.
const JITTER = {
  START_TARGET_FRAMES: 3, // held after silence before a run starts, until lateness is known
  TARGET_MARGIN_FRAMES: 0.125, // the target wait is the lateness seen and this much more
  MIN_TARGET_FRAMES: 1, // and one render quantum more (below)
  RENDER_QUANTUM: 128, // samples the audio thread renders at once; frames arrive between quanta
  MAX_TARGET_FRAMES: 10,
  MAX_HELD_FRAMES: 11, // 220 ms at 20 ms: a frame finding this many waiting is dropped
  SLOTS: 16, // queue slots per call, a power of two above MAX_HELD_FRAMES
  LATENESS_WINDOW_MS: 10000, // the target follows the lateness seen over this long
  LATENESS_PERCENTILE: 0.99,
  LATENESS_BIN_MS: 1, // latenesses are counted to this much
  ESTIMATE_AFTER_FRAMES: 25, // lateness of fewer frames leaves the starting target
  LATE_COUNTED_FRAMES: 1, // lateness of a frame at most this many turns late counts, though it is dropped
  RESTART_JUMP_MS: 3000, // a sequence jump longer than this starts the stream anew
  STALLED_START_MS: 100, // frames held this long with no newer arrival start anyway
  GIVE_UP_MS: 1000, // silent concealment this long ends the run; the next frame starts afresh
  PITCH_MIN_8K: 40, // pitch search, samples at 8000 Hz (200 Hz .. 66.7 Hz)
  PITCH_MAX_8K: 120,
  CORRELATION_8K: 160, // 20 ms compared at each lag
  HISTORY_8K: 390, // three longest periods and a quarter
  FULL_LEVEL_MS: 10, // concealment repeats one period at full level this long,
  FADE_MS: 50, // then fades into the background noise over this long (60 ms into the gap)
  FADE_OUT_MS: 4, // the sound's end (talkspurt over, stream restarted) fades over this long
  BACKGROUND_SMOOTHING: 0.2, // weight of each quiet frame's level in the background level
  MAX_MERGE_MS: 10, // overlap with the first good frame after a gap, at most
  MERGE_GROWTH: 0.4, // the overlap grows 4 ms for every 10 ms concealed after the first 10
  MIN_OVERLAP_MS: 5, // a cut of whole pitch periods is crossfaded at least this long
  MIN_DROP_GAP_MS: 100, // speech is shortened by at most one frame in any 100 ms
  QUIET_RMS: 0.01, // about -40 dB of full scale: a frame this quiet may go or be stretched
  LEVEL_SMOOTHING: 0.05, // weight of each turn's queue level in the smoothed level
  POOLED_CALLS: 16, // calls kept for later talkspurts, at most
  LEARNED_CALLS: 32, // streams (channels, radios) whose lateness is kept for their next talkspurt, at most
  LIMIT_THRESHOLD: 0.98, // the mix never leaves -0.98 .. 0.98 of full scale
  LIMIT_LOOKAHEAD_MS: 2, // the limiter's delay: its gain is down before a peak leaves it
  LIMIT_ATTACK_MS: 0.5,
  LIMIT_RELEASE_MS: 80,
};

// Actions at a frame's turn.
const JITTER_WAIT = 0; // run not started (or nothing held): silence, frame turns do not pass
const JITTER_PLAY = 1;
const JITTER_CONCEAL = 2;
const JITTER_DROP = 3; // the due frame goes, the next one plays crossfaded in its place
const JITTER_STRETCH = 4; // the due frame plays, with one pitch period repeated
const JITTER_FINISH = 5; // ended call, nothing left: the call is done
const JITTER_SHORTEN = 6; // the due frame plays with one pitch period taken out

// samplesConcealed counts every sample of a gap that a frame closed, a turn concealed only until
// its late frame came included (framesConcealed counts whole frames that never came in time).
const JITTER_COUNTER_NAMES = ["framesPlayed", "framesConcealed", "concealmentEvents",
  "framesDroppedOverflow", "framesDroppedLate", "samplesRemoved", "samplesInserted", "samplesConcealed"];

// b - a on the 16-bit sequence circle, -32768..32767: 65535 -> 0 is one step forward.
function jitterSequenceDelta(from, to) {
  return ((((to - from) & 0xffff) + 32768) & 0xffff) - 32768;
}

// The text of the playout's names, for the worklet module (one copy of the logic).
function jitterScript() {
  const constants = { JITTER, JITTER_WAIT, JITTER_PLAY, JITTER_CONCEAL, JITTER_DROP, JITTER_STRETCH,
    JITTER_FINISH, JITTER_SHORTEN, JITTER_COUNTER_NAMES };
  const lines = Object.entries(constants).map(([name, value]) => `const ${name} = ${JSON.stringify(value)};`);
  for (const f of [jitterSequenceDelta, jitterFrameIsQuiet, jitterCorrelation, jitterFindPitch, JitterDelay,
    jitterDecide, jitterConcealFrame, jitterStartConcealment, jitterMergeAfterGap, jitterNoise,
    jitterFadeOut, jitterDropFrame, jitterPitchOfHistory, jitterStretch, jitterShorten, JitterCall, JitterLimiter,
    JitterMixer]) {
    lines.push(f.toString());
  }
  return lines.join("\n");
}
