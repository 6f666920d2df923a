"use strict";
// The sound of a missing frame: the last pitch period played, repeated (more periods as the
// gap grows) and faded, and the merge of that sound into the first good frame after the gap.
// Each works on the call's segment and history.
//
// Gives the other scripts: jitterConcealFrame, jitterStartConcealment, jitterMergeAfterGap,
//   jitterNoise, jitterFadeOut.
// Takes from them: jitter-signal.js jitterFindPitch.

// `length` samples (a frame, or the part of one up to a render quantum's end) of concealment:
// the last pitch period repeated (more periods as the gap grows),
// at full level for the first 10 ms, then fading into noise at the talker's background level
// (silence where no quiet frame was heard): dead silence sounds like the talker letting go.
function jitterConcealFrame(call, length) {
  const s = call.segment;
  if (call.concealed === 0) jitterStartConcealment(call);
  const history = call.historyLength;
  for (let i = 0; i < length; i++) {
    const into = call.concealed + i;
    const wanted = into < call.fullLevel ? 1 : into < 2 * call.fullLevel ? 2 : 3;
    if (wanted !== call.periods && wanted * call.pitch <= history) {
      call.periods = wanted;
    }
    const span = call.periods * call.pitch;
    const value = call.pitchBuffer[history - span + (call.cursor % span)];
    call.cursor++;
    const gain = into < call.fullLevel ? 1 : Math.max(0, 1 - (into - call.fullLevel) / call.fade);
    s[i] = value * gain + jitterNoise(call) * (1 - gain);
  }
  call.concealed += length;
}

// The gap's start: the pitch of what was played last, and the buffer its periods repeat from.
function jitterStartConcealment(call) {
  const length = call.historyLength;
  call.pitch = jitterFindPitch(call.history, length, call.pitchMin, call.pitchMax, Math.min(call.correlation, length - call.pitchMax));
  const p = call.pitch;
  const b = call.pitchBuffer;
  b.set(call.history);
  // The last quarter period blends into the quarter period before the one repeated, so
  // each wrap from the buffer's end back one period joins smoothly.
  const overlap = Math.max(1, p >> 2);
  for (let i = 0; i < overlap; i++) {
    const w = (i + 1) / (overlap + 1);
    const k = length - overlap + i;
    b[k] = b[k] * (1 - w) + b[k - p] * w;
  }
  call.periods = 1;
  call.cursor = 0;
  call.gapFrames = 0;
}

// The first good frame after a gap starts as an overlap-add of the concealment running on
// and the frame, longer the longer the gap.
function jitterMergeAfterGap(call) {
  const s = call.segment;
  const extra = Math.max(0, call.concealed - call.fullLevel) * JITTER.MERGE_GROWTH;
  const overlap = Math.min(call.frameSamples, Math.min(call.maxMerge, Math.round((call.pitch >> 2) + extra)));
  const length = call.historyLength;
  const span = call.periods * call.pitch;
  for (let i = 0; i < overlap; i++) {
    const into = call.concealed + i;
    const gain = into < call.fullLevel ? 1 : Math.max(0, 1 - (into - call.fullLevel) / call.fade);
    const running = call.pitchBuffer[length - span + ((call.cursor + i) % span)] * gain + jitterNoise(call) * (1 - gain);
    const w = (i + 1) / (overlap + 1);
    s[i] = running * (1 - w) + s[i] * w;
  }
  call.counters.samplesConcealed += call.concealed;
  call.concealed = 0;
  // Counted once a frame follows the gap: the silence after a stream's last frame is no loss.
  // A gap of less than a frame (the frame came within its turn, late) lost nothing: the voice
  // ran on that much longer, and the frame plays whole.
  if (call.gapFrames > 0) call.counters.concealmentEvents++;
  call.counters.framesConcealed += call.gapFrames;
  call.counters.samplesInserted += call.partial;
  call.partial = 0;
  call.gapFrames = 0;
}

// One sample of white noise at the talker's background level (uniform, RMS `background`).
function jitterNoise(call) {
  call.noiseSeed = (Math.imul(call.noiseSeed, 1664525) + 1013904223) | 0;
  return call.background * 1.7320508 * (call.noiseSeed / 2147483648);
}

// The sound stopping: the last pitch period played runs on a few milliseconds, fading to zero.
function jitterFadeOut(call) {
  const length = call.historyLength;
  const period = jitterFindPitch(call.history, length, call.pitchMin, call.pitchMax, Math.min(call.correlation, length - call.pitchMax));
  const fade = call.fadeOut;
  for (let i = 0; i < fade; i++) {
    call.segment[i] = call.history[length - period + (i % period)] * (1 - (i + 1) / (fade + 1));
  }
  call.segmentAt = 0;
  call.segmentLength = fade;
}
