"use strict";
// Member directory and member grid: the field radios online (fed by "DATAEX" DataType 10), in
// natural callsign order, one box per radio, press-and-hold for a 1:1 call. Only unit
// callsigns are listed; dispatchers, system radios and this console itself stay hidden.
//
// Gives the other scripts: members, ProcessDataexDevices, resetMemberBoxes, updateMemberBox.
// Takes from them: grid.js newIdTable, dataexObjectId, dataexName, syncGridChildren,
//   heldBoxElement, boxHoldingFocus, wireGridPresses, setClassName, classList, stateClass, setText,
//   setAttr; session.js getDeviceID; transmit.js localTxPrivateId, stopPrivatePTT, startPrivatePTT.
let members = newIdTable();
let memberOrder = [];

// A unit callsign: unit 1–76 (no leading zero), a letter, then one to three digits (leading
// zeros allowed), with white space around it ignored. "24A1" and " 24a01 " are callsigns;
// "01A1", "77A1", "1A1234" and "24 A1" are not.
const CALLSIGN_RE = /^\s*([1-9]|[1-6][0-9]|7[0-6])([A-Za-z])([0-9]{1,3})\s*$/;
const MEMBER_TOOLTIP_PREFIX = "Press and hold for 1:1 communication with ";
const IDLE_MEMBER_STATUS = { text: "Online", spoken: "online" };
const SVG_NS = "http://www.w3.org/2000/svg";

function isHiddenRadio(name) { return !CALLSIGN_RE.test(typeof name === "string" ? name : ""); }

// [unit, letter, number] of a callsign, e.g. " 24a010" -> [24, "A", 10]; null for other names.
function callsignKey(name) {
  const match = CALLSIGN_RE.exec(typeof name === "string" ? name : "");
  if (!match) return null;
  return [Number(match[1]), match[2].toUpperCase(), Number(match[3])];
}

// The callsign key folded into one number, worked out once per name so that sorting thousands
// of radios compares plain numbers: 24A10 -> (24 * 26 + 0) * 1000 + 10.
function callsignRank(name) {
  const key = callsignKey(name);
  if (!key) return Number.MAX_SAFE_INTEGER;
  return (key[0] * 26 + (key[1].charCodeAt(0) - 65)) * 1000 + key[2];
}

// Array sort is stable, so radios with equal keys (24A1, 24a01) keep their previous order.
function compareMembers(aId, bId) {
  const a = members[aId];
  const b = members[bId];
  return (a ? a.sortRank : 0) - (b ? b.sortRank : 0);
}

// --- The table --------------------------------------------------------------------------

function ProcessDataexDevices(devs, dataOp) {
  if (!Array.isArray(devs)) return; // malformed: the message changes nothing
  if (dataOp === 0) {
    members = newIdTable();
    memberOrder = [];
  }
  const ownId = getDeviceID();
  for (const obj of devs) {
    const id = dataexObjectId(obj);
    if (id === null) continue;
    if (dataOp === 0 || dataOp === 1) addMember(id, obj, ownId);
    else if (dataOp === 3) changeMember(id, obj);
    else if (dataOp === 2) removeMember(id);
  }
  // A 1:1 call must not outlive its radio's box: an initialize list without the radio ends it
  // like a removal would.
  if (localTxPrivateId !== null && !members[localTxPrivateId]) stopPrivatePTT();
  renderMemberGrid();
}

function addMember(id, obj, ownId) {
  const name = dataexName(obj.UserName);
  if (id === ownId || name === undefined || isHiddenRadio(name)) return;
  if (!members[id]) memberOrder.push(id);
  members[id] = { id, name, userId: typeof obj.UserID === "string" ? obj.UserID : "",
    state: "idle", talker: "", el: null, statusEl: null, sortRank: callsignRank(name) };
}

function changeMember(id, obj) {
  const record = members[id];
  const name = dataexName(obj.UserName);
  if (!record || name === undefined) return;
  if (isHiddenRadio(name)) {
    removeMember(id);
    return;
  }
  record.name = name;
  record.sortRank = callsignRank(name);
}

function removeMember(id) {
  if (!members[id]) return;
  if (localTxPrivateId === id) stopPrivatePTT();
  delete members[id];
  memberOrder.splice(memberOrder.indexOf(id), 1);
}

// Connection teardown: every call state back to idle; the table and the grid stay.
function resetMemberBoxes() {
  for (const id of memberOrder) {
    const record = members[id];
    record.state = "idle";
    record.talker = "";
    updateMemberBox(id);
  }
}

// --- The grid -----------------------------------------------------------------------------

// The radio icon, made once and cloned into every box.
const RADIO_ICON_SVG = buildRadioIcon();

function buildRadioIcon() {
  const svg = svgElement("svg", { class: "radio-icon", viewBox: "0 0 24 24", fill: "none",
    stroke: "currentColor", "stroke-width": "2", "stroke-linecap": "round", "stroke-linejoin": "round" });
  svg.append(
    svgElement("line", { x1: "16", y1: "2", x2: "16", y2: "7" }), // antenna
    svgElement("rect", { x: "7", y: "7", width: "10", height: "15", rx: "2" }), // body
    svgElement("line", { x1: "10", y1: "11", x2: "14", y2: "11" }),
    svgElement("circle", { cx: "12", cy: "16.5", r: "2" }));
  return svg;
}

function svgElement(tag, attributes) {
  const el = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  return el;
}

// Boxes are reused by id for as long as the radio stays listed (see renderChannelGrid).
const memberBoxes = new Map(); // id -> { el, nameEl, statusEl, shownName }

function renderMemberGrid() {
  memberOrder.sort(compareMembers);
  const grid = document.getElementById("MemberGrid");
  document.getElementById("NoMembers").style.display = memberOrder.length === 0 ? "block" : "none";
  for (const id of memberBoxes.keys()) if (!members[id]) memberBoxes.delete(id);
  const wanted = memberOrder.map((id) => {
    const record = members[id];
    let box = memberBoxes.get(id);
    if (!box) {
      box = buildMemberBox(record);
      memberBoxes.set(id, box);
      return box.el;
    }
    const renamed = box.shownName !== record.name;
    if (renamed) {
      box.nameEl.textContent = record.name;
      box.el.title = MEMBER_TOOLTIP_PREFIX + record.name;
      box.shownName = record.name;
    }
    // A box already showing this very record is up to date (every state change redraws it);
    // only new records and new names need a redraw.
    if (renamed || record.el !== box.el) {
      record.el = box.el;
      record.statusEl = box.statusEl;
      updateMemberBox(id);
    }
    return box.el;
  });
  syncGridChildren(grid, wanted, heldBoxElement("radio") || boxHoldingFocus(grid));
}

// Every box starts as a copy of one prepared box: cloning is far cheaper than building the
// icon and the lines element by element when thousands of radios arrive at once.
const MEMBER_BOX_TEMPLATE = buildMemberTemplate();

// As on a channel box, the name line is the hold-to-call button that the keyboard reaches and
// that assistive technology names with the radio's state; the pointer may press the whole box.
// It is drawn for the state of every new record, "idle", so that a new box needs only its
// radio's own texts.
function buildMemberTemplate() {
  const el = document.createElement("div");
  el.className = "member";
  const info = document.createElement("div");
  info.className = "member-info";
  const nameEl = document.createElement("div");
  nameEl.className = "member-name";
  nameEl.setAttribute("role", "button");
  nameEl.tabIndex = 0;
  const statusEl = document.createElement("div");
  statusEl.className = "member-status";
  statusEl.textContent = IDLE_MEMBER_STATUS.text;
  info.append(nameEl, statusEl);
  el.append(RADIO_ICON_SVG.cloneNode(true), info);
  return el;
}

// A box for a record that has none yet, drawn in full. A cold list of thousands of radios is
// mostly this, so it writes only what differs from the template.
function buildMemberBox(record) {
  const el = MEMBER_BOX_TEMPLATE.cloneNode(true);
  el.setAttribute("data-id", record.id);
  el.setAttribute("title", MEMBER_TOOLTIP_PREFIX + record.name);
  const info = el.lastChild;
  const box = { el, nameEl: info.firstChild, statusEl: info.lastChild, shownName: record.name };
  box.nameEl.textContent = record.name;
  record.el = el;
  record.statusEl = box.statusEl;
  if (record.state === "idle") box.nameEl.setAttribute("aria-label", memberSpokenName(record, IDLE_MEMBER_STATUS.spoken));
  else drawMemberBox(record, box);
  return box;
}

// Press-and-hold: a press anywhere on a radio's box calls it 1:1.
function setupMemberGridPresses() {
  wireGridPresses({
    grid: document.getElementById("MemberGrid"), boxClass: "member", boxes: memberBoxes, kind: "radio",
    mayPress: () => true,
    start: (id) => startPrivatePTT(id),
    isTransmittingTo: (id) => localTxPrivateId === id,
    stop: () => stopPrivatePTT(),
  });
}
setupMemberGridPresses();

function updateMemberBox(id) {
  const record = members[id];
  const box = memberBoxes.get(id);
  if (!record || !box || record.el !== box.el) return;
  drawMemberBox(record, box);
}

function drawMemberBox(record, box) {
  setClassName(box.el, classList("member", [stateClass(record.state)]));
  const status = memberStatus(record.state, record.talker, record.name);
  setText(box.statusEl, status.text);
  setAttr(box.nameEl, "aria-label", memberSpokenName(record, status.spoken));
}

// The status line of a call state, and how assistive technology speaks it.
function memberStatus(state, talker, name) {
  if (state === "rx") return { text: "RX — " + (talker || name), spoken: "receiving from " + (talker || name) };
  if (state === "tx") return { text: "1:1 TX", spoken: "1:1 call, transmitting" };
  if (state === "keying") return { text: "Calling…", spoken: "calling" };
  return IDLE_MEMBER_STATUS;
}

function memberSpokenName(record, spokenStatus) { return (record.name.trim() || "Radio") + ", " + spokenStatus; }
