"use strict";
// Replay log: the last transmissions heard or sent, kept in memory as float frames and listed
// in "ReplayList" with a button that plays each one again.
//
// Gives the other scripts: activeRecordings, startRxRecording, newRecordingFrame,
//   finalizeRecording, dropActiveRecordings, pushReplayEntry, renderReplayList.
// Takes from them: session.js SESSION_MAX_SAMPLE_RATE; channels.js channels; capture.js sampleRate,
//   audioContext, masterGain.

const REPLAY_MAX = 10;
const REPLAY_MIN_SECONDS = 0.2; // shorter blips are not worth a line
let replayLog = []; // newest first
let activeRecordings = new Map(); // CallID -> receive recording in progress
let replaySource = null; // the player of the replay that is playing

function startRxRecording(callId, call, talkerName) {
  const channelId = call ? call.channelId : null;
  const label = channelId !== null && channelId !== undefined
    && Object.prototype.hasOwnProperty.call(channels, channelId)
    ? channels[channelId].name : "1:1";
  // A second press without a release between replaces the first part, unfiled.
  activeRecordings.set(String(callId), {
    channelName: label,
    talker: talkerName ? String(talkerName) : "Unknown",
    startedAt: Date.now(),
    chunks: [],
  });
}

// A new float frame for a recording. The frames of one recording are carved from 64 KiB
// backing buffers of that recording alone: a fresh typed array per frame costs Chromium about
// as much as the rest of the receive path, and a buffer shared between recordings would keep
// the memory of a dropped one alive for as long as a filed one lives.
const RECORDING_BUFFER_BYTES = 64 * 1024;
const recordingBuffers = new WeakMap(); // recording -> { buffer, offset }

function newRecordingFrame(recording, samples) {
  let held = recordingSamples.get(recording) || 0;
  if (held > 0 && held + samples > recordingLimitSamples()) {
    fileRecordingPart(recording);
    held = 0;
  }
  recordingSamples.set(recording, held + samples);
  const bytes = samples * Float32Array.BYTES_PER_ELEMENT;
  if (bytes > RECORDING_BUFFER_BYTES / 4) return new Float32Array(samples);
  let space = recordingBuffers.get(recording);
  if (space === undefined || space.offset + bytes > RECORDING_BUFFER_BYTES) {
    space = { buffer: new ArrayBuffer(RECORDING_BUFFER_BYTES), offset: 0 };
    recordingBuffers.set(recording, space);
  }
  const frame = new Float32Array(space.buffer, space.offset, samples);
  space.offset += bytes;
  return frame;
}

// A call whose end never comes (a radio with a stuck key, a lost end message) must not hold
// memory without limit. A recording that reaches two minutes, longer than the time-out timers
// of common radios, is filed as it stands and goes on in a new part from that moment: nothing
// is lost, and the log keeps the latest parts like any other transmissions.
const RECORDING_MAX_SECONDS = 120;
const recordingSamples = new WeakMap(); // recording -> samples in its chunks

function recordingLimitSamples() {
  return RECORDING_MAX_SECONDS * (sampleRate > 0 ? sampleRate : SESSION_MAX_SAMPLE_RATE);
}

function fileRecordingPart(recording) {
  pushReplayEntry({ channelName: recording.channelName, talker: recording.talker,
    startedAt: recording.startedAt, chunks: recording.chunks });
  recording.chunks = [];
  recording.startedAt = Date.now();
  recordingSamples.delete(recording);
  recordingBuffers.delete(recording);
}

function finalizeRecording(callId) {
  const key = String(callId);
  const recording = activeRecordings.get(key);
  if (recording === undefined) return;
  activeRecordings.delete(key);
  pushReplayEntry(recording);
}

// The connection is gone: recordings in progress are incomplete and are not filed.
function dropActiveRecordings() {
  activeRecordings.clear();
}

function pushReplayEntry(rec) {
  if (!rec || !Array.isArray(rec.chunks) || rec.chunks.length === 0) return;
  if (!(sampleRate > 0)) return;
  const duration = replaySampleCount(rec.chunks) / sampleRate;
  if (duration < REPLAY_MIN_SECONDS) return;
  replayLog.unshift({
    channelName: rec.channelName,
    talker: rec.talker,
    startedAt: rec.startedAt,
    duration,
    chunks: rec.chunks, // taken over, not copied
  });
  if (replayLog.length > REPLAY_MAX) replayLog.length = REPLAY_MAX;
  renderReplayList();
}

function replaySampleCount(chunks) {
  let total = 0;
  for (const chunk of chunks) total += chunk.length;
  return total;
}

function renderReplayList() {
  const list = document.getElementById("ReplayList");
  list.replaceChildren();
  if (replayLog.length === 0) {
    list.appendChild(makeReplayElement("li", "replay-empty", "No transmissions yet."));
    return;
  }
  for (const entry of replayLog) {
    const item = makeReplayElement("li", "replay-item");
    const info = makeReplayElement("div", "replay-info");
    info.appendChild(makeReplayElement("div", "replay-line1", entry.channelName + " — " + entry.talker));
    info.appendChild(makeReplayElement("div", "replay-line2",
      formatReplayTime(entry.startedAt) + " · " + formatReplayDuration(entry.duration) + "s"));
    const button = makeReplayElement("button", "replay-play", "Play");
    button.type = "button";
    button.addEventListener("click", () => playReplay(entry, button));
    item.append(info, button);
    list.appendChild(item);
  }
}

function makeReplayElement(tag, className, text) {
  const element = document.createElement(tag);
  element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

function formatReplayTime(startedAt) {
  return new Date(startedAt).toLocaleTimeString(undefined,
    { hour: "numeric", minute: "2-digit", second: "2-digit" });
}

// One decimal, a half rounding up. Durations are sample counts over the rate, so 11600 / 8000
// is stored as 1.4499999999999999556 and a plain Math.round(d * 10) would show 1.4; rounding
// away the last binary digits first gives the decimal value that was meant.
function formatReplayDuration(seconds) {
  const tenths = Math.round(Number((seconds * 10).toPrecision(12)));
  return (tenths / 10).toFixed(1);
}

function playReplay(entry, btn) {
  if (audioContext === null) return;
  if (replaySource !== null) {
    try {
      replaySource.stop();
    } catch (error) {
      // Already ended: nothing to stop.
    }
    replaySource = null;
  }

  const buffer = audioContext.createBuffer(1, replaySampleCount(entry.chunks), sampleRate);
  const samples = buffer.getChannelData(0);
  let offset = 0;
  for (const chunk of entry.chunks) {
    samples.set(chunk, offset);
    offset += chunk.length;
  }
  // Straight to the master gain: a replay is neither queued behind live audio nor muted.
  const player = audioContext.createBufferSource();
  player.buffer = buffer;
  player.connect(masterGain);

  for (const playing of Array.from(document.querySelectorAll(".replay-play.playing"))) {
    markReplayButton(playing, false);
  }
  markReplayButton(btn, true);
  player.onended = () => {
    markReplayButton(btn, false);
    if (replaySource === player) replaySource = null;
  };
  audioContext.resume().catch(() => {});
  player.start();
  replaySource = player;
}

function markReplayButton(button, playing) {
  button.classList.toggle("playing", playing);
  button.textContent = playing ? "…" : "Play";
}
