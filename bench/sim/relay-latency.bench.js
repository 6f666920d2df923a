"use strict";
// Console to console through the simulator, both consoles in real Chromium with the fake
// microphone: the time from a sample entering the sender's capture to its chunk being scheduled
// at the receiver, and the share of frames the receiver's playout buffer drops. Measured with
// the simulator relaying frames as they arrive (the baseline) and, separately, paced at one
// frame per 20 ms; the paced figures are also given as ratios to the baseline.
//
//   node bench/sim/relay-latency.bench.js [--seconds 6]
//
// The sample's entry time is taken as the capture block's callback time less the age of the
// frame's first sample in that block (the block is delivered when its last sample is in), so
// it leaves out the engine's own input latency; the scheduled time is the chunk's start time
// on the receiver's audio clock, mapped to the wall clock when the chunk is started.
const path = require("node:path");
const { setTimeout: sleep } = require("node:timers/promises");
const { launchChromium } = require("../../tests/lib/chromium");
const { openConsolePage } = require("../../tests/lib/console-browser");
const { startStaticServer } = require("../../tests/lib/static-server");
const { contentDir } = require("../../tests/lib/paths");
const { startSim } = require("../../tests/sim/sim-harness");

const args = process.argv.slice(2);
const seconds = Number(args[args.indexOf("--seconds") + 1] || 6) || 6;

// Runs in both pages before their scripts; wraps the page's own functions once they exist.
function instrument() {
  const now = () => performance.timeOrigin + performance.now();
  window.benchSent = []; // [sequence, wall time of the frame's first sample]
  window.benchReceived = []; // sequences in arrival order
  window.benchScheduled = new Map(); // sequence -> wall time the chunk is scheduled to play
  document.addEventListener("DOMContentLoaded", () => {
    const assemble = window.assembleFrames;
    const sendFrame = window.process_microphone_frame;
    let blockTime = 0, blockLength = 0, firstEnd = 0, completed = 0;
    window.assembleFrames = function (event) {
      blockTime = now();
      blockLength = event.inputBuffer.length;
      // The first frame completed in this block ends at this index (frames carry over).
      firstEnd = bufferSamplesCount - currentBufferIndex - 1;
      completed = 0;
      return assemble.call(this, event);
    };
    window.process_microphone_frame = function () {
      const firstSample = firstEnd + completed * bufferSamplesCount - bufferSamplesCount + 1;
      const age = (blockLength - 1 - firstSample) / audioContext.sampleRate * 1000;
      completed++;
      window.benchSent.push([(sequenceNumber + 1) & 0xffff, blockTime - age]);
      return sendFrame.apply(this, arguments);
    };
    const receive = window.process_voice_packet;
    window.process_voice_packet = function (message) {
      const head = atob(message.Data.slice(0, 8));
      window.benchCurrent = (head.charCodeAt(2) << 8) | head.charCodeAt(3);
      window.benchReceived.push(window.benchCurrent);
      return receive.apply(this, arguments);
    };
    const create = SoundBuffer.prototype.createChunk;
    SoundBuffer.prototype.createChunk = function () {
      const player = create.apply(this, arguments);
      player.benchSequence = window.benchCurrent;
      return player;
    };
    const start = AudioBufferSourceNode.prototype.start;
    AudioBufferSourceNode.prototype.start = function (when = 0) {
      if (this.benchSequence !== undefined) {
        const ahead = Math.max(0, when - this.context.currentTime) * 1000;
        window.benchScheduled.set(this.benchSequence, now() + ahead);
      }
      return start.apply(this, arguments);
    };
  });
}

async function openConsole(browser, site, port) {
  const { page } = await openConsolePage(browser, site.url, { serverAddress: `localhost:${port}`,
    login: "dispatcher", password: "corvane", initScripts: [instrument] });
  await page.waitForFunction(() => document.getElementById("ConnText").textContent === "Connected");
  await page.waitForSelector('#ChannelGrid .channel[data-id="grp-1002"]');
  return page;
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

async function measure(browser, site, relay) {
  const sim = await startSim(["--no-traffic", "--relay", relay]);
  try {
    const receiver = await openConsole(browser, site, sim.port);
    const sender = await openConsole(browser, site, sim.port);
    // Let both microphones settle before keying up.
    await sleep(1500);
    const box = await sender.locator('#ChannelGrid .channel[data-id="grp-1002"]').boundingBox();
    await sender.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await sender.mouse.down();
    await sleep(seconds * 1000);
    await sender.mouse.up();
    await sleep(1500);
    const sent = await sender.evaluate(() => window.benchSent);
    const { received, scheduled } = await receiver.evaluate(() => ({
      received: window.benchReceived,
      scheduled: [...window.benchScheduled.entries()],
    }));
    const sentAt = new Map(sent);
    const scheduledAt = new Map(scheduled);
    const latencies = [];
    for (const [sequence, at] of scheduledAt) if (sentAt.has(sequence)) latencies.push(at - sentAt.get(sequence));
    latencies.sort((a, b) => a - b);
    const dropped = received.filter((s) => !scheduledAt.has(s)).length;
    await receiver.context().close();
    await sender.context().close();
    return {
      relay,
      sent: sent.length,
      received: received.length,
      dropped,
      dropShare: received.length ? dropped / received.length : 0,
      median: percentile(latencies, 0.5),
      p95: percentile(latencies, 0.95),
      max: latencies.at(-1),
    };
  } finally {
    await sim.stop();
  }
}

(async () => {
  const browser = await launchChromium();
  const site = await startStaticServer(contentDir);
  try {
    const results = [];
    for (const relay of ["arrival", "paced"]) results.push(await measure(browser, site, relay));
    const base = results[0];
    console.log("relay    frames sent  received  dropped (share)   latency median   p95      max");
    for (const r of results) {
      console.log(`${r.relay.padEnd(8)} ${String(r.sent).padStart(11)}  ${String(r.received).padStart(8)}  ` +
        `${String(r.dropped).padStart(7)} (${(r.dropShare * 100).toFixed(1)}%)  ${r.median.toFixed(0).padStart(9)} ms  ` +
        `${r.p95.toFixed(0).padStart(4)} ms  ${r.max.toFixed(0).padStart(4)} ms`);
    }
    const paced = results[1];
    console.log(`paced vs arrival: median latency x${(paced.median / base.median).toFixed(2)}, ` +
      `dropped share ${(paced.dropShare * 100).toFixed(1)}% vs ${(base.dropShare * 100).toFixed(1)}%`);
  } finally {
    await browser.close();
    await site.close();
  }
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
