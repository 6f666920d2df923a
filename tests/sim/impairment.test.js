"use strict";
// Voice impairment as a console meets it: a talker sends three seconds of voice through the
// simulator with loss, jitter and a periodic hold on; a plain WebSocket console receives it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSim, connectConsole, frameData } = require("./sim-harness");

// The anchor's generator (mulberry32): which frames a seed loses is fixed by its draws alone,
// two per frame here (loss, then jitter), whatever the timing.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const pttControl = (m, control) => m.MessageID === "PTT_CONTROL" && m.Control === control;
const sequenceOf = (data) => Buffer.from(data, "base64").readUInt16BE(2);

test("impaired voice: the seed's frames lost, order kept, a hold arrives as a gap then a clump", async (t) => {
  const frames = 150;
  const sim = await startSim([
    "--no-traffic",
    ...["--voice-loss", "10", "--voice-jitter-ms", "30", "--voice-hold", "300:1.5:1", "--voice-impair-seed", "3"],
  ]);
  t.after(() => sim.stop());
  assert.match(sim.output(), /voice impairment: jitter 0-30 ms, loss 10 %, hold 300 ms every 1\.5 s \(first at 1 s\), seed 3\n/);
  const talker = await connectConsole(sim);
  await talker.signIn();
  const listener = await connectConsole(sim);
  await listener.signIn();
  const arrivals = [];
  listener.ws.on("message", (data) => {
    if (data.toString().includes("VOICE_PACKET")) arrivals.push(Date.now());
  });
  talker.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1006", Type: 2 });
  await listener.waitFor((m) => pttControl(m, 5));
  const from = listener.received.length;

  // One frame every 20 ms, as a console's capture sends them.
  await new Promise((resolve) => {
    let f = 0;
    const timer = setInterval(() => {
      talker.sendOne({ MessageID: "VOICE_PACKET", Data: frameData(f, new Array(160).fill(f & 0xff)) });
      if (++f === frames) {
        clearInterval(timer);
        resolve();
      }
    }, 20);
  });
  talker.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1006", Type: 3 });
  await listener.waitFor((m) => pttControl(m, 7), { from });

  const after = listener.received.slice(from);
  const got = after.filter((m) => m.MessageID === "VOICE_PACKET").map((m) => sequenceOf(m.Data));
  const random = mulberry32(3);
  const kept = [];
  for (let f = 0; f < frames; f++) {
    const lost = random() < 0.1;
    random();
    if (!lost) kept.push(f);
  }
  assert.ok(kept.length >= 0.8 * frames && kept.length <= 0.97 * frames, `the seed keeps ${kept.length}`);
  assert.deepEqual(got, kept, "exactly the frames the seed keeps, in order");
  const releaseAt = after.findIndex((m) => pttControl(m, 6));
  assert.ok(after.findLastIndex((m) => m.MessageID === "VOICE_PACKET") < releaseAt, "the release waits behind held voice");

  // Holds at 1 s and 2.5 s: the two longest silences, each ended by the held frames at once.
  // The longest rather than the first two over 250 ms, so that a pause of a busy machine's
  // timers elsewhere in the run is not taken for a hold.
  const gaps = arrivals.slice(1).map((at, i) => ({ gap: at - arrivals[i], end: i + 1 }));
  const holds = [...gaps].sort((a, b) => b.gap - a.gap).slice(0, 2);
  assert.ok(holds.every((g) => g.gap >= 250), `gaps ${JSON.stringify(gaps.map((g) => g.gap))}`);
  for (const { end } of holds) {
    const clump = arrivals.slice(end).filter((at) => at - arrivals[end] <= 60).length;
    assert.ok(clump >= 8, `${clump} frames arrived with the first after a hold`);
  }
  talker.close();
  listener.close();
});
