"use strict";
// Channel directory and channel grid: the table of the user's talkgroups fed by "DATAEX"
// DataType 12, one box per channel, mute and desk-mic pairing, and press-and-hold to transmit.
// Also holds the pieces that members.js shares: the id-keyed tables, the grid reconciliation and
// the press tracking that keeps a hold alive across grid rebuilds.

// Ids are opaque server strings: tables without a prototype, so that ids such as "constructor"
// or "__proto__" are plain keys like any other.
function newIdTable() { return Object.create(null); }

let channels = newIdTable();
let channelOrder = [];
let mutedMap = loadMutedMap();

const DESKMIC_TOOLTIP = "Toggle desk mic PTT (F3) pairing for this channel";
const DISPATCH_BANNER = "Dispatch channels are listen-only and cannot be paired to the desk mic.";
const DISPATCH_BANNER_MS = 4000;

function loadMutedMap() {
  const map = newIdTable();
  let parsed = null;
  try { parsed = JSON.parse(localStorage.getItem("cfg_muted") || ""); } catch { parsed = null; }
  // Valid JSON that is not an object (null, a number, an array) is as useless as bad JSON.
  if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) {
    for (const id of Object.keys(parsed)) if (parsed[id] === true) map[id] = true;
  }
  return map;
}

function isDispatchName(name) { return /dispatch/i.test(typeof name === "string" ? name : ""); }

// --- Reading "DATAEX" objects -------------------------------------------------------------

// A usable object of a directory batch: a plain object with a non-empty string "ID". Anything
// else is skipped; the rest of the batch still applies.
function dataexObjectId(obj) {
  if (obj === null || typeof obj !== "object" || Array.isArray(obj)) return null;
  return typeof obj.ID === "string" && obj.ID !== "" ? obj.ID : null;
}

// A name member: absent or null reads as the empty text; any other non-text makes the object
// malformed (undefined is returned and the caller skips the object).
function dataexName(value) {
  if (value === undefined || value === null) return "";
  return typeof value === "string" ? value : undefined;
}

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

function storeDeskMicChannel(id) {
  settings.defaultChannelId = id;
  localStorage.setItem("cfg_defaultChannelId", id);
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

// --- Helpers shared with the member grid --------------------------------------------------

function stateClass(state) { return state === "rx" || state === "tx" || state === "keying" ? state : null; }

function classList(base, optional) {
  let names = base;
  for (const name of optional) if (name) names += " " + name;
  return names;
}

// Writes only on a change: redrawing an unchanged box must not cost a style recalculation.
function setClassName(el, value) { if (el.className !== value) el.className = value; }
function setText(el, value) { if (el.textContent !== value) el.textContent = value; }
// null removes the attribute.
function setAttr(el, name, value) {
  if (value === null) {
    if (el.hasAttribute(name)) el.removeAttribute(name);
  } else if (el.getAttribute(name) !== value) {
    el.setAttribute(name, value);
  }
}

// The grid's box that holds the keyboard focus, if any: a rebuild must not move it, or the
// focus (and a key held on it) would be lost.
function boxHoldingFocus(grid) {
  let el = document.activeElement;
  if (!el || el === grid || !grid.contains(el)) return null;
  while (el.parentNode !== grid) el = el.parentNode;
  return el;
}

// Makes `container`'s children exactly `wanted`, in order, with as few moves as possible: the
// longest run of children already in the right relative order stays put and only the others
// are moved or inserted. `pinned` (a held box) is never moved, so that its pointer capture is
// never released by a detach.
function syncGridChildren(container, wanted, pinned) {
  const position = new Map();
  wanted.forEach((el, index) => position.set(el, index));
  for (const child of Array.from(container.children)) if (!position.has(child)) child.remove();
  const present = Array.from(container.children);
  if (present.length === 0) {
    container.replaceChildren(...wanted);
    return;
  }
  const stay = new Set(longestOrderedRun(present.map((el) => position.get(el)), pinned ? position.get(pinned) : -1)
    .map((index) => wanted[index]));
  let next = null;
  for (let index = wanted.length - 1; index >= 0; index--) {
    const el = wanted[index];
    if (!stay.has(el)) container.insertBefore(el, next);
    next = el;
  }
}

// Longest strictly increasing subsequence of `sequence` (values, not indices, are returned).
// When `forced` is one of the values, the result contains it: the run is then the best run
// below it among the values before it, plus it, plus the best run above it after it.
function longestOrderedRun(sequence, forced) {
  const at = forced >= 0 ? sequence.indexOf(forced) : -1;
  if (at < 0) return increasingRun(sequence);
  const before = increasingRun(sequence.slice(0, at).filter((value) => value < forced));
  const after = increasingRun(sequence.slice(at + 1).filter((value) => value > forced));
  return before.concat(forced, after);
}

function increasingRun(sequence) {
  const tails = []; // tails[k]: index in `sequence` of the smallest tail of a run of length k+1
  const previous = new Array(sequence.length);
  for (let i = 0; i < sequence.length; i++) {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const mid = (low + high) >> 1;
      if (sequence[tails[mid]] < sequence[i]) low = mid + 1;
      else high = mid;
    }
    previous[i] = low > 0 ? tails[low - 1] : -1;
    tails[low] = i;
  }
  const run = [];
  for (let i = tails.length ? tails[tails.length - 1] : -1; i >= 0; i = previous[i]) run.push(sequence[i]);
  return run.reverse();
}

// --- Press-and-hold -------------------------------------------------------------------------

// Presses in progress, by pointer id. A grid rebuild can leave the held box somewhere other
// than under the pointer (or, in the worst case, take the capture away), so the release is also
// watched on the window: whatever element it lands on, it ends the transmission that the press
// was for.
const heldPresses = new Map(); // pointerId -> { kind: "channel" | "radio", id, el }

function beginHold(event, el, kind, id) {
  event.preventDefault();
  if (typeof el.setPointerCapture === "function") {
    try { el.setPointerCapture(event.pointerId); } catch { /* pointer already gone */ }
  }
  heldPresses.set(event.pointerId, { kind, id, el });
}

function endHold(event) { endPress(event.pointerId); }

function endPress(pressId) {
  const press = heldPresses.get(pressId);
  if (!press) return;
  heldPresses.delete(pressId);
  if (press.kind === "channel" && localTxChannelId === press.id) stopChannelPTT();
  else if (press.kind === "radio" && localTxPrivateId === press.id) stopPrivatePTT();
}

// Keyboard holds follow the pointer's rules: Space or Enter down on a focused box is the
// press, that key's up (wherever the focus is by then) the release, and losing the focus ends
// it, because the key-up would no longer reach the page. Auto-repeats are no new presses.
const HOLD_KEYS = new Set([" ", "Enter"]);

function holdKeyId(event) {
  return HOLD_KEYS.has(event.key) && !event.altKey && !event.ctrlKey && !event.metaKey ? "key " + event.key : null;
}

function endKeyHolds(onlyOnEl) {
  for (const [pressId, press] of Array.from(heldPresses)) {
    if (typeof pressId === "string" && (onlyOnEl === undefined || press.el === onlyOnEl)) endPress(pressId);
  }
}

window.addEventListener("keyup", (event) => {
  const pressId = holdKeyId(event);
  if (pressId !== null) endPress(pressId);
}, true);
window.addEventListener("blur", () => endKeyHolds());

// A new press of the same pointer replaces a press whose release never reached the page.
window.addEventListener("pointerdown", (event) => heldPresses.delete(event.pointerId), true);
window.addEventListener("pointerup", endHold, true);
window.addEventListener("pointercancel", endHold, true);

// Press-and-hold for every box of a grid, handled once on the grid: pointer down on a box that
// `mayPress` allows starts, pointer up or cancel on a box ends what the console transmits to
// that box's channel or radio. Only the grid's current boxes count.
function wireGridPresses({ grid, boxClass, boxes, kind, mayPress, start, isTransmittingTo, stop }) {
  const boxOf = (event) => {
    const box = event.target instanceof Element ? event.target.closest("." + boxClass) : null;
    return box && box.parentNode === grid && boxes.get(box.dataset.id)?.el === box ? box : null;
  };
  grid.addEventListener("pointerdown", (event) => {
    const box = boxOf(event);
    if (!box || !mayPress(box.dataset.id, event)) return;
    beginHold(event, box, kind, box.dataset.id);
    start(box.dataset.id);
  });
  const release = (event) => {
    const box = boxOf(event);
    if (box && isTransmittingTo(box.dataset.id)) stop();
  };
  grid.addEventListener("pointerup", release);
  grid.addEventListener("pointercancel", release);
  grid.addEventListener("keydown", (event) => {
    const pressId = holdKeyId(event);
    const box = pressId === null ? null : boxOf(event);
    if (!box || !mayPress(box.dataset.id, event)) return;
    event.preventDefault(); // no page scroll on Space
    if (event.repeat || heldPresses.has(pressId)) return;
    heldPresses.set(pressId, { kind, id: box.dataset.id, el: box });
    start(box.dataset.id);
  });
  grid.addEventListener("focusout", (event) => {
    const box = boxOf(event);
    if (box) endKeyHolds(box);
  });
}

function heldBoxElement(kind) {
  for (const press of heldPresses.values()) if (press.kind === kind) return press.el;
  return null;
}

setupChannelGridPresses();
