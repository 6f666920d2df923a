"use strict";
// How long a message posted from the page takes to reach an audio worklet's processor, in each
// engine, in audio contexts of several rates (the console's runs at the session's rate, 8000 Hz:
// a 16 ms render quantum). A signed-in console page hosts the measurement, each rate in a fresh
// context of its own beside the console's: 150 posts 20 ms apart, each handled by a processor
// that notes Date.now() and currentFrame.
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
  constructor() {
    super();
    this.log = [];
    this.port.onmessage = (event) => {
      if (event.data === "done") this.port.postMessage(this.log);
      else this.log.push([Date.now() - event.data, currentFrame]);
    };
  }
  process() { return true; }
}
registerProcessor("port-probe", PortProbe);
`;

// Runs in the page: resolves with [[delivery ms, currentFrame at handling]].
const MEASURE = (rate, count, everyMs, source) => `(async () => {
  const context = new AudioContext({ sampleRate: ${rate} });
  await context.audioWorklet.addModule(URL.createObjectURL(new Blob([${JSON.stringify(source)}], { type: "text/javascript" })));
  const node = new AudioWorkletNode(context, "port-probe");
  node.connect(context.destination);
  await context.resume();
  await new Promise((r) => setTimeout(r, 500));
  for (let i = 0; i < ${count}; i++) {
    node.port.postMessage(Date.now());
    await new Promise((r) => setTimeout(r, ${everyMs}));
  }
  await new Promise((r) => setTimeout(r, 300));
  const log = await new Promise((r) => { node.port.onmessage = (e) => r(e.data); node.port.postMessage("done"); });
  await context.close();
  return { log, sampleRate: context.sampleRate, baseLatency: context.baseLatency };
})()`;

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
        for (const rate of rates) {
          const r = await page.evaluate(MEASURE(rate, 150, 20, PROCESSOR));
          const d = distribution(r.log.map(([ms]) => ms));
          const quanta = new Set(r.log.map(([, f]) => f)).size;
          console.log(`${engine.name.padEnd(9)} ${String(r.sampleRate).padStart(5)} Hz (quantum ${((128 * 1000) / r.sampleRate).toFixed(1)} ms): ` +
            `${d ? [d.min, d.p50, d.p95, d.p99, d.max].join("/") : "-"}; handled in ${quanta} distinct quanta of ${r.log.length} posts`);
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
