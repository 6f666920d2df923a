"use strict";
// Replay log of the last transmissions. (Being written.)
const REPLAY_MAX = 10;
let replayLog = [];
let activeRecordings = {};
function startRxRecording(callId, call, talkerName) {}
function finalizeRecording(callId) {}
function pushReplayEntry(rec) {}
function renderReplayList() {}
function dropActiveRecordings() { activeRecordings = {}; }
