"use strict";
// Receive path: every voice frame from the server is decoded, added to its call's receive
// recording and, unless its channel is muted, played through that call's playout buffer.
//
// Each call has a playout buffer of its own, so that calls talking at the same time are heard
// mixed, each whole: in one shared queue their frames would alternate, overflow the queue and
// be lost. Frames that match no call share one further buffer. All of them play through the
// master gain, and all are made anew at every login.
//
// Gives the other scripts: resetPlayout, process_voice_packet, endCallPlayout, dropCallPlayouts.
// Takes from them: session.js bufferSamplesCount; channels.js channels; floor.js calls; capture.js
//   sampleRate, masterGain; replay.js activeRecordings, newRecordingFrame.

const PLAYOUT_FRAMES_COUNT = 10;
const PLAYOUT_PREFETCH_COUNT = 3;
const RECEIVED_HEADER_BYTES = 12;

let playoutContext = null;
let playoutRate = 0;
let playoutByCall = new Map(); // CallID -> SoundBuffer
let unmatchedPlayout = null; // frames that match no call; null until the first login

// Called by the audio set-up at every login. Buffers dropped here keep playing what they have
// started; what they still hold back never plays.
function resetPlayout(context, rate) {
  playoutContext = context;
  playoutRate = rate;
  playoutByCall = new Map();
  unmatchedPlayout = new SoundBuffer(context, rate, PLAYOUT_FRAMES_COUNT, PLAYOUT_PREFETCH_COUNT, false);
}

function process_voice_packet(message) {
  // Before the first login there is neither a buffer nor a frame size to use.
  if (unmatchedPlayout === null) return;
  const frameSamples = bufferSamplesCount;
  if (!(frameSamples >= 1)) return;
  const bytes = voiceBase64ToBytes(message.Data);
  // No header, no frame: nothing is played or recorded for it.
  if (bytes === null || bytes.length < RECEIVED_HEADER_BYTES) return;

  const decoded = alawmulaw.alaw.decode(bytes.subarray(RECEIVED_HEADER_BYTES));
  // A short payload is padded with silence; extra samples are dropped.
  const frame = receivedFloatFrame(frameSamples);
  const count = Math.min(frameSamples, decoded.length);
  for (let i = 0; i < count; i++) frame[i] = decoded[i] / 32767;
  frame.fill(0, count);

  const callId = findFrameCall(message.CallID);
  if (callId !== null) {
    const recording = activeRecordings.get(callId);
    if (recording !== undefined) { // muted or not
      const copy = newRecordingFrame(recording, frameSamples);
      copy.set(frame);
      recording.chunks.push(copy);
    }
    if (isCallMuted(calls[callId])) return;
  }
  playoutBufferFor(callId).addChunk(frame); // copied into the chunk's audio buffer
}

// The received bytes and the float frame are used up before the next frame arrives, so one
// buffer of each serves every frame: a fresh typed array per frame costs engines more than the
// rest of the receive path (about 10 us each in Chromium on a busy machine).
let receivedBytes = new Uint8Array(0);
let receivedFrame = new Float32Array(0);

function receivedFloatFrame(frameSamples) {
  if (receivedFrame.length !== frameSamples) receivedFrame = new Float32Array(frameSamples);
  return receivedFrame;
}

// The decoded bytes of a base64 text (a view valid until the next call), or null when the text
// is no base64.
function voiceBase64ToBytes(text) {
  if (typeof text !== "string") return null;
  let binary;
  try {
    binary = atob(text);
  } catch (error) {
    return null;
  }
  if (receivedBytes.length < binary.length) receivedBytes = new Uint8Array(Math.max(binary.length, 2048));
  for (let i = 0; i < binary.length; i++) receivedBytes[i] = binary.charCodeAt(i);
  return receivedBytes.subarray(0, binary.length);
}

// The frame's call: the one its "CallID" names, whatever its state; without a known CallID
// the first call in the call map's order on which another device is talking; otherwise none.
function findFrameCall(callId) {
  if (((typeof callId === "string" && callId !== "") || typeof callId === "number")
      && Object.prototype.hasOwnProperty.call(calls, callId)) {
    return String(callId);
  }
  for (const id of Object.keys(calls)) {
    const call = calls[id];
    if (call && call.talking === true && call.isTx !== true) return id;
  }
  return null;
}

// Only a group call on a channel in the table can be muted; a private call never is.
function isCallMuted(call) {
  if (!call || call.channelId === null || call.channelId === undefined) return false;
  if (!Object.prototype.hasOwnProperty.call(channels, call.channelId)) return false;
  return channels[call.channelId].muted === true;
}

function playoutBufferFor(callId) {
  if (callId === null) return unmatchedPlayout;
  let buffer = playoutByCall.get(callId);
  if (buffer === undefined) {
    buffer = new SoundBuffer(playoutContext, playoutRate, PLAYOUT_FRAMES_COUNT, PLAYOUT_PREFETCH_COUNT, false);
    const made = buffer;
    buffer.onIdle = () => forgetEndedPlayout(callId, made);
    playoutByCall.set(callId, buffer);
  }
  return buffer;
}

// A call's buffer lives until its call has left the call map and its last chunk has ended.
function forgetEndedPlayout(callId, buffer) {
  if (playoutByCall.get(callId) !== buffer) return;
  if (Object.prototype.hasOwnProperty.call(calls, callId)) return;
  if (buffer.chunks.length === 0) playoutByCall.delete(callId);
}

// The call has ended (floor control): the up to three frames its buffer still holds back
// would otherwise never play, and a short transmission would lose its end.
function endCallPlayout(callId) {
  const key = String(callId);
  const buffer = playoutByCall.get(key);
  if (buffer === undefined) return;
  buffer.playHeld();
  forgetEndedPlayout(key, buffer);
}

// The connection is gone and its calls with it. What a call's buffer has started plays to its
// end, and the buffer is then forgotten; what it still holds back never plays, as at a login.
function dropCallPlayouts() {
  for (const [callId, buffer] of playoutByCall) {
    if (!buffer.isPlaying) playoutByCall.delete(callId);
  }
}

// A prefetch and jitter queue of one-shot players. While idle it holds back `prefetchCount`
// frames; the next frame starts them all back to back from the present moment. While playing,
// every frame is scheduled to start where the previous one ends, and a frame that finds more
// than `framesCount` chunks in the list is dropped (at most 11 frames, 220 ms at 20 ms, wait).
class SoundBuffer {
  constructor(ctx, sampleRate, framesCount, prefetchCount, debug) {
    this.ctx = ctx;
    this.sampleRate = sampleRate;
    this.framesCount = framesCount;
    this.prefetchCount = prefetchCount;
    this.debug = debug;
    this.chunks = []; // players made and not yet ended, in the order made
    this.isPlaying = false;
    this.startTime = 0; // audio clock seconds at which the current run began
    this.lastChunkOffset = 0; // seconds from startTime to the end of the last chunk started
    this.onIdle = null; // called when the last chunk of a run has ended
  }

  addChunk(data) {
    if (this.isPlaying && this.chunks.length > this.framesCount) {
      this.log("chunk discarded");
      return;
    }
    if (this.isPlaying) {
      const player = this.createChunk(data);
      this.startAtOffset(player);
      this.chunks.push(player);
      this.log("chunk accepted");
      return;
    }
    if (this.chunks.length < this.prefetchCount) {
      this.chunks.push(this.createChunk(data));
      this.log("chunk queued");
      return;
    }
    this.chunks.push(this.createChunk(data));
    this.startRun();
    this.log("queued chunks scheduled");
  }

  // Starts at once whatever is held back (used when the call has ended).
  playHeld() {
    if (this.isPlaying || this.chunks.length === 0) return;
    this.startRun();
    this.log("queued chunks scheduled");
  }

  startRun() {
    this.isPlaying = true;
    this.startTime = this.ctx.currentTime;
    this.lastChunkOffset = 0;
    for (const player of this.chunks) this.startAtOffset(player);
  }

  // A start time already past starts the chunk at once; later chunks still count from the
  // old startTime, so they may overlap it by the delay.
  startAtOffset(player) {
    player.start(this.startTime + this.lastChunkOffset);
    this.lastChunkOffset += player.buffer.length / this.sampleRate;
  }

  createChunk(data) {
    const audioBuffer = this.ctx.createBuffer(1, data.length, this.sampleRate);
    audioBuffer.copyToChannel(data, 0);
    const player = this.ctx.createBufferSource();
    player.buffer = audioBuffer;
    player.connect(masterGain);
    player.onended = () => this.chunkEnded(player);
    return player;
  }

  chunkEnded(player) {
    const at = this.chunks.indexOf(player);
    if (at >= 0) this.chunks.splice(at, 1);
    if (this.chunks.length > 0) return;
    this.isPlaying = false;
    this.startTime = 0;
    this.lastChunkOffset = 0;
    if (this.onIdle !== null) this.onIdle();
  }

  log(word) {
    if (this.debug) console.log(new Date().toUTCString() + " : " + word);
  }
}
