"use strict";
// Local transmit control: the dispatcher's own channel key-ups and 1:1 calls, one at a time,
// and the desk-mic input (shell events inside the shell, F3 keys on a plain page).
// Whether the console actually holds the floor is the server's decision (floor.js turns
// "keying" into "tx"); this file only asks, connects the microphone and records.
//
// Gives the other scripts: localTxChannelId, localTxPrivateId, localTxRecording, insideShell,
//   ownRecord, startChannelPTT, stopChannelPTT, startPrivatePTT, stopPrivatePTT,
//   markPrivateAnswered, endLocalTxOnLoss, setupF3Handler.
// Takes from them: session.js wsConnected, isWsOpen, sendMessage, showBanner; channels.js channels,
//   updateChannelBox; members.js members, updateMemberBox; settings.js settings; capture.js
//   startRecording, stopRecording, recordingActive; replay.js pushReplayEntry.

let localTxChannelId = null;
let localTxPrivateId = null;
let privateEstablished = false;
let privateWatchdog = null;
const PRIVATE_TIMEOUT_MS = 3000;
let localTxRecording = null;

const PTT_PRIVATE_START = 0;
const PTT_PRIVATE_STOP = 1;
const PTT_CHANNEL_START = 2;
const PTT_CHANNEL_STOP = 3;

const DESKMIC_BANNER_MS = 4000;
const NO_ANSWER_BANNER_MS = 5000;
const UPDATE_FAILED_BANNER_MS = 6000;

// The shell's lasting word on the desk microphone's key (F3 reaches the console only in some
// windows, or the desktop bound another key); empty when there is nothing to say.
let deskMicNotice = "";

function anyLocalTx() { return localTxChannelId !== null || localTxPrivateId !== null; }

// The shell injects its script bridge before any page script runs; a plain browser has none.
function insideShell() {
  return typeof window.__CORVANE__ === "object" && window.__CORVANE__ !== null;
}

// Ids come from the server and may be any text ("constructor", "__proto__"), so the tables
// are only ever read through their own keys.
function ownRecord(table, id) {
  return Object.prototype.hasOwnProperty.call(table, id) ? table[id] : null;
}

// Refusals are silent: a press that does not fit the moment simply does nothing.
function mayStartTransmission() {
  return wsConnected && isWsOpen() && !anyLocalTx();
}

function sendPttRequest(destination, type) {
  sendMessage({ MessageID: "PTT_REQUEST", Destination: destination, Type: type });
}

function newOwnRecording(channelName) {
  return {
    channelName,
    talker: (sessionStorage.getItem("login") || "") + " (you)",
    startedAt: Date.now(),
    chunks: [],
  };
}

function fileOwnRecording() {
  const recording = localTxRecording;
  localTxRecording = null;
  if (recording) pushReplayEntry(recording);
}

function startChannelPTT(channelId) {
  if (!mayStartTransmission()) return;
  const channel = ownRecord(channels, channelId);
  if (!channel || channel.isDispatch) return;

  localTxChannelId = channelId;
  channel.state = "keying";
  updateChannelBox(channelId);
  sendPttRequest(channelId, PTT_CHANNEL_START);
  startRecording();
  localTxRecording = newOwnRecording(channel.name);
}

function stopChannelPTT() {
  if (localTxChannelId === null) return;
  const channelId = localTxChannelId;
  localTxChannelId = null;

  // Without a connection there is nobody to tell; the local end still happens.
  if (isWsOpen()) sendPttRequest(channelId, PTT_CHANNEL_STOP);
  stopRecording();
  fileOwnRecording();

  // A box the server already shows as "tx" waits for the server's release or end.
  const channel = ownRecord(channels, channelId);
  if (channel && channel.state === "keying") {
    channel.state = "idle";
    updateChannelBox(channelId);
  }
}

function startPrivatePTT(deviceId) {
  if (!mayStartTransmission()) return;
  const radio = ownRecord(members, deviceId);
  if (!radio) return;

  localTxPrivateId = deviceId;
  privateEstablished = false;
  radio.state = "keying";
  updateMemberBox(deviceId);
  sendPttRequest(deviceId, PTT_PRIVATE_START);
  startRecording();
  localTxRecording = newOwnRecording("1:1 — " + radio.name);

  cancelPrivateWatchdog();
  const calledName = radio.name;
  privateWatchdog = setTimeout(() => {
    privateWatchdog = null;
    if (privateEstablished || localTxPrivateId !== deviceId) return;
    const current = ownRecord(members, deviceId);
    const name = current ? current.name : calledName;
    stopPrivatePTT();
    showBanner("No 1:1 response from " + name + " — returning to normal group communication.",
      NO_ANSWER_BANNER_MS);
  }, PRIVATE_TIMEOUT_MS);
}

function stopPrivatePTT() {
  if (localTxPrivateId === null) return;
  const deviceId = localTxPrivateId;
  localTxPrivateId = null;
  cancelPrivateWatchdog();

  if (isWsOpen()) sendPttRequest(deviceId, PTT_PRIVATE_STOP);
  stopRecording();
  fileOwnRecording();

  // Unlike a channel, a radio's box goes back to "Online" at once, also from "tx".
  const radio = ownRecord(members, deviceId);
  if (radio && (radio.state === "keying" || radio.state === "tx")) {
    radio.state = "idle";
    updateMemberBox(deviceId);
  }
}

// Called by floor.js when the radio answers the 1:1 call the console is keying.
function markPrivateAnswered() {
  privateEstablished = true;
  cancelPrivateWatchdog();
}

// Called when the radio answers and whenever a 1:1 call ends.
function cancelPrivateWatchdog() {
  if (privateWatchdog !== null) clearTimeout(privateWatchdog);
  privateWatchdog = null;
}

// The connection is gone: end the transmission here without a word to the server, and drop
// its recording like the receive recordings that the loss cut short.
function endLocalTxOnLoss() {
  localTxChannelId = null;
  localTxPrivateId = null;
  privateEstablished = false;
  cancelPrivateWatchdog();
  if (recordingActive) stopRecording();
  localTxRecording = null;
}

function deskMicDown() {
  const channel = settings.defaultChannelId ? ownRecord(channels, settings.defaultChannelId) : null;
  if (!channel) {
    showBanner("No channel is paired to the desk mic. Open Settings or use 'Pair to DeskMic' on a channel.",
      DESKMIC_BANNER_MS);
    return;
  }
  if (channel.isDispatch) {
    showBanner("The paired channel is a Dispatch channel (listen-only). Pair a different channel.",
      DESKMIC_BANNER_MS);
    return;
  }
  startChannelPTT(settings.defaultChannelId);
}

// Ends the channel transmission however it was started; a 1:1 call is left alone.
function deskMicUp() {
  stopChannelPTT();
}

function setupF3Handler() {
  if (insideShell()) listenToShellEvents(window.__CORVANE__.event);
  else listenToF3Keys();
}

// Inside the shell the hotkey is system-wide, so a transmission deliberately outlives the
// focus: no key or focus handlers here.
function listenToShellEvents(bridgeEvents) {
  const listeners = {
    "deskmic-down": () => deskMicDown(),
    "deskmic-up": () => deskMicUp(),
    "update-installing": (version) => showBanner(
      "Downloading update v" + String(version ?? "") + " — the app will restart automatically.", 0),
    "update-failed": () => showBanner("Update download failed — will retry within the hour.",
      UPDATE_FAILED_BANNER_MS),
    "deskmic-notice": (text) => showDeskMicNotice(text),
    "runtime-service-restarted": (service) => retakeRuntimeService(service),
  };
  for (const [name, handler] of Object.entries(listeners)) {
    // A listener that cannot be registered leaves nothing to retry on the page.
    Promise.resolve(bridgeEvents.listen(name, handler)).catch(() => {});
  }
}

// A lasting banner: it stays until a newer banner replaces it and comes back after sign-in.
function showDeskMicNotice(text) {
  const previous = deskMicNotice;
  deskMicNotice = typeof text === "string" ? text : "";
  if (deskMicNotice) showBanner(deskMicNotice, 0);
  else if (previous && document.getElementById("StatusBanner").textContent === previous) hideBanner();
}

function listenToF3Keys() {
  window.addEventListener("keydown", (event) => {
    if (event.key !== "F3") return;
    event.preventDefault();
    // The desk mic's bar auto-repeats while held; only the first press keys up.
    if (event.repeat) return;
    deskMicDown();
  });
  window.addEventListener("keyup", (event) => {
    if (event.key !== "F3") return;
    event.preventDefault();
    deskMicUp();
  });
  // A plain page no longer sees the key-up once another window has the focus.
  window.addEventListener("blur", () => {
    stopChannelPTT();
    stopPrivatePTT();
  });
}
