"use strict";
// What a program costs the machine, read from /proc over its whole process tree: the program's
// own process and every descendant (WebKit's web and network processes, Chromium's zygotes,
// renderers, GPU and utility processes).
const fs = require("node:fs");
const { execFileSync } = require("node:child_process");

const TICKS_PER_SECOND = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());

// /proc/<pid>/stat split after the command name, which may hold spaces and parentheses.
function statFields(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return text.slice(text.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null; // ended meanwhile
  }
}

function processTree(rootPid) {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const fields = statFields(name);
    if (!fields) continue;
    const parent = Number(fields[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(name));
  }
  const tree = [];
  const pending = [rootPid];
  while (pending.length > 0) {
    const pid = pending.pop();
    if (!fs.existsSync(`/proc/${pid}`)) continue;
    tree.push(pid);
    pending.push(...(children.get(pid) || []));
  }
  return tree;
}

// Proportional set size in bytes: shared pages split among the processes that map them, so the
// sum over a tree counts the program's shared libraries once, not once per process.
function pssBytes(rootPid) {
  let kib = 0;
  for (const pid of processTree(rootPid)) {
    try {
      const match = /^Pss:\s+(\d+) kB/m.exec(fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
      if (match) kib += Number(match[1]);
    } catch {}
  }
  return kib * 1024;
}

// CPU time (user + system) of each process of the tree, in clock ticks, by pid.
function cpuTicks(rootPid) {
  const ticks = new Map();
  for (const pid of processTree(rootPid)) {
    const fields = statFields(pid);
    // utime and stime are fields 14 and 15 of stat; fields[0] here is field 3.
    if (fields) ticks.set(pid, Number(fields[11]) + Number(fields[12]));
  }
  return ticks;
}

// CPU seconds the tree used between two cpuTicks() readings; a process started in between
// counts whole.
function cpuSecondsBetween(before, after) {
  let total = 0;
  for (const [pid, ticks] of after) total += ticks - (before.get(pid) ?? 0);
  return total / TICKS_PER_SECOND;
}

// The same by process name (WebKitWebProcess, chromium, ...), largest first: where the time went.
function cpuSecondsByName(before, after) {
  const byName = new Map();
  for (const [pid, ticks] of after) {
    const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    byName.set(name, (byName.get(name) || 0) + (ticks - (before.get(pid) ?? 0)) / TICKS_PER_SECOND);
  }
  return [...byName].sort((a, b) => b[1] - a[1]);
}

module.exports = { processTree, pssBytes, cpuTicks, cpuSecondsBetween, cpuSecondsByName };
