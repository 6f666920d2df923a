"use strict";
// A controllable clock for page logic tests: replaces a window's timers and Date.now so that a
// test can step through 5000 ms reconnects or 3000 ms watchdogs without waiting.
function installFakeClock(window, startMs = Date.UTC(2026, 0, 1, 12, 0, 0)) {
  let now = startMs;
  let nextId = 1;
  const timers = new Map(); // id -> {at, fn, args, every}

  window.setTimeout = (fn, ms = 0, ...args) => {
    const id = nextId++;
    timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args, every: 0 });
    return id;
  };
  window.setInterval = (fn, ms = 0, ...args) => {
    const id = nextId++;
    const every = Math.max(1, Number(ms) || 0);
    timers.set(id, { at: now + every, fn, args, every });
    return id;
  };
  window.clearTimeout = window.clearInterval = (id) => { timers.delete(id); };
  const RealDate = window.Date;
  window.Date.now = () => now;

  return {
    now: () => now,
    pending: () => timers.size,
    // Runs every timer due within the next `ms` milliseconds, in time order.
    tick(ms) {
      const end = now + ms;
      for (;;) {
        let dueId = null;
        let due = null;
        for (const [id, timer] of timers) {
          if (timer.at <= end && (due === null || timer.at < due.at)) { dueId = id; due = timer; }
        }
        if (due === null) break;
        now = due.at;
        if (due.every) due.at += due.every; else timers.delete(dueId);
        due.fn.apply(window, due.args);
      }
      now = end;
    },
    RealDate,
  };
}

module.exports = { installFakeClock };
