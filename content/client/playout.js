"use strict";
// Receive path: every voice frame from the server is decoded, added to its call's receive
// recording and, unless its channel is muted, played.
//
// Where the engine has an audio worklet, the frames of every call go to one playout node on
// the audio thread (made at the audio set-up of the first login, connected to the master
// gain), which keeps a queue per call and mixes the calls; its decisions are jitter.js's.
// Elsewhere each call has a playout buffer of one-shot players of its own, so that calls
// talking at the same time are heard mixed, each whole: in one shared queue their frames would
// alternate, overflow the queue and be lost. Frames that match no call share one further
// queue. Either way, a login starts afresh.
//
// Gives the other scripts: resetPlayout, process_voice_packet, endCallPlayout, releaseCallPlayout,
//   dropCallPlayouts, readPlayoutCounters, playoutWorkletWanted, playoutDebug.
// Takes from them: session.js bufferSamplesCount; channels.js channels; floor.js calls; capture.js
//   sampleRate, masterGain, addWorkletModule; replay.js activeRecordings, newRecordingFrame;
//   jitter.js jitterScript.

const PLAYOUT_FRAMES_COUNT = 10;
const PLAYOUT_PREFETCH_COUNT = 3;
const RECEIVED_HEADER_BYTES = 12;
const PLAYOUT_PROCESSOR_NAME = "corvane-playout";
const PLAYOUT_UNMATCHED_KEY = ""; // the queue of frames that match no call (no CallID is empty)
const PLAYOUT_DEBUG_EVERY_MS = 5000;
const PLAYOUT_POST_SPACING_MS = 4;
// Frames waiting for the worklet module to load, at most (a few seconds of a few calls).
const PLAYOUT_PENDING_MAX_FRAMES = 500;

// Set to true (from the developer tools) to log the playout's decisions and counters.
let playoutDebug = false;
let playoutContext = null;
let playoutRate = 0;
let playoutByCall = new Map(); // CallID -> SoundBuffer (players only)
let unmatchedPlayout = null; // frames that match no call; null until the first login

// "worklet" while this login's frames go to the playout node, "loading" while its module
// loads (frames wait in the batch), "players" where the engine has no worklet, the module or
// node failed, or the login's rate is not the audio context's (the players resample, the
// worklet does not).
let playoutMode = "players";
let playoutNode = null;
let playoutNodeFrameSamples = 0;
let playoutWorkletLoading = null;
let playoutLogin = 0; // counts logins, so that a module loaded late serves only the latest
// The frames of one message batch, posted together once the batch has been handled.
let playoutBatchKeys = [];
let playoutBatchStreams = []; // per frame: the channel or radio its call is on (see playoutStreamKey)
let playoutBatchSequences = [];
let playoutBatchSamples = new Float32Array(0);
let playoutBatchCount = 0;
let playoutBatchQueued = false;
let playoutBatchTimer = null; // the spaced post's timeout, cleared when a post goes earlier
let playoutLastPostAt = -Infinity; // performance.now() of the last batch posted
let playoutCounterRequests = new Map(); // request id -> resolve
let playoutCounterSerial = 0;
let playoutDebugTimer = null;
// What the players have played and dropped since the page loaded, forgotten buffers included.
const playoutPlayerTotals = { framesPlayed: 0, framesDroppedOverflow: 0 };

// Runs on the audio thread: jitter.js's functions, then the processor that feeds them. Frames
// and ends arrive as messages; every render quantum is the mix of the calls.
const PLAYOUT_PROCESSOR_SOURCE = `
class CorvanePlayout extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.mixer = new JitterMixer(options.processorOptions.frameSamples, sampleRate);
    this.running = true;
    this.port.onmessage = (event) => this.receive(event.data);
  }
  receive(m) {
    if (m.kind === "frames") this.mixer.receiveFrames(m.keys, m.sequences, m.samples, currentFrame, m.streams);
    else if (m.kind === "end") this.mixer.end(m.key);
    else if (m.kind === "reset") this.mixer.reset();
    else if (m.kind === "drop") this.mixer.drop();
    else if (m.kind === "counters") this.port.postMessage({ kind: "counters", id: m.id, counters: this.mixer.snapshot() });
    else if (m.kind === "stop") this.running = false;
  }
  process(inputs, outputs) {
    const out = outputs[0][0];
    this.mixer.render(out, out.length, currentFrame);
    return this.running;
  }
}
registerProcessor("${PLAYOUT_PROCESSOR_NAME}", CorvanePlayout);
`;

// Whether the worklet playout is tried (a benchmark replaces this to measure the players).
function playoutWorkletWanted(context) {
  return typeof AudioWorkletNode === "function" && Boolean(context && context.audioWorklet);
}

// Called by the audio set-up at every login: everything held is dropped. Buffers dropped here
// keep playing what they have started; what they still hold back never plays.
function resetPlayout(context, rate) {
  const login = ++playoutLogin;
  playoutContext = context;
  playoutRate = rate;
  playoutByCall = new Map();
  unmatchedPlayout = new SoundBuffer(context, rate, PLAYOUT_FRAMES_COUNT, PLAYOUT_PREFETCH_COUNT, playoutDebug);
  playoutBatchCount = 0;
  playoutBatchKeys.length = 0;
  playoutBatchStreams.length = 0;
  playoutBatchSequences.length = 0;
  if (playoutNode !== null) playoutNode.port.postMessage({ kind: "reset" });
  startPlayoutDebugLog();
  playoutMode = "players";
  if (!playoutWorkletWanted(context) || rate !== context.sampleRate || !(bufferSamplesCount >= 1)) return;
  playoutMode = "loading";
  loadPlayoutWorklet(context).then((loaded) => {
    if (login !== playoutLogin) return;
    if (!loaded || !placePlayoutNode()) {
      playoutMode = "players";
      playoutBatchCount = 0;
      playoutBatchKeys.length = 0;
      playoutBatchStreams.length = 0;
      playoutBatchSequences.length = 0;
    }
  });
}

function loadPlayoutWorklet(context) {
  if (playoutWorkletLoading === null) {
    playoutWorkletLoading = addWorkletModule(context, jitterScript() + "\n" + PLAYOUT_PROCESSOR_SOURCE);
  }
  return playoutWorkletLoading;
}

// The node for this login's frame size: kept while the size stays, made anew when it changes.
// False when the engine refuses the node.
function placePlayoutNode() {
  const frameSamples = bufferSamplesCount;
  if (playoutNode !== null && playoutNodeFrameSamples === frameSamples) {
    playoutMode = "worklet";
    queuePlayoutBatch();
    return true;
  }
  let node;
  try {
    node = new AudioWorkletNode(playoutContext, PLAYOUT_PROCESSOR_NAME, {
      numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
      processorOptions: { frameSamples },
    });
  } catch (error) {
    return false;
  }
  if (playoutNode !== null) {
    playoutNode.port.postMessage({ kind: "stop" });
    playoutNode.disconnect();
  }
  node.port.onmessage = receivePlayoutMessage;
  node.connect(masterGain);
  playoutNode = node;
  playoutNodeFrameSamples = frameSamples;
  playoutMode = "worklet";
  queuePlayoutBatch();
  return true;
}

function receivePlayoutMessage(event) {
  const message = event.data;
  if (!message || message.kind !== "counters") return;
  const resolve = playoutCounterRequests.get(message.id);
  if (resolve === undefined) return;
  playoutCounterRequests.delete(message.id);
  resolve({ mode: "worklet", total: message.counters.total, calls: message.counters.calls });
}

function process_voice_packet(message) {
  // Before the first login there is neither a buffer nor a frame size to use.
  if (unmatchedPlayout === null) return;
  const frameSamples = bufferSamplesCount;
  if (!(frameSamples >= 1)) return;
  const bytes = voiceBase64ToBytes(message.Data);
  // No header, no frame: nothing is played or recorded for it.
  if (bytes === null || bytes.length < RECEIVED_HEADER_BYTES) return;

  // A short payload is padded with silence; extra samples are dropped.
  const frame = receivedFloatFrame(frameSamples);
  const table = receivedLevels();
  const count = Math.min(frameSamples, bytes.length - RECEIVED_HEADER_BYTES);
  for (let i = 0; i < count; i++) frame[i] = table[bytes[RECEIVED_HEADER_BYTES + i]];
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
  if (playoutMode !== "players" && frameSamples === playoutFrameSamples()) {
    // The header's sequence number (bytes 2-3) places the frame in its call's queue: without
    // it a lost frame cannot be told from a late one, nor concealed in its place.
    addToPlayoutBatch(callId === null ? PLAYOUT_UNMATCHED_KEY : callId, playoutStreamKey(callId), (bytes[2] << 8) | bytes[3], frame);
    return;
  }
  playoutBufferFor(callId).addChunk(frame); // copied into the chunk's audio buffer
}

// What the worklet keeps what it learned of a link's lateness under: the channel of a group call,
// the radio of a private one. Every press is a new call, but the next press on a channel comes
// over the same links, so it starts at the delay the last one settled on.
function playoutStreamKey(callId) {
  const call = callId === null ? undefined : calls[callId];
  if (!call) return PLAYOUT_UNMATCHED_KEY;
  if (call.type === "private") return `radio:${call.peerId}`;
  return `channel:${call.channelId}`;
}

// Frames of one message batch go to the worklet in one message, its samples transferred.
function addToPlayoutBatch(key, stream, sequence, frame) {
  const n = frame.length;
  if (playoutBatchCount >= PLAYOUT_PENDING_MAX_FRAMES) return; // the module never loaded
  if (playoutBatchSamples.length < (playoutBatchCount + 1) * n) {
    const grown = new Float32Array(Math.max(8, 2 * (playoutBatchCount + 1)) * n);
    grown.set(playoutBatchSamples.subarray(0, playoutBatchCount * n));
    playoutBatchSamples = grown;
  }
  playoutBatchSamples.set(frame, playoutBatchCount * n);
  playoutBatchKeys.push(key);
  playoutBatchStreams.push(stream);
  playoutBatchSequences.push(sequence);
  playoutBatchCount++;
  queuePlayoutBatch();
}

// The frame size the worklet serves: this login's, fixed at its audio set-up.
function playoutFrameSamples() {
  return playoutMode === "worklet" ? playoutNodeFrameSamples : bufferSamplesCount;
}

// A post costs the page's thread more than the rest of a frame's handling (about 7 us in
// Chromium), so frames that come close together share one: a batch goes at the end of its
// message's handling, or, within PLAYOUT_POST_SPACING_MS of the previous post, that long after
// it. Many calls at once then cost one post per few milliseconds, a single call none extra.
function queuePlayoutBatch() {
  if (playoutBatchQueued || playoutMode !== "worklet" || playoutBatchCount === 0) return;
  playoutBatchQueued = true;
  const wait = playoutLastPostAt + PLAYOUT_POST_SPACING_MS - performance.now();
  if (wait <= 0) queueMicrotask(postPlayoutBatch);
  else playoutBatchTimer = setTimeout(postPlayoutBatch, wait);
}

function postPlayoutBatch() {
  playoutBatchQueued = false;
  if (playoutBatchTimer !== null) {
    // A post before the timer (a call's end, a lost connection) takes its frames: left
    // pending, every such post would leave one more timer behind and defeat the spacing.
    clearTimeout(playoutBatchTimer);
    playoutBatchTimer = null;
  }
  if (playoutMode !== "worklet" || playoutBatchCount === 0) return;
  playoutLastPostAt = performance.now();
  const samples = playoutBatchSamples.slice(0, playoutBatchCount * playoutNodeFrameSamples);
  playoutNode.port.postMessage({ kind: "frames", keys: playoutBatchKeys, streams: playoutBatchStreams,
    sequences: playoutBatchSequences, samples }, [samples.buffer]);
  playoutBatchKeys = [];
  playoutBatchStreams = [];
  playoutBatchSequences = [];
  playoutBatchCount = 0;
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

// Each A-law code's sample as the frame holds it (the codec's value / 32767), made once: a
// table read per sample instead of a decoded copy of every frame.
let receivedLevelTable = null;
function receivedLevels() {
  if (receivedLevelTable === null) {
    receivedLevelTable = new Float32Array(256);
    for (let code = 0; code < 256; code++) receivedLevelTable[code] = alawmulaw.alaw.decodeSample(code) / 32767;
  }
  return receivedLevelTable;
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
  if (playoutMode === "worklet") endWorkletCall(key);
  const buffer = playoutByCall.get(key);
  if (buffer === undefined) return;
  buffer.playHeld();
  forgetEndedPlayout(key, buffer);
}

// The talker has released: in the worklet the talkspurt ends as a call does (what it holds
// plays), so that the next talkspurt, whose sequence runs on from a later moment or belongs to
// another talker, starts a queue of its own instead of seeming late.
function releaseCallPlayout(callId) {
  if (playoutMode === "worklet") endWorkletCall(String(callId));
}

function endWorkletCall(key) {
  postPlayoutBatch(); // its last frames go first
  playoutNode.port.postMessage({ kind: "end", key });
}

// The counters of the playout, per call and in total (see jitter.js for their meaning).
function readPlayoutCounters() {
  if (playoutMode === "worklet") {
    const id = ++playoutCounterSerial;
    return new Promise((resolve) => {
      playoutCounterRequests.set(id, resolve);
      playoutNode.port.postMessage({ kind: "counters", id });
    });
  }
  const names = ["framesPlayed", "framesConcealed", "concealmentEvents", "framesDroppedOverflow",
    "framesDroppedLate", "samplesRemoved", "samplesInserted", "samplesConcealed", "targetDelayMs", "queueDelayMs"];
  const total = Object.fromEntries(names.map((name) => [name, 0]));
  const callCounters = {};
  for (const [callId, buffer] of playoutByCall) {
    callCounters[callId] = Object.fromEntries(names.map((name) => [name, 0]));
    callCounters[callId].framesPlayed = buffer.framesPlayed;
    callCounters[callId].framesDroppedOverflow = buffer.framesDropped;
  }
  total.framesPlayed = playoutPlayerTotals.framesPlayed;
  total.framesDroppedOverflow = playoutPlayerTotals.framesDroppedOverflow;
  return Promise.resolve({ mode: "players", total, calls: callCounters });
}

function startPlayoutDebugLog() {
  if (playoutDebugTimer !== null || !playoutDebug) return;
  playoutDebugTimer = setInterval(() => {
    if (!playoutDebug) return;
    readPlayoutCounters().then((counters) => console.log(new Date().toUTCString() + " : playout " + JSON.stringify(counters)));
  }, PLAYOUT_DEBUG_EVERY_MS);
}

// The connection is gone and its calls with it. What a call's buffer has started plays to its
// end, and the buffer is then forgotten; what it still holds back never plays, as at a login.
function dropCallPlayouts() {
  if (playoutMode === "worklet") {
    postPlayoutBatch();
    playoutNode.port.postMessage({ kind: "drop" });
  }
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
    this.framesPlayed = 0;
    this.framesDropped = 0;
  }

  addChunk(data) {
    if (this.isPlaying && this.chunks.length > this.framesCount) {
      this.log("chunk discarded");
      this.framesDropped++;
      playoutPlayerTotals.framesDroppedOverflow++;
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

  // A start time already past (the page's thread was held up) re-bases the run's timetable on
  // the present moment: the chunk starts now and later chunks follow it. Keeping the old
  // timetable would start the late chunk at once and the next ones on top of it.
  startAtOffset(player) {
    const now = this.ctx.currentTime;
    if (this.startTime + this.lastChunkOffset < now) this.startTime = now - this.lastChunkOffset;
    player.start(this.startTime + this.lastChunkOffset);
    this.lastChunkOffset += player.buffer.length / this.sampleRate;
    this.framesPlayed++;
    playoutPlayerTotals.framesPlayed++;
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
