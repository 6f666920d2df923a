"use strict";
// How long a message posted from the page takes to reach an audio worklet's processor, in each
// engine, in audio contexts of several rates (the console's runs at the session's rate, 8000 Hz:
// a 16 ms render quantum). A signed-in console page hosts the measurement, each rate in a fresh
// context of its own beside the console's: 150 posts 20 ms apart, each handled by a processor
// that notes Date.now() and currentFrame. At the first rate two more ways in are measured: a
// MessageChannel's port handed to the processor instead of the node's own, and the node's port
// while the processor posts back every quantum (a thread kept awake by its own port's traffic).
// Delivery is printed in ms and in render quanta: a delay that scales with the quantum is the
// render thread's schedule, not the port's.
//
//   node bench/voice/worklet-port.js [--engines chromium,webkit] [--rates 8000,16000,48000]
const { openEngine, waitUntil } = require("../lib/console-engines");
const { startSim } = require("../../tests/sim/sim-harness");
const { distribution } = require("./ear-timing");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const engines = option("--engines", "chromium,webkit").split(",");
const rates = option("--rates", "8000,16000,48000").split(",").map(Number);

const PROCESSOR = `
class PortProbe extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.log = [];
    this.echo = options.processorOptions.way === "echo";
    const handle = (event) => {
      if (event.data === "done") this.port.postMessage(this.log);
      else if (typeof event.data === "object") event.data.port.onmessage = handle;
      else this.log.push([Date.now() - event.data, currentFrame]);
    };
    this.port.onmessage = handle;
  }
  process() {
    if (this.echo) this.port.postMessage(0);
    return true;
  }
}
registerProcessor("port-probe", PortProbe);
`;

// Runs in the page: resolves with [[delivery ms, currentFrame at handling]].
// way: "node" (the node's port), "channel" (a MessageChannel's port handed over), "echo" (the
// node's port, the processor posting every quantum).
const MEASURE = (rate, count, everyMs, source, way) => `(async () => {
  const context = new AudioContext({ sampleRate: ${rate} });
  await context.audioWorklet.addModule(URL.createObjectURL(new Blob([${JSON.stringify(source)}], { type: "text/javascript" })));
  const node = new AudioWorkletNode(context, "port-probe", { processorOptions: { way: "${way}" } });
  node.connect(context.destination);
  let port = node.port;
  if ("${way}" === "channel") {
    const channel = new MessageChannel();
    node.port.postMessage({ port: channel.port2 }, [channel.port2]);
    port = channel.port1;
  }
  if ("${way}" === "echo") node.port.onmessage = () => {};
  await context.resume();
  await new Promise((r) => setTimeout(r, 500));
  for (let i = 0; i < ${count}; i++) {
    port.postMessage(Date.now());
    await new Promise((r) => setTimeout(r, ${everyMs}));
  }
  await new Promise((r) => setTimeout(r, 300));
  const log = await new Promise((r) => {
    node.port.onmessage = (e) => { if (Array.isArray(e.data)) r(e.data); };
    node.port.postMessage("done");
  });
  await context.close();
  return { log, sampleRate: context.sampleRate, baseLatency: context.baseLatency };
})()`;

const WAYS = { node: "node's port", channel: "a MessageChannel's port", echo: "node's port, echo/quantum" };

async function main() {
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "worklet-port-"));
  const sim = await startSim(["--no-traffic"]);
  console.log(`load average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}; post to audio-thread handling, ms: min/p50/p95/p99/max over 150 posts`);
  try {
    for (const name of engines) {
      const engine = await openEngine(name, workDir);
      try {
        const page = await engine.open(sim.port, sim.certFile, [], 300);
        await waitUntil(page, `document.getElementById("ConnText").textContent === "Connected"`, "the console to sign in");
        const runs = rates.map((rate) => [rate, "node"]);
        runs.splice(1, 0, [rates[0], "channel"], [rates[0], "echo"]);
        for (const [rate, way] of runs) {
          const r = await page.evaluate(MEASURE(rate, 150, 20, PROCESSOR, way));
          const d = distribution(r.log.map(([ms]) => ms));
          const quantumMs = (128 * 1000) / r.sampleRate;
          const quanta = new Set(r.log.map(([, f]) => f)).size;
          const inQuanta = d ? [d.min, d.p50, d.max].map((ms) => (ms / quantumMs).toFixed(1)).join("/") : "-";
          console.log(`${engine.name.padEnd(9)} ${String(r.sampleRate).padStart(5)} Hz (quantum ${quantumMs.toFixed(1)} ms) ${WAYS[way].padEnd(24)}: ` +
            `${d ? [d.min, d.p50, d.p95, d.p99, d.max].join("/") : "-"} (min/p50/max ${inQuanta} quanta); ` +
            `handled in ${quanta} distinct quanta of ${r.log.length} posts`);
        }
        await page.close();
      } finally {
        await engine.close();
      }
    }
  } finally {
    await sim.stop();
    fs.rmSync(workDir, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
