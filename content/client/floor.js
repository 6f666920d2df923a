"use strict";
// Floor control: the call map, keyed by "CallID", and the turning of every "PTT_CONTROL" into
// the state of the channel box or radio box it concerns. Incoming private calls are accepted
// at once. The receive path walks `calls` in its key order (that of a page-script object:
// array-index keys first, ascending, then the others in order of first entry).
//
// Gives the other scripts: calls, ProcessPTTControl, clearCallMap.
// Takes from them: grid.js newIdTable; session.js getDeviceID, sendMessage; channels.js channels,
//   updateChannelBox; members.js members, updateMemberBox; transmit.js localTxPrivateId,
//   markPrivateAnswered, localTxChannelId; playout.js endCallPlayout, releaseCallPlayout, dropCallPlayouts; replay.js
//   startRxRecording, finalizeRecording.
let calls = newIdTable();

const CONTROL_PRIVATE_BEGIN = 0;
const CONTROL_PRIVATE_PRESSED = 1;
const CONTROL_PRIVATE_RELEASED = 2;
const CONTROL_PRIVATE_END = 3;
const CONTROL_GROUP_PRESSED = 5;
const CONTROL_GROUP_RELEASED = 6;
const CONTROL_GROUP_END = 7;
const CONTROL_PRIVATE_ENTER = 9;
const CONTROL_GROUP_ENTER = 10;

// Members read from a control message: text, or null when absent or of another kind.
function controlText(value) { return typeof value === "string" ? value : null; }

function isOwnDevice(deviceId) { return deviceId !== null && deviceId === getDeviceID(); }

function newCallRecord(type, channelId, peerId) {
  return { channelId, peerId, type, talking: false, talkerId: "", talkerName: "", isTx: false };
}

function ProcessPTTControl(message) {
  if (message === null || typeof message !== "object") return;
  const control = message.Control;
  if (control === CONTROL_PRIVATE_BEGIN) {
    acceptPrivateCall(controlText(message.SourceID));
    return;
  }
  const callId = controlText(message.CallID);
  if (callId === null) return; // every other event belongs to a call
  const sourceId = controlText(message.SourceID);
  const targetId = controlText(message.TargetID);
  switch (control) {
    case CONTROL_GROUP_ENTER:
      calls[callId] = newCallRecord("group", targetId, null);
      break;
    case CONTROL_PRIVATE_ENTER:
      enterPrivateCall(callId, sourceId, targetId);
      break;
    case CONTROL_PRIVATE_PRESSED:
    case CONTROL_GROUP_PRESSED:
      pressFloor(callId, control, sourceId, targetId, controlText(message.SourceName) || "");
      break;
    case CONTROL_PRIVATE_RELEASED:
    case CONTROL_GROUP_RELEASED:
      releaseFloor(callId);
      break;
    case CONTROL_PRIVATE_END:
    case CONTROL_GROUP_END:
      endCall(callId);
      break;
    default:
      break; // 4, 8 and anything else: not ours to act on
  }
}

function acceptPrivateCall(sourceId) {
  if (sourceId === null) return; // nobody to answer
  sendMessage({ MessageID: "PTT_RESPONSE", Destination: sourceId, Response: 0, Type: 0 });
}

function enterPrivateCall(callId, sourceId, targetId) {
  const peerId = isOwnDevice(sourceId) ? targetId : sourceId;
  calls[callId] = newCallRecord("private", null, peerId);
  if (localTxPrivateId !== null && peerId === localTxPrivateId) markPrivateAnswered();
}

function pressFloor(callId, control, sourceId, targetId, sourceName) {
  let call = calls[callId];
  if (!call) {
    call = control === CONTROL_GROUP_PRESSED
      ? newCallRecord("group", targetId, null)
      : newCallRecord("private", null, null);
    calls[callId] = call;
  }
  const isTx = isOwnDevice(sourceId);
  call.talking = true;
  call.talkerId = sourceId === null ? "" : sourceId;
  call.talkerName = sourceName;
  call.isTx = isTx;
  if (call.type === "private" && call.peerId === null) call.peerId = isTx ? targetId : sourceId;

  if (call.type === "group") {
    const channel = call.channelId === null ? undefined : channels[call.channelId];
    if (channel) {
      channel.state = isTx ? "tx" : "rx";
      channel.talker = isTx ? "" : sourceName || "Unknown";
      updateChannelBox(call.channelId);
    }
  } else {
    const member = call.peerId === null ? undefined : members[call.peerId];
    if (member) {
      member.state = isTx ? "tx" : "rx";
      member.talker = isTx ? "" : sourceName || member.name;
      updateMemberBox(call.peerId);
      if (isTx && call.peerId === localTxPrivateId) markPrivateAnswered();
    }
  }
  if (!isTx) startRxRecording(callId, call, sourceName);
}

function releaseFloor(callId) {
  const call = calls[callId];
  if (!call) return;
  call.talking = false;
  finalizeRecording(callId);
  releaseCallPlayout(callId);
  settleBoxes(call, true);
}

function endCall(callId) {
  const call = calls[callId];
  if (!call) return;
  finalizeRecording(callId);
  settleBoxes(call, false);
  delete calls[callId];
  endCallPlayout(callId);
}

// After a release the box goes back to "keying" while the console still holds it; after an end
// it is idle whatever the console holds.
function settleBoxes(call, afterRelease) {
  if (call.type === "group") {
    const channel = call.channelId === null ? undefined : channels[call.channelId];
    if (!channel) return;
    channel.state = afterRelease && localTxChannelId === call.channelId ? "keying" : "idle";
    channel.talker = "";
    updateChannelBox(call.channelId);
  } else {
    const member = call.peerId === null ? undefined : members[call.peerId];
    if (!member) return;
    member.state = afterRelease && localTxPrivateId === call.peerId ? "keying" : "idle";
    member.talker = "";
    updateMemberBox(call.peerId);
  }
}

// Connection teardown: every call is gone with the connection, and its playout buffer with it.
function clearCallMap() {
  calls = newIdTable();
  dropCallPlayouts();
}
