"use strict";
// Channel directory and channel grid: the table of the user's talkgroups fed by "DATAEX"
// DataType 12, one box per channel, mute and desk-mic pairing, and press-and-hold to transmit.
//
// Gives the other scripts: channels, channelOrder, ProcessDataexGroups, setDefaultChannel,
//   resetChannelBoxes, updateChannelBox.
// Takes from them: grid.js newIdTable, dataexObjectId, dataexName, syncGridChildren,
//   heldBoxElement, boxHoldingFocus, wireGridPresses, setClassName, classList, stateClass, setAttr,
//   setText; session.js showBanner; transmit.js localTxChannelId, stopChannelPTT, startChannelPTT;
//   settings.js settings, storeDeskMicChannel.

let channels = newIdTable();
let channelOrder = [];
let mutedMap = loadMutedMap();

const DESKMIC_TOOLTIP = "Toggle desk mic PTT (F3) pairing for this channel";
const DISPATCH_BANNER = "Dispatch channels are listen-only and cannot be paired to the desk mic.";
const DISPATCH_BANNER_MS = 4000;

function loadMutedMap() {
  const map = newIdTable();
  let parsed;
  try { parsed = JSON.parse(localStorage.getItem("cfg_muted") || ""); } catch { parsed = null; }
  // Valid JSON that is not an object (null, a number, an array) is as useless as bad JSON.
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    for (const id of Object.keys(parsed)) if (parsed[id] === true) map[id] = true;
  }
  return map;
}

function isDispatchName(name) { return /dispatch/i.test(typeof name === "string" ? name : ""); }

// --- The table --------------------------------------------------------------------------

function newChannelRecord(id, name) {
  return { id, name, isDispatch: isDispatchName(name), muted: mutedMap[id] === true,
    state: "idle", talker: "", el: null, statusEl: null, muteBtnEl: null, deskBtnEl: null };
}

function ProcessDataexGroups(grps, dataOp) {
  if (!Array.isArray(grps)) return; // malformed: the message changes nothing
  if (dataOp === 0) {
    channels = newIdTable();
    channelOrder = [];
  }
  for (const obj of grps) {
    const id = dataexObjectId(obj);
    if (id === null) continue;
    if (dataOp === 0 || dataOp === 1) addChannel(id, obj);
    else if (dataOp === 3) changeChannel(id, obj);
    else if (dataOp === 2) removeChannel(id);
  }
  // A transmission must not outlive its channel's box or turn into talking on a listen-only
  // channel, whichever operation did it: an initialize list without the keyed channel ends it
  // like a removal would, and so does a new record under a dispatch name.
  if (localTxChannelId !== null
      && (!channels[localTxChannelId] || channels[localTxChannelId].isDispatch)) stopChannelPTT();
  const paired = settings.defaultChannelId;
  if (paired !== "" && (!channels[paired] || channels[paired].isDispatch)) storeDeskMicChannel("");
  renderChannelGrid();
}

function addChannel(id, obj) {
  const name = dataexName(obj.Name);
  if (name === undefined) return;
  if (!channels[id]) channelOrder.push(id);
  channels[id] = newChannelRecord(id, name);
}

function changeChannel(id, obj) {
  const record = channels[id];
  const name = dataexName(obj.Name);
  if (!record || name === undefined) return;
  record.name = name;
  record.isDispatch = isDispatchName(name);
  if (record.isDispatch && localTxChannelId === id) stopChannelPTT();
}

function removeChannel(id) {
  if (!channels[id]) return;
  if (localTxChannelId === id) stopChannelPTT();
  delete channels[id];
  channelOrder.splice(channelOrder.indexOf(id), 1);
  if (settings.defaultChannelId === id) storeDeskMicChannel("");
}

function setDefaultChannel(id) {
  const wanted = typeof id === "string" ? id : "";
  if (wanted !== "" && channels[wanted] && channels[wanted].isDispatch) {
    showBanner(DISPATCH_BANNER, DISPATCH_BANNER_MS);
    return;
  }
  const previous = settings.defaultChannelId;
  storeDeskMicChannel(wanted);
  if (previous !== "" && channels[previous]) updateChannelBox(previous);
  if (wanted !== "" && channels[wanted]) updateChannelBox(wanted);
}

function toggleMute(id) {
  const record = channels[id];
  if (!record) return;
  record.muted = !record.muted;
  if (record.muted) mutedMap[id] = true;
  else delete mutedMap[id];
  localStorage.setItem("cfg_muted", JSON.stringify(mutedMap));
  updateChannelBox(id);
}

// Connection teardown: every call state back to idle; the table and the grid stay.
function resetChannelBoxes() {
  for (const id of channelOrder) {
    const record = channels[id];
    record.state = "idle";
    record.talker = "";
    updateChannelBox(id);
  }
}

// --- The grid -----------------------------------------------------------------------------

// Boxes live as long as their id is in the table and are reused by every drawing: a batch that
// touches one channel touches one box, and a box that is held keeps its pointer capture.
const channelBoxes = new Map(); // id -> { el, nameEl, statusEl, controlsEl, muteBtnEl, deskBtnEl, badgeEl }

function renderChannelGrid() {
  const grid = document.getElementById("ChannelGrid");
  document.getElementById("NoChannels").style.display = channelOrder.length === 0 ? "block" : "none";
  for (const id of channelBoxes.keys()) if (!channels[id]) channelBoxes.delete(id);
  const wanted = channelOrder.map((id) => {
    const record = channels[id];
    let box = channelBoxes.get(id);
    if (!box) {
      box = buildChannelBox(id);
      channelBoxes.set(id, box);
    }
    shapeChannelBox(box, record);
    record.el = box.el;
    record.statusEl = box.statusEl;
    record.muteBtnEl = box.muteBtnEl;
    record.deskBtnEl = record.isDispatch ? null : box.deskBtnEl;
    updateChannelBox(id);
    return box.el;
  });
  syncGridChildren(grid, wanted, heldBoxElement("channel") || boxHoldingFocus(grid));
}

// Every box starts as a copy of one prepared box (see the member grid).
const CHANNEL_BOX_TEMPLATE = buildChannelTemplate();

// For assistive technology the box is a group named by its channel, and its name line is the
// hold-to-talk button that the keyboard reaches: the box itself cannot be the button, since a
// button may not hold the mute and desk-mic buttons.
function buildChannelTemplate() {
  const el = document.createElement("div");
  el.setAttribute("role", "group");
  const nameEl = document.createElement("div");
  nameEl.className = "channel-name";
  nameEl.setAttribute("role", "button");
  nameEl.tabIndex = 0;
  const statusEl = document.createElement("div");
  statusEl.className = "channel-status";
  const controlsEl = document.createElement("div");
  controlsEl.className = "channel-controls";
  const muteBtnEl = document.createElement("button");
  muteBtnEl.type = "button";
  muteBtnEl.className = "chan-btn mute-btn";
  controlsEl.append(muteBtnEl);
  el.append(nameEl, statusEl, controlsEl);
  return el;
}

function buildChannelBox(id) {
  const el = CHANNEL_BOX_TEMPLATE.cloneNode(true);
  el.dataset.id = id;
  const [nameEl, statusEl, controlsEl] = el.children;
  const muteBtnEl = controlsEl.firstChild;
  muteBtnEl.addEventListener("click", (event) => {
    event.stopPropagation();
    toggleMute(id);
  });
  return { el, nameEl, statusEl, controlsEl, muteBtnEl, deskBtnEl: null, badgeEl: null,
    shownName: null, shownDispatch: null, shownStatus: null };
}

// Press-and-hold on channel boxes. The handler looks at the record when the press happens: a
// dispatch channel's box does nothing (not even the default action is touched), a press on one
// of the buttons is the button's, and a box whose channel turns into a dispatch channel or back
// needs no rewiring.
function setupChannelGridPresses() {
  wireGridPresses({
    grid: document.getElementById("ChannelGrid"), boxClass: "channel", boxes: channelBoxes, kind: "channel",
    mayPress: (id, event) => channels[id] !== undefined && !channels[id].isDispatch && !event.target.closest("button"),
    start: (id) => startChannelPTT(id),
    isTransmittingTo: (id) => localTxChannelId === id,
    stop: () => stopChannelPTT(),
  });
}

function buildDeskMicButton(id) {
  const button = document.createElement("button");
  button.type = "button";
  button.className = "chan-btn deskmic-btn";
  button.title = DESKMIC_TOOLTIP;
  button.textContent = "DeskMic";
  button.addEventListener("click", (event) => {
    event.stopPropagation();
    setDefaultChannel(settings.defaultChannelId === id ? "" : id);
  });
  return button;
}

function buildListenBadge() {
  const badge = document.createElement("span");
  badge.className = "badge listen";
  badge.textContent = "Listen Only";
  return badge;
}

// The parts of a box that follow the name: the name line and, for a dispatch channel, the
// badge in place of the desk-mic button.
function shapeChannelBox(box, record) {
  if (box.shownName !== record.name) {
    box.nameEl.textContent = record.name;
    box.shownName = record.name;
  }
  if (box.shownDispatch === record.isDispatch) return;
  box.shownDispatch = record.isDispatch;
  if (record.isDispatch) {
    if (box.deskBtnEl) box.deskBtnEl.remove();
    box.deskBtnEl = null;
    box.badgeEl = buildListenBadge();
    box.controlsEl.append(box.badgeEl);
  } else {
    if (box.badgeEl) box.badgeEl.remove();
    box.badgeEl = null;
    box.deskBtnEl = buildDeskMicButton(record.id);
    box.controlsEl.append(box.deskBtnEl);
  }
}

function updateChannelBox(id) {
  const record = channels[id];
  const box = channelBoxes.get(id);
  if (!record || !box || record.el !== box.el) return;
  const paired = settings.defaultChannelId === id;
  setClassName(box.el, classList("channel", [record.isDispatch && "listen-only",
    record.muted && "muted", paired && "selected", stateClass(record.state)]));
  if (box.deskBtnEl) {
    setClassName(box.deskBtnEl, paired ? "chan-btn deskmic-btn active" : "chan-btn deskmic-btn");
    setAttr(box.deskBtnEl, "aria-pressed", String(paired));
  }
  setClassName(box.muteBtnEl, record.muted ? "chan-btn mute-btn muted" : "chan-btn mute-btn");
  setText(box.muteBtnEl, record.muted ? "Muted" : "Mute");
  setAttr(box.muteBtnEl, "aria-pressed", String(record.muted));
  setAttr(box.el, "aria-label", record.name || "Channel");
  setAttr(box.nameEl, "aria-label", channelSpokenName(record, paired));
  setAttr(box.nameEl, "aria-disabled", record.isDispatch ? "true" : null);
  const state = record.state;
  if (state === "rx") {
    const shown = "rx\u0000" + record.talker;
    if (box.shownStatus === shown) return;
    const talker = document.createElement("span");
    talker.className = "talker";
    talker.textContent = record.talker;
    box.statusEl.replaceChildren("RX \u00A0", talker);
    box.shownStatus = shown;
    return;
  }
  let text = "";
  if (state === "tx") text = "TX — Transmitting";
  else if (state === "keying") text = "Keying…";
  else if (record.isDispatch) text = "Monitoring";
  if (box.shownStatus !== text) {
    box.statusEl.textContent = text;
    box.shownStatus = text;
  }
}

// What a screen reader says for the hold-to-talk button: the channel's name and state, e.g.
// "Ops 1, receiving from 24A1" or "County Dispatch, listen only".
function channelSpokenName(record, paired) {
  const parts = [record.name || "Channel"];
  if (record.isDispatch) parts.push("listen only");
  if (record.state === "rx") parts.push("receiving from " + (record.talker || "Unknown"));
  else if (record.state === "tx") parts.push("transmitting");
  else if (record.state === "keying") parts.push("keying");
  if (record.muted) parts.push("muted");
  if (paired) parts.push("desk mic channel");
  return parts.join(", ");
}

setupChannelGridPresses();
