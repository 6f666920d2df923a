"use strict";
// Soak: two console pages in Chromium against the simulator with ten channels talking, one
// page keying a channel now and then, for a set time; memory and the page's own tables sampled
// after a forced collection, reported as growth per minute. Two phases:
//   ending  ten channels with calls that end (scripted: 4 s of voice, then release and end)
//   stuck   ten channels whose radios never let go (the simulator's --load-channels 10)
//
//   CORVANE_BUILD_DIR=build node bench/soak/run.js [--minutes 7] [--sample-seconds 15]
//       [--phases ending,stuck] [--content DIR] [--json FILE]
//
// Growth per minute compares the means of the last two windows of WINDOW_MINUTES each (the
// page's recording bound): once recordings are cut at the bound, memory of a never-ending call
// rises and falls with that period, and equal whole windows see the same share of it.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { setTimeout: sleep } = require("node:timers/promises");
const { launchChromium } = require("../../tests/lib/chromium");
const { openConsolePage } = require("../../tests/lib/console-browser");
const { startStaticServer } = require("../../tests/lib/static-server");
const { contentDir: builtContentDir } = require("../../tests/lib/paths");
const { startSim } = require("../../tests/sim/sim-harness");

const WINDOW_MINUTES = 2;
const KEY_EVERY_MS = 20000;
const KEY_HOLD_MS = 3000;
const CHANNELS = 10;

function option(name, fallback) {
  const at = process.argv.indexOf("--" + name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

const minutes = Number(option("minutes", 7));
const sampleSeconds = Number(option("sample-seconds", 15));
const phases = option("phases", "ending,stuck").split(",");
const contentDir = path.resolve(option("content", builtContentDir));
const jsonOut = option("json", null);

// Ten channels talking in turns that end: each call 4 s of tone, then release and end, 1 s of
// quiet, over and over, the channels staggered. The first channel is the simulator's own
// "grp-1002", so that the keying page's requests meet real floor control.
function endingScenario(totalMs) {
  const channelIds = ["grp-1002", ...Array.from({ length: CHANNELS - 1 }, (_, i) => `soak-${i + 2}`)];
  const steps = [{ at: 100, send: [
    { MessageID: "DATAEX", DataType: 12, Operation: 0,
      DataObjects: channelIds.map((ID, i) => ({ ID, Name: `Soak ${i + 1}` })) },
    { MessageID: "DATAEX", DataType: 10, Operation: 0,
      DataObjects: channelIds.map((_, i) => ({ ID: `soak-dev-${i + 1}`, UserName: `${i + 1}A1`, UserID: `U-S${i + 1}` })) },
  ] }];
  const cycleMs = 5000;
  const talkFrames = 200;
  channelIds.forEach((channel, i) => {
    for (let k = 0, at = 1000 + i * 450; at + cycleMs < totalMs; k++, at += cycleMs) {
      const call = { SourceID: `soak-dev-${i + 1}`, SourceName: `${i + 1}A1`, TargetID: channel, CallID: `e-${i + 1}-${k}` };
      steps.push({ at, send: [{ MessageID: "PTT_CONTROL", Control: 10, ...call }, { MessageID: "PTT_CONTROL", Control: 5, ...call }] });
      steps.push({ at: at + 20, voice: { call: call.CallID, frames: talkFrames, tone: 300 + 40 * i } });
      steps.push({ at: at + 20 + talkFrames * 20 + 50, send: [{ MessageID: "PTT_CONTROL", Control: 6, ...call },
        { MessageID: "PTT_CONTROL", Control: 7, ...call }] });
    }
  });
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "corvane-soak-")), "ending.json");
  fs.writeFileSync(file, JSON.stringify({ lists: false, steps }));
  return file;
}

// Counts the page's pending timers: every timeout until it fires or is cleared, every interval
// until cleared.
function countTimers() {
  const pending = new Set();
  const { setTimeout: set, clearTimeout: clear, setInterval: setEvery, clearInterval: clearEvery } = window;
  window.setTimeout = function (fn, ms, ...args) {
    const id = set.call(window, (...a) => { pending.delete(id); if (typeof fn === "function") fn(...a); }, ms, ...args);
    pending.add(id);
    return id;
  };
  window.clearTimeout = function (id) { pending.delete(id); return clear.call(window, id); };
  window.setInterval = function (...a) { const id = setEvery.apply(window, a); pending.add(id); return id; };
  window.clearInterval = function (id) { pending.delete(id); return clearEvery.call(window, id); };
  window.soakPendingTimers = () => pending.size;
}

// The page's own tables; samples are 4-byte floats. Where the playout worklet runs, the players'
// tables are empty: its queues (calls it holds) and their smoothed wait (summed over calls) come
// from its counters.
async function readTables() {
  const samples = (chunks) => chunks.reduce((n, c) => n + c.length, 0);
  let recorded = 0;
  for (const r of activeRecordings.values()) recorded += samples(r.chunks);
  const own = localTxRecording ? samples(localTxRecording.chunks) : 0;
  let filed = 0;
  for (const e of replayLog) filed += samples(e.chunks);
  let playoutChunks = 0;
  for (const b of playoutByCall.values()) playoutChunks += b.chunks.length;
  let playoutBuffers = playoutByCall.size;
  let playoutQueueMs = 0;
  if (typeof readPlayoutCounters === "function") {
    // A worklet that never loaded never answers; the timer is cleared before timers are counted.
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, 5000, null); });
    const counters = await Promise.race([readPlayoutCounters(), late]);
    clearTimeout(timer);
    if (counters && counters.mode === "worklet") {
      const queues = Object.values(counters.calls);
      playoutBuffers = queues.length;
      playoutQueueMs = queues.reduce((sum, c) => sum + c.queueDelayMs, 0);
    }
  }
  return {
    calls: Object.keys(calls).length,
    channels: channelOrder.length,
    radios: memberOrder.length,
    recordings: activeRecordings.size,
    recordingMB: (recorded + own) * 4 / 1e6,
    replayEntries: replayLog.length,
    replayMB: filed * 4 / 1e6,
    playoutBuffers,
    playoutChunks: playoutChunks + (unmatchedPlayout ? unmatchedPlayout.chunks.length : 0),
    playoutQueueMs,
    timers: window.soakPendingTimers(),
  };
}

async function sample(page, cdp, startedAt) {
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await cdp.send("Runtime.getHeapUsage");
  const dom = await cdp.send("Memory.getDOMCounters");
  const tables = await page.evaluate(readTables);
  return {
    minute: (Date.now() - startedAt) / 60000,
    heapMB: heap.usedSize / 1e6,
    arrayBufferMB: (heap.backingStorageSize || 0) / 1e6,
    embedderMB: (heap.embedderHeapUsedSize || 0) / 1e6,
    domNodes: dom.nodes,
    listeners: dom.jsEventListeners,
    ...tables,
  };
}

// Per minute: (mean of the last window - mean of the window before) / window length.
function growthPerMinute(samples, key) {
  const end = samples.at(-1).minute;
  const mean = (from, to) => {
    const inside = samples.filter((s) => s.minute > from && s.minute <= to);
    return inside.reduce((sum, s) => sum + s[key], 0) / inside.length;
  };
  if (end < 2 * WINDOW_MINUTES + 0.5) return NaN;
  return (mean(end - WINDOW_MINUTES, end) - mean(end - 2 * WINDOW_MINUTES, end - WINDOW_MINUTES)) / WINDOW_MINUTES;
}

async function openConsole(browser, site, port) {
  const opened = await openConsolePage(browser, site.url, { serverAddress: `localhost:${port}`,
    login: "dispatcher", password: "corvane", initScripts: [countTimers] });
  const { page } = opened;
  await page.waitForFunction(() => document.getElementById("ConnText").textContent === "Connected", null, { timeout: 60000 });
  await page.waitForFunction((n) => channelOrder.length >= n, CHANNELS, { timeout: 60000 });
  return { ...opened, cdp: await page.context().newCDPSession(page) };
}

// Holds the first channel's box now and then, as a dispatcher would. A press that cannot be
// made (the page too busy to answer in time) is counted, not fatal.
async function keyNowAndThen(page, until) {
  let keyed = 0;
  let missed = 0;
  while (Date.now() + KEY_EVERY_MS < until) {
    await sleep(KEY_EVERY_MS - KEY_HOLD_MS);
    try {
      const box = await page.evaluate(() => {
        const rect = document.querySelector("#ChannelGrid .channel").getBoundingClientRect();
        return { x: rect.x + rect.width / 2, y: rect.y + 8 };
      });
      await page.mouse.move(box.x, box.y);
      await page.mouse.down();
      await sleep(KEY_HOLD_MS);
      await page.mouse.up();
      keyed++;
    } catch (error) {
      missed++;
    }
  }
  return { keyed, missed };
}

async function runPhase(browser, site, phase) {
  const totalMs = minutes * 60000;
  const simArgs = phase === "stuck" ? ["--load-channels", String(CHANNELS)]
    : ["--scenario", endingScenario(totalMs + 120000), "--seed", "1"];
  const sim = await startSim(simArgs, { startTimeoutMs: 120000 }); // a loaded machine starts it slowly
  try {
    const consoles = [await openConsole(browser, site, sim.port), await openConsole(browser, site, sim.port)];
    const startedAt = Date.now();
    const until = startedAt + totalMs;
    const keying = keyNowAndThen(consoles[0].page, until);
    const series = consoles.map(() => []);
    while (Date.now() < until) {
      for (let i = 0; i < consoles.length; i++) series[i].push(await sample(consoles[i].page, consoles[i].cdp, startedAt));
      const last = series.map((s) => s.at(-1));
      process.stdout.write(`${phase} ${last[0].minute.toFixed(1)} min: heap ${last.map((s) => s.heapMB.toFixed(1)).join(" / ")} MB, ` +
        `array buffers ${last.map((s) => s.arrayBufferMB.toFixed(1)).join(" / ")} MB, recordings ${last.map((s) => s.recordingMB.toFixed(1)).join(" / ")} MB\n`);
      await sleep(Math.max(0, Math.min(sampleSeconds * 1000, until - Date.now())));
    }
    const keyed = await keying;
    const errors = consoles.flatMap((c) => c.pageErrors.map((e) => String(e)));
    for (const c of consoles) await c.context.close();
    return { phase, keyed, errors, series, simAlive: sim.alive() };
  } finally {
    await sim.stop();
  }
}

const KEYS = ["heapMB", "arrayBufferMB", "domNodes", "listeners", "timers", "calls", "recordings", "recordingMB",
  "replayEntries", "replayMB", "playoutBuffers", "playoutChunks", "playoutQueueMs"];

function report(results) {
  const lines = [`Soak: ${minutes} min per phase, samples every ${sampleSeconds} s, content ${contentDir}`,
    `growth per minute = (mean of the last ${WINDOW_MINUTES} min - mean of the ${WINDOW_MINUTES} min before) / ${WINDOW_MINUTES}`];
  for (const { phase, keyed, errors, series, simAlive } of results) {
    lines.push("", `phase ${phase}: page A keyed ${keyed.keyed} times (${keyed.missed} presses missed); page errors ${errors.length}; simulator ${simAlive ? "alive" : "DIED"}`);
    lines.push(["quantity".padEnd(16), ...series.flatMap((_, i) => [`page ${"AB"[i]} last`.padStart(12), `/min`.padStart(10)])].join(""));
    for (const key of KEYS) {
      const cells = series.flatMap((s) => [s.at(-1)[key], growthPerMinute(s, key)]);
      lines.push([key.padEnd(16), ...cells.map((v, k) => (Number.isFinite(v) ? (k % 2 ? (v >= 0 ? "+" : "") + v.toFixed(2) : v.toFixed(k % 2 ? 2 : 1)) : "n/a").padStart(k % 2 ? 10 : 12))].join(""));
    }
    for (const error of errors.slice(0, 5)) lines.push("  page error: " + error);
  }
  return lines.join("\n");
}

async function main() {
  const site = await startStaticServer(contentDir);
  const browser = await launchChromium();
  const results = [];
  try {
    for (const phase of phases) results.push(await runPhase(browser, site, phase));
  } finally {
    await browser.close();
    await site.close();
  }
  process.stdout.write("\n" + report(results) + "\n");
  if (jsonOut) fs.writeFileSync(jsonOut, JSON.stringify({ minutes, sampleSeconds, contentDir, results }, null, 1));
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
