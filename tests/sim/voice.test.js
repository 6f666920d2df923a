"use strict";
// Console voice through the simulator: relayed as it arrives or re-timed to the frame period,
// and kept as one WAV file per transmission.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startSim, connectConsole, frameData } = require("./sim-harness");

// G.711 A-law decoding from the standard's segment table, independent of the simulator's.
function alawDecode(code) {
  const a = code ^ 0x55;
  const segment = (a >> 4) & 7;
  const step = segment === 0 ? 2 : 1 << segment;
  const start = segment === 0 ? 0 : 16 << segment;
  const value = (start + (a & 15) * step + step / 2) * 8;
  return a & 0x80 ? value : -value;
}

const pttControl = (m, control) => m.MessageID === "PTT_CONTROL" && m.Control === control;

test("every transmission is saved as one WAV file when asked", async (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-record-"));
  const sim = await startSim(["--no-traffic", "--record-dir", dir, "--user", "../evil name:pw"]);
  t.after(async () => {
    await sim.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });
  const c = await connectConsole(sim);
  await c.signIn({ login: "../evil name", password: "pw" });
  const frames = [];
  for (let f = 0; f < 25; f++) frames.push(Array.from({ length: 160 }, (_, i) => (f * 7 + i) & 0xff));

  c.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 2 });
  await c.waitFor((m) => pttControl(m, 5));
  frames.forEach((codes, f) => c.sendOne({ MessageID: "VOICE_PACKET", Data: frameData(f + 1, codes) }));
  c.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 3 });
  await c.waitFor((m) => pttControl(m, 7));
  // A second, short 1:1 transmission gets its own file.
  c.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-2402", Type: 0 });
  await c.waitFor((m) => pttControl(m, 1));
  c.sendOne({ MessageID: "VOICE_PACKET", Data: frameData(99, frames[0]) });
  c.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-2402", Type: 1 });
  await c.waitFor((m) => pttControl(m, 3));

  const files = fs.readdirSync(dir).sort();
  assert.equal(files.length, 2, files.join(", "));
  assert.ok(files.every((f) => !f.includes("/") && !f.includes("..") && !f.includes(" ")), files.join(", "));
  const group = fs.readFileSync(path.join(dir, files.find((f) => f.includes("Ops_2"))));
  assert.equal(group.toString("ascii", 0, 4), "RIFF");
  assert.equal(group.readUInt32LE(24), 8000);
  assert.equal(group.readUInt32LE(40), 25 * 160 * 2);
  assert.equal(group.length, 44 + 25 * 160 * 2);
  const expected = frames.flat().map(alawDecode);
  for (let i = 0; i < expected.length; i++) assert.equal(group.readInt16LE(44 + 2 * i), expected[i], `sample ${i}`);
  const single = fs.readFileSync(path.join(dir, files.find((f) => f.includes("24A2"))));
  assert.equal(single.readUInt32LE(40), 160 * 2);
  c.close();
});

test("paced relay spreads a burst over frame periods and releases after the last frame", async (t) => {
  const sim = await startSim(["--no-traffic", "--relay", "paced"]);
  t.after(() => sim.stop());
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
  // One block of capture: the console sends 13 frames at once, then lets go at once.
  const sent = [];
  for (let f = 0; f < 13; f++) sent.push(frameData(f, new Array(160).fill(f)));
  for (const data of sent) talker.sendOne({ MessageID: "VOICE_PACKET", Data: data });
  talker.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1006", Type: 3 });
  await listener.waitFor((m) => pttControl(m, 7), { from });
  const after = listener.received.slice(from);
  const voice = after.filter((m) => m.MessageID === "VOICE_PACKET");
  assert.deepEqual(voice.map((m) => m.Data), sent, "every frame, in order");
  const releaseAt = after.findIndex((m) => pttControl(m, 6));
  assert.ok(after.findLastIndex((m) => m.MessageID === "VOICE_PACKET") < releaseAt, "release after the last frame");
  // Paced, never faster than one frame per period (a loaded machine only makes it slower).
  assert.ok(arrivals.at(-1) - arrivals[0] >= 12 * 20 - 10, `spread ${arrivals.at(-1) - arrivals[0]} ms`);
  talker.close();
  listener.close();
});
