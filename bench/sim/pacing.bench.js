"use strict";
// How many talking channels one simulator core keeps at real-time pace, for 1, 10, 50 and 200
// consoles. The simulator runs pinned to one core (taskset -c 0); the consoles are plain
// WebSocket clients in this process, pinned to the other core. For each console count the
// number of endlessly talking channels doubles until frames leave late (more than one frame
// period after their due time) or the simulator has to drop voice for consoles that fall
// behind. A frame is late when it leaves more than two frame periods (40 ms) after its due time;
// more than one late frame in a thousand ends the doubling (other processes on the same core
// delay a timer now and then). Only the steady state is measured, between two SIGUSR1
// snapshots of the simulator's counters. Reported per run: frames, late frames, simulator CPU per second, and the CPU cost of
// one delivered frame as a ratio to the baseline (1 console, 1 channel) measured in this run.
//
//   node bench/sim/pacing.bench.js [--seconds 4] [--consoles 1,10,50,200] [--max-channels 128]
const { execFileSync } = require("node:child_process");
const { setTimeout: sleep } = require("node:timers/promises");
const { startSim, connectConsole } = require("../../tests/sim/sim-harness");

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const seconds = Number(option("--seconds", "4"));
const consoleCounts = option("--consoles", "1,10,50,200").split(",").map(Number);
const maxChannels = Number(option("--max-channels", "128"));

function pinSelf() {
  try {
    execFileSync("taskset", ["-cp", "1", String(process.pid)], { stdio: "ignore" });
  } catch {
    // One core only, or no taskset: the figures then include the clients' share.
  }
}

const statsLines = (sim) => sim.output().split("\n").filter((l) => l.startsWith("{\"ticks\""));

// The simulator's counters now (SIGUSR1 makes it print them).
async function snapshot(sim) {
  const seen = statsLines(sim).length;
  sim.proc.kill("SIGUSR1");
  for (let i = 0; i < 200 && statsLines(sim).length === seen; i++) await sleep(10);
  return JSON.parse(statsLines(sim)[seen]);
}

async function run(consoles, channels) {
  const sim = await startSim(["--load-channels", String(channels), "--stats", "--no-traffic",
    "--max-connections", String(consoles + 1)]);
  try {
    execFileSync("taskset", ["-cp", "0", String(sim.proc.pid)], { stdio: "ignore" });
  } catch {}
  const clients = [];
  for (let i = 0; i < consoles; i++) {
    const c = await connectConsole(sim);
    // Keep memory flat: count voice, keep the rest.
    c.voice = 0;
    c.ws.removeAllListeners("message");
    c.ws.on("message", (data) => {
      const text = data.toString();
      if (text.includes("VOICE_PACKET")) c.voice++;
      else for (const m of JSON.parse(text)) c.received.push(m), c.wake();
    });
    clients.push(c);
  }
  await Promise.all(clients.map((c) => c.signIn()));
  // Measure only the steady state: connecting 200 consoles is not voice pacing.
  await sleep(500);
  const before = await snapshot(sim);
  const deliveredBefore = clients.reduce((n, c) => n + c.voice, 0);
  await sleep(seconds * 1000);
  const after = await snapshot(sim);
  const delivered = clients.reduce((n, c) => n + c.voice, 0) - deliveredBefore;
  for (const c of clients) c.close();
  await sim.stop();
  const diff = (key) => after[key] - before[key];
  return {
    consoles,
    channels,
    delivered,
    frames: diff("frames"),
    late_frames: diff("late_frames"),
    skipped_ticks: diff("skipped_ticks"),
    dropped_outgoing_voice: diff("dropped_outgoing_voice"),
    max_late_ms: after.max_late_ms,
    cpu_s: diff("cpu_s"),
    wall_s: diff("wall_s"),
  };
}

(async () => {
  pinSelf();
  const baseline = await run(1, 1);
  const costPerFrame = (r) => r.cpu_s / Math.max(1, r.delivered);
  const base = costPerFrame(baseline);
  console.log(`baseline 1 console x 1 channel: ${baseline.delivered} frames delivered, ` +
    `${(baseline.cpu_s / baseline.wall_s * 100).toFixed(1)}% CPU, late ${baseline.late_frames}`);
  console.log("consoles channels  frames/s(out)  late  dropped  max_late_ms  cpu%   cost/frame vs baseline");
  const summary = [];
  for (const consoles of consoleCounts) {
    let sustained = 0;
    for (let channels = 1; channels <= maxChannels; channels *= 2) {
      const r = await run(consoles, channels);
      const perSecond = Math.round(r.delivered / seconds);
      const dropped = r.dropped_outgoing_voice;
      // Other work on a shared core delays a timer now and then: allow one late frame in a
      // thousand, none dropped.
      const ok = r.late_frames <= r.frames / 1000 && r.skipped_ticks === 0 && dropped === 0;
      console.log(`${String(consoles).padStart(8)} ${String(channels).padStart(8)}  ${String(perSecond).padStart(13)}  ` +
        `${String(r.late_frames).padStart(4)}  ${String(dropped).padStart(7)}  ${r.max_late_ms.toFixed(1).padStart(11)}  ` +
        `${(r.cpu_s / r.wall_s * 100).toFixed(0).padStart(4)}   x${(costPerFrame(r) / base).toFixed(2)}`);
      if (!ok) break;
      sustained = channels;
    }
    summary.push({ consoles, sustained });
  }
  console.log("\nsustained at real-time pace (consoles x talking channels):");
  for (const s of summary) console.log(`  ${s.consoles} consoles: ${s.sustained} channels (${s.consoles * s.sustained * 50} frames/s out)`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
