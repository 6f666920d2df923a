"use strict";
// Settings dialog, what the page keeps in the persistent store, the always-on-top pin and the
// measures that keep a dispatch position awake and audible.
//
// Gives the other scripts: settings, storeDeskMicChannel, openSettings, closeSettings,
//   saveSettings, applySpeakerSetting, setupPinButton, setupKeepAlive.
// Takes from them: session.js showBanner, wsConnected; channels.js channelOrder, channels,
//   setDefaultChannel; transmit.js ownRecord, insideShell; capture.js audioContext, acquireMic.

// Read once while the page loads; an absent or empty key means "system default" / "none".
const settings = {
  micId: localStorage.getItem("cfg_micId") || "",
  speakerId: localStorage.getItem("cfg_speakerId") || "",
  defaultChannelId: localStorage.getItem("cfg_defaultChannelId") || "",
};

// The desk-mic channel is chosen on the channel grid (channels.js) and kept here.
function storeDeskMicChannel(id) {
  settings.defaultChannelId = id;
  localStorage.setItem("cfg_defaultChannelId", id);
}

let wakeLock = null;
let wakeLockPending = false;
// Each opening of the dialog asks for the device list anew; only the newest answer may fill
// the lists, so two quick openings never leave doubled entries.
let deviceListRequest = 0;

const SPEAKER_UNSUPPORTED_HINT =
  "Speaker selection is not supported by this browser; the system default output will be used.";
const LEAVE_GUARD_TEXT = "You are connected to dispatch. Leaving will disconnect audio.";
const SPEAKER_FAILED_BANNER_MS = 4000;

function openSettings() {
  populateDeviceSelects();
  populateDefaultChannelSelect();
  const overlay = document.getElementById("SettingsOverlay");
  overlay.classList.add("show");
  // The dialog takes the focus (its first list), and gives it back to "Settings" on closing.
  if (!overlay.contains(document.activeElement)) document.getElementById("MicSelect").focus();
}

function closeSettings() {
  const overlay = document.getElementById("SettingsOverlay");
  const wasOpen = overlay.classList.contains("show");
  overlay.classList.remove("show");
  if (wasOpen) document.getElementById("SettingsBtn").focus();
}

function settingsOpen() { return document.getElementById("SettingsOverlay").classList.contains("show"); }

// While the dialog is open the keyboard stays inside it: Tab and Shift+Tab wrap around its
// controls, a focus that lands outside (a click-less route such as the shell's window switch)
// is pulled back, and Escape closes it as Cancel does.
function setupSettingsKeyboard() {
  const overlay = document.getElementById("SettingsOverlay");
  const modal = document.getElementById("SettingsModal");
  const focusables = () => Array.from(modal.querySelectorAll("select, button"))
    .filter((el) => !el.disabled);
  document.addEventListener("keydown", (event) => {
    if (!settingsOpen()) return;
    if (event.key === "Escape") {
      event.preventDefault();
      closeSettings();
      return;
    }
    if (event.key !== "Tab") return;
    const list = focusables();
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement);
    const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at < 0 || at === list.length - 1 ? 0 : at + 1);
    event.preventDefault();
    list[next].focus();
  });
  document.addEventListener("focusin", (event) => {
    if (settingsOpen() && !overlay.contains(event.target)) {
      const first = focusables()[0];
      if (first) first.focus();
    }
  });
}
setupSettingsKeyboard();

function addOption(select, value, text) {
  const option = document.createElement("option");
  option.value = value;
  option.textContent = text;
  select.appendChild(option);
}

function resetSelect(select, firstText) {
  select.replaceChildren();
  addOption(select, "", firstText);
}

// Selects the option holding `value`, or the first ("System default" / "— None —") entry when
// no option has it: a stored device or channel that is gone must not leave the list blank.
function selectValueOrFirst(select, value) {
  const options = Array.from(select.options);
  const at = options.findIndex((option) => option.value === value);
  select.selectedIndex = at >= 0 ? at : 0;
}

function audioOutputChoosable() {
  return typeof window.AudioContext === "function" &&
    typeof window.AudioContext.prototype.setSinkId === "function";
}

function populateDeviceSelects() {
  const micSelect = document.getElementById("MicSelect");
  const speakerSelect = document.getElementById("SpeakerSelect");
  resetSelect(micSelect, "System default");
  resetSelect(speakerSelect, "System default");

  const mediaDevices = navigator.mediaDevices;
  if (!mediaDevices || typeof mediaDevices.enumerateDevices !== "function") return;

  const request = ++deviceListRequest;
  let listing;
  try {
    listing = Promise.resolve(mediaDevices.enumerateDevices());
  } catch {
    return;
  }
  listing.then((devices) => {
    if (request !== deviceListRequest) return;
    fillDeviceSelects(micSelect, speakerSelect, devices);
  }, () => { /* no list: "System default" stays the only choice */ });
}

function fillDeviceSelects(micSelect, speakerSelect, devices) {
  for (const device of devices) {
    // Unlabelled devices (no permission yet) are numbered by their place in the list, the
    // "System default" entry counting, so they stay distinguishable.
    if (device.kind === "audioinput") {
      addOption(micSelect, device.deviceId, device.label || "Microphone " + micSelect.options.length);
    } else if (device.kind === "audiooutput") {
      addOption(speakerSelect, device.deviceId, device.label || "Speaker " + speakerSelect.options.length);
    }
  }
  selectValueOrFirst(micSelect, settings.micId);
  selectValueOrFirst(speakerSelect, settings.speakerId);

  const hint = document.getElementById("SpeakerHint");
  if (audioOutputChoosable()) {
    hint.textContent = "";
    speakerSelect.disabled = false;
  } else {
    hint.textContent = SPEAKER_UNSUPPORTED_HINT;
    // Still read on saving: it holds the system default then.
    speakerSelect.disabled = true;
  }
}

function populateDefaultChannelSelect() {
  const select = document.getElementById("DefaultChannelSelect");
  resetSelect(select, "— None —");
  for (const id of channelOrder) {
    const channel = ownRecord(channels, id);
    // A listen-only channel can never be the desk mic's transmit target.
    if (!channel || channel.isDispatch) continue;
    addOption(select, id, channel.name);
  }
  selectValueOrFirst(select, settings.defaultChannelId);
}

function saveSettings() {
  const micId = document.getElementById("MicSelect").value;
  const speakerId = document.getElementById("SpeakerSelect").value;
  const channelId = document.getElementById("DefaultChannelSelect").value;
  const micChanged = micId !== settings.micId;
  const speakerChanged = speakerId !== settings.speakerId;

  settings.micId = micId;
  settings.speakerId = speakerId;
  localStorage.setItem("cfg_micId", micId);
  localStorage.setItem("cfg_speakerId", speakerId);

  setDefaultChannel(channelId);
  // Before the first login there is no audio engine: the choice is used at the next acquisition.
  if (micChanged && audioContext) acquireMic();
  if (speakerChanged) applySpeakerSetting();
  closeSettings();
}

function applySpeakerSetting() {
  if (!audioContext || typeof audioContext.setSinkId !== "function") return;
  let switching;
  try {
    switching = Promise.resolve(audioContext.setSinkId(settings.speakerId || ""));
  } catch (error) {
    switching = Promise.reject(error);
  }
  switching.catch(() => {
    showBanner("Could not switch speaker output; using system default.", SPEAKER_FAILED_BANNER_MS);
  });
}

function setupPinButton() {
  const pinBtn = document.getElementById("PinBtn");
  if (!insideShell()) {
    // A plain browser cannot pin its window; the stored pin is left untouched.
    pinBtn.style.display = "none";
    return;
  }
  let pinned = localStorage.getItem("cfg_pinned") === "1";

  const applyPin = () => {
    // Applied even when false, so an explicit off always reaches the shell. Fire and forget:
    // the button shows what was asked for.
    try {
      Promise.resolve(window.__CORVANE__.window.setAlwaysOnTop(pinned)).catch(() => {});
    } catch { /* the shell refused at once; the button still shows the request */ }
    pinBtn.classList.toggle("active", pinned);
    pinBtn.setAttribute("aria-pressed", String(pinned));
    pinBtn.textContent = pinned ? "Always on Top: On" : "Always on Top";
  };

  applyPin();
  pinBtn.addEventListener("click", () => {
    pinned = !pinned;
    localStorage.setItem("cfg_pinned", pinned ? "1" : "0");
    applyPin();
  });
}

function requestWakeLock() {
  const facility = navigator.wakeLock;
  if (!facility || typeof facility.request !== "function" || wakeLockPending) return;
  wakeLockPending = true;
  let asking;
  try {
    asking = Promise.resolve(facility.request("screen"));
  } catch (error) {
    asking = Promise.reject(error);
  }
  asking.then((lock) => {
    wakeLockPending = false;
    wakeLock = lock;
    // The system drops the lock when the page is hidden; a return to visibility asks again.
    lock.addEventListener("release", () => {
      if (wakeLock === lock) wakeLock = null;
    });
  }, () => {
    // Refused (power saving, page hidden): not an error for the console.
    wakeLockPending = false;
  });
}

function setupKeepAlive() {
  requestWakeLock();
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    if (!wakeLock) requestWakeLock();
    if (audioContext && audioContext.state === "suspended") {
      Promise.resolve(audioContext.resume()).catch(() => {});
    }
  });
  // Inside the shell closing the window ends the program at once; there is nothing to guard.
  if (insideShell()) return;
  window.addEventListener("beforeunload", (event) => {
    if (!wsConnected) return;
    event.preventDefault();
    event.returnValue = LEAVE_GUARD_TEXT;
    return LEAVE_GUARD_TEXT;
  });
}
