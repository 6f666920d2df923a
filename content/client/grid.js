"use strict";
// What the channel grid (channels.js) and the radio grid (members.js) share: the id-keyed
// tables, reading "DATAEX" objects, the box-drawing helpers, the grid reconciliation and the
// press tracking that keeps a hold alive across grid rebuilds.
//
// Gives the other scripts: newIdTable, dataexObjectId, dataexName, stateClass, classList,
//   setClassName, setText, setAttr, boxHoldingFocus, syncGridChildren, wireGridPresses,
//   heldBoxElement.
// Takes from them: transmit.js localTxChannelId, stopChannelPTT, localTxPrivateId, stopPrivatePTT.

// Ids are opaque server strings: tables without a prototype, so that ids such as "constructor"
// or "__proto__" are plain keys like any other.
function newIdTable() { return Object.create(null); }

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

// --- Drawing a box ---------------------------------------------------------------------------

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
