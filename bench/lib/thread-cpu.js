"use strict";
// CPU time of a page's main thread (where its JavaScript runs), from the kernel's scheduler
// statistics, so that other work on a shared machine does not inflate it.
const fs = require("node:fs");

function parentsByPid() {
  const parentOf = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parentOf.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch { /* gone meanwhile */ }
  }
  return parentOf;
}

function descendants(rootPid) {
  const parentOf = parentsByPid();
  const found = new Set([rootPid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, parent] of parentOf) if (found.has(parent) && !found.has(pid)) { found.add(pid); grew = true; }
  }
  return [...found];
}

// Nanoseconds on a CPU of the main thread of each process below rootPid (not rootPid itself:
// the launcher, not a page).
function mainThreadRuntimes(rootPid) {
  const times = new Map();
  for (const pid of descendants(rootPid)) {
    if (pid === rootPid) continue;
    try { times.set(pid, Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0])); } catch { /* gone */ }
  }
  return times;
}

// Milliseconds on a CPU of one process's main thread, or null when it is gone.
function mainThreadMs(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ")[0]) / 1e6;
  } catch {
    return null;
  }
}

// The process whose main thread ran most between two marks, and how long (ms).
function busiestBetween(before, after) {
  let best = { pid: null, ms: 0 };
  for (const [pid, ns] of after) {
    if (before.has(pid) && (ns - before.get(pid)) / 1e6 > best.ms) best = { pid, ms: (ns - before.get(pid)) / 1e6 };
  }
  return best;
}

module.exports = { descendants, mainThreadRuntimes, mainThreadMs, busiestBetween };
