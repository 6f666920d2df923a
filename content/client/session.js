"use strict";
// Connection to the dispatch server: start-up, handshake, status chip, banner, teardown and
// reconnect. Every other page script sends through `sendMessage` and reports through
// `showBanner`.
//
// Gives the other scripts: wsConnected, bufferSamplesCount, ssrc, SESSION_VOICE_HEADER_BYTES,
//   SESSION_MAX_SAMPLE_RATE, isWsOpen, sendMessage, getDeviceID, showBanner.
// Takes from them: channels.js resetChannelBoxes, ProcessDataexGroups; members.js resetMemberBoxes,
//   ProcessDataexDevices; floor.js clearCallMap, ProcessPTTControl; transmit.js setupF3Handler,
//   endLocalTxOnLoss; settings.js setupPinButton, setupKeepAlive, openSettings, saveSettings,
//   closeSettings; capture.js resizeFrameAssembler, initAudio; playout.js process_voice_packet;
//   replay.js renderReplayList, dropActiveRecordings.

let ws = null;
let wsConnected = false;
let intentionalClose = false;
let reconnectTimer = null;
let bufferSamplesCount = 0;
let ssrc = 0;
// Where this connection's handshake stands. A login is asked for only under a configuration the
// console can use, and only the answer to a login that was asked for is taken: an unasked
// "LOGIN_RESPONSE" 0 would otherwise start the audio under whatever configuration came last.
let voiceConfigUsable = false;
let loginOutstanding = false;

const SESSION_RECONNECT_DELAY_MS = 5000;
const SESSION_VOICE_HEADER_BYTES = 12;
// One second of 48 kHz audio. A longer "frame" is no voice frame; refusing it keeps a broken
// configuration from reserving huge buffers.
const SESSION_MAX_FRAME_SAMPLES = 48000;
// The rates every audio engine must support for its buffers; outside them the engine may refuse
// to make the context or the buffers, and every received frame would be lost.
const SESSION_MIN_SAMPLE_RATE = 8000;
const SESSION_MAX_SAMPLE_RATE = 96000;
const SESSION_DEVICE_DESCRIPTION = "MANUFACTURER=BRENLO;MODEL=APIClientWEB;SERIAL=123456789;OSVERSION=5.0";
const SESSION_ZERO_STATUS_ID = "AAAAAAAAAAAAAAAAAAAAAA==";

let bannerHideTimer = null;

// ---- Start-up ---------------------------------------------------------------------------

function AppInit() {
  const login = sessionStorage.getItem("login");
  const serverAddress = sessionStorage.getItem("serveraddress");
  if (!login || !serverAddress) {
    window.location.href = "index.html";
    return;
  }
  // A fault in one set-up step must not keep the console from connecting: every step runs,
  // and the first fault is raised afterwards so that it is still seen.
  runAllThenRaise([
    () => { document.getElementById("UserBadge").textContent = login; },
    wireSettingsControls,
    () => renderReplayList(),
    () => setupF3Handler(),
    () => setupPinButton(),
    () => setupKeepAlive(),
    WebSocketRun,
  ]);
}

function wireSettingsControls() {
  const overlay = document.getElementById("SettingsOverlay");
  document.getElementById("SettingsBtn").addEventListener("click", () => openSettings());
  document.getElementById("SettingsSave").addEventListener("click", () => saveSettings());
  document.getElementById("SettingsCancel").addEventListener("click", () => closeSettings());
  // Only a click on the darkened backdrop closes; clicks inside the dialog bubble up here too.
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) closeSettings();
  });
}

function runAllThenRaise(steps) {
  let firstError = null;
  for (const step of steps) {
    try {
      step();
    } catch (error) {
      if (firstError === null) firstError = error;
    }
  }
  if (firstError !== null) throw firstError;
}

// ---- Connection -------------------------------------------------------------------------

function WebSocketRun() {
  reconnectTimer = null;
  if (typeof window.WebSocket !== "function") {
    showBanner("WebSocket is not supported by this browser.");
    return;
  }
  // Only the teardown of the previous connection starts a new one; never hold two.
  if (ws !== null) return;

  setConnStatus("connecting", "Connecting…");
  const address = sessionStorage.getItem("serveraddress");
  const socket = new WebSocket("wss://" + address);
  ws = socket;
  socket.onopen = () => {}; // the server speaks first
  socket.onmessage = (event) => { if (socket === ws) handleServerBatch(event.data); };
  socket.onerror = () => { if (socket === ws) setConnStatus("disconnected", "Error"); };
  socket.onclose = (event) => { if (socket === ws) teardownConnection(event.code); };
}

// The shell's web engine started one of its services again after it ended (WebView2's audio
// or network service). The page is not reloaded, so calls of the others go on; what it held
// through that service is taken again: the microphone, or the connection.
function retakeRuntimeService(service) {
  if (service === "audio") retakeMicrophone();
  else if (service === "network") reconnectNow();
}

// The old socket may not have noticed that its service is gone: it is let go and a new
// connection starts at once, without the usual pause before a reconnect.
function reconnectNow() {
  if (intentionalClose) return;
  const socket = ws;
  if (socket !== null) {
    teardownConnection(1006);
    try {
      socket.close();
    } catch (error) {
      // already closed
    }
  }
  clearTimeout(reconnectTimer);
  WebSocketRun();
}

function isWsOpen() { return ws !== null && ws.readyState === WebSocket.OPEN; }

// Sends one message as a batch of one. A socket that is not open could not deliver it (and
// would throw while still connecting), so nothing goes out then.
function sendMessage(message) {
  if (!isWsOpen()) return;
  ws.send(JSON.stringify([message]));
}

function teardownConnection(closeCode) {
  ws = null;
  wsConnected = false;
  voiceConfigUsable = false;
  loginOutstanding = false;
  setConnStatus("disconnected", "Disconnected");
  try {
    runAllThenRaise([
      () => clearCallMap(),
      () => dropActiveRecordings(),
      () => endLocalTxOnLoss(),
      () => resetChannelBoxes(),
      () => resetMemberBoxes(),
    ]);
  } finally {
    // The reconnect is scheduled even when a reset step failed: a console that stops
    // reconnecting is worse than one with a stale box.
    if (!intentionalClose) {
      showBanner("Connection lost (code " + closeCode + "). Reconnecting…");
      clearTimeout(reconnectTimer);
      reconnectTimer = setTimeout(WebSocketRun, SESSION_RECONNECT_DELAY_MS);
    }
  }
}

// ---- Message batches --------------------------------------------------------------------

const serverMessageHandlers = new Map([
  ["SERVER_CONFIG", handleServerConfig],
  ["CONFIG_SERVER_RESPONSE_ACK", handleConfigAccepted],
  ["CONFIG_SERVER_RESPONSE_NACK", handleConfigRefused],
  ["LOGIN_RESPONSE", handleLoginResponse],
  ["DATAEX", routeDataex],
  ["PTT_CONTROL", (message) => ProcessPTTControl(message)],
  ["VOICE_PACKET", (message) => process_voice_packet(message)],
]);

// Binary frames and text that is not a JSON array carry nothing of the protocol and are
// dropped whole. Inside a batch each element is handled to its end, replies included, before
// the next; a malformed element is skipped so that the rest of its batch still counts.
function handleServerBatch(data) {
  if (typeof data !== "string") return;
  let batch;
  try {
    batch = JSON.parse(data);
  } catch (error) {
    return;
  }
  if (!Array.isArray(batch)) return;
  for (const message of batch) {
    if (message === null || typeof message !== "object" || Array.isArray(message)) continue;
    const handler = serverMessageHandlers.get(message.MessageID);
    if (handler === undefined) continue;
    try {
      handler(message);
    } catch (error) {
      // A member missing or of the wrong kind: nothing to show, the next element goes on.
    }
  }
}

function routeDataex(message) {
  if (!Array.isArray(message.DataObjects)) return;
  if (message.DataType === 12) ProcessDataexGroups(message.DataObjects, message.Operation);
  else if (message.DataType === 10) ProcessDataexDevices(message.DataObjects, message.Operation);
}

// ---- Handshake --------------------------------------------------------------------------

function handleServerConfig(message) {
  // Every configuration starts the handshake afresh; an earlier login is no longer answered.
  voiceConfigUsable = false;
  loginOutstanding = false;
  for (const key of ["VoipPort", "AudioSampleRate", "AudioBitRate", "AudioFrameSize"]) {
    sessionStorage.setItem(key, sessionStoreText(message[key]));
  }
  const rate = readStoredWholeNumber("AudioSampleRate");
  const frameMs = readStoredWholeNumber("AudioFrameSize");
  const samples = configFrameSampleCount(rate, frameMs);
  if (samples === null) {
    // Without a whole frame the console can neither send nor play voice. It stays connected
    // and unregistered, so a corrected configuration from the server still gets through.
    showBanner("Server sent an unusable voice configuration (AudioSampleRate " +
      describeConfigMember(message.AudioSampleRate) + ", AudioFrameSize " +
      describeConfigMember(message.AudioFrameSize) + "). Voice cannot work; waiting for the server.");
    return;
  }
  voiceConfigUsable = true;
  bufferSamplesCount = samples;
  resizeFrameAssembler(samples);
  ssrc = crypto.getRandomValues(new Uint32Array(1))[0];
  sendMessage({
    MessageID: "DEVICE_CONFIG",
    Ssrc: ssrc,
    AppName: "ApiClientWEB",
    VersionName: "5.5",
    VersionCode: 1,
    AudioCodec: 1,
    VoiceOverTcp: true,
    Password: sessionStorage.getItem("password"),
    DeviceData: {
      SessionID: getBase64ID(),
      ID: getDeviceID(),
      DeviceDescription: SESSION_DEVICE_DESCRIPTION,
      Login: sessionStorage.getItem("login"),
      AvatarHash: "",
      StatusID: SESSION_ZERO_STATUS_ID,
    },
  });
}

// The session store holds text. A member that is missing or no plain value is stored empty
// rather than as "undefined" or "[object Object]".
function sessionStoreText(value) {
  if (typeof value === "string") return value;
  if (typeof value === "number" || typeof value === "boolean") return String(value);
  return "";
}

function readStoredWholeNumber(key) {
  const text = sessionStorage.getItem(key);
  return text !== null && /^[0-9]+$/.test(text) ? Number(text) : null;
}

// Samples per frame: rate / 1000 * milliseconds, e.g. 8000 Hz and 20 ms give 160. Null when
// that is no positive whole count (11025 Hz at 20 ms gives 220.5) or the rate is unusable.
function configFrameSampleCount(rate, frameMs) {
  if (rate === null || frameMs === null) return null;
  if (rate < SESSION_MIN_SAMPLE_RATE || rate > SESSION_MAX_SAMPLE_RATE) return null;
  const product = rate * frameMs;
  if (product <= 0 || product % 1000 !== 0) return null;
  const samples = product / 1000;
  return samples <= SESSION_MAX_FRAME_SAMPLES ? samples : null;
}

function describeConfigMember(value) {
  if (value === undefined) return "missing";
  if (typeof value === "string") return JSON.stringify(value);
  if (typeof value === "number" || typeof value === "boolean" || value === null) return String(value);
  return "not a number";
}

function handleConfigRefused(message) {
  const reason = typeof message.Reason === "string" || typeof message.Reason === "number"
    ? String(message.Reason) : "no reason given";
  intentionalClose = true;
  showBanner("Server rejected connection: " + reason);
}

// The server accepted the "DEVICE_CONFIG". After an unusable configuration no "DEVICE_CONFIG"
// went out, so there is nothing to log in with.
function handleConfigAccepted() {
  if (!voiceConfigUsable) return;
  loginOutstanding = true;
  sendMessage({ MessageID: "LOGIN" });
}

function handleLoginResponse(message) {
  if (!loginOutstanding) return;
  loginOutstanding = false;
  const response = message.Response;
  if (response === 0) {
    sessionStorage.setItem("UserID", sessionStoreText(message.UserID));
    document.getElementById("UserBadge").textContent = sessionStorage.getItem("login");
    wsConnected = true;
    if (deskMicNotice) showBanner(deskMicNotice, 0);
    else hideBanner();
    setConnStatus("connected", "Connected");
    initAudio();
    return;
  }
  const code = typeof response === "number" || typeof response === "string"
    ? "code " + response : "no code given";
  intentionalClose = true;
  showBanner("Login failed (" + code + "). Check your credentials.");
}

// ---- Identity ---------------------------------------------------------------------------

function getBase64ID() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return btoa(String.fromCharCode(...bytes));
}

function getDeviceID() {
  let id = localStorage.getItem("DeviceID");
  if (id === null) {
    id = getBase64ID();
    localStorage.setItem("DeviceID", id);
  }
  return id;
}

// ---- Status chip and banner -------------------------------------------------------------

function setConnStatus(state, text) {
  document.getElementById("ConnDot").className = "status-dot " + state;
  document.getElementById("ConnText").textContent = text;
}

// The newest banner wins: an earlier banner's pending hide must not take down this one.
function showBanner(text, autoHideMs) {
  const banner = document.getElementById("StatusBanner");
  clearTimeout(bannerHideTimer);
  bannerHideTimer = null;
  // Read out by screen readers: a lasting failure interrupts, a passing notice waits its turn.
  banner.setAttribute("role", autoHideMs > 0 ? "status" : "alert");
  banner.textContent = String(text);
  banner.classList.add("show");
  if (autoHideMs > 0) bannerHideTimer = setTimeout(hideBanner, autoHideMs);
}

function hideBanner() {
  clearTimeout(bannerHideTimer);
  bannerHideTimer = null;
  document.getElementById("StatusBanner").classList.remove("show");
}
