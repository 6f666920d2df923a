"use strict";
// Scripted mode: exact messages at exact times, and the simulated radios' actions on cue.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startSim, connectConsole, controls } = require("./sim-harness");

function writeScenario(value) {
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "corvane-scenario-")), "scenario.json");
  fs.writeFileSync(file, typeof value === "string" ? value : JSON.stringify(value));
  return file;
}

const pttControl = (m, control) => m.MessageID === "PTT_CONTROL" && m.Control === control;

test("a scenario drives exact messages at exact times", async (t) => {
  const file = writeScenario({
    lists: false,
    steps: [
      { at: 0, after: "connect", raw: "connect-time text" },
      { at: 400, send: [{ MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: [{ ID: "s-g1", Name: "Scripted" }] }] },
      {
        at: 600,
        send: [
          { MessageID: "PTT_CONTROL", Control: 10, SourceID: "dev-x", SourceName: "7Q7", TargetID: "s-g1", CallID: "s-1" },
          { MessageID: "PTT_CONTROL", Control: 5, SourceID: "dev-x", SourceName: "7Q7", TargetID: "${console}", CallID: "s-1" },
        ],
      },
      { at: 700, voice: { call: "s-1", frames: 10 } },
      { at: 1200, raw: "[{\"MessageID\":\"PTT_CONTROL\",\"Control\":7,\"CallID\":\"s-1\"}]" },
      { at: 1300, close: 4001 },
    ],
  });
  const sim = await startSim(["--scenario", file]);
  t.after(() => sim.stop());
  const c = await connectConsole(sim);
  const texts = [];
  c.ws.on("message", (data) => texts.push({ text: data.toString(), at: Date.now() }));
  const start = Date.now();
  const login = await c.signIn();
  assert.equal(login.Response, 0);
  const closed = await c.waitForClose(10000);
  assert.equal(closed.code, 4001);

  assert.equal(texts[0].text.startsWith("[{\"MessageID\":\"SERVER_CONFIG\""), true);
  assert.equal(texts[1].text, "connect-time text");
  const afterLogin = texts.slice(texts.findIndex((x) => x.text.includes("LOGIN_RESPONSE")) + 1);
  assert.equal(afterLogin.length, 1 + 1 + 10 + 1, "lists off: only the scripted messages");
  assert.match(afterLogin[0].text, /"Scripted"/);
  const both = JSON.parse(afterLogin[1].text);
  assert.equal(both.length, 2, "one batch as written");
  assert.equal(both[1].TargetID, c.deviceId);
  const voice = afterLogin.slice(2, 12).map((x) => JSON.parse(x.text)[0]);
  assert.ok(voice.every((m) => m.MessageID === "VOICE_PACKET" && m.CallID === "s-1"));
  // Never early: each step waits for its time (a loaded machine can only make it later).
  assert.ok(afterLogin[0].at - start >= 400 - 5);
  assert.ok(afterLogin[11].at - afterLogin[2].at >= 9 * 20 - 5, "voice at real-time pace, not a burst");
  assert.equal(afterLogin[12].text, "[{\"MessageID\":\"PTT_CONTROL\",\"Control\":7,\"CallID\":\"s-1\"}]");
});

test("scripted radios talk on a channel and call the console 1:1", async (t) => {
  const file = writeScenario({
    steps: [
      { at: 100, radio_talk: { radio: "dev-7601", channel: "grp-1004" } },
      { at: 200, radio_call: { radio: "dev-2401" } },
    ],
  });
  const sim = await startSim(["--scenario", file, "--seed", "7"]);
  t.after(() => sim.stop());
  const c = await connectConsole(sim);
  await c.signIn();

  const ring = await c.waitFor((m) => pttControl(m, 0));
  assert.equal(ring.SourceID, "dev-2401");
  assert.equal(ring.SourceName, "24A1");
  assert.equal(ring.TargetID, c.deviceId);
  const afterRing = c.received.length;
  c.sendOne({ MessageID: "PTT_RESPONSE", Destination: ring.SourceID, Response: 0, Type: 0 });
  const privateEnd = await c.waitFor((m) => pttControl(m, 3), { from: afterRing, timeout: 20000 });
  const privateEvents = controls(c, afterRing).filter((m) => m.CallID === ring.CallID).map((m) => m.Control);
  assert.deepEqual(privateEvents, [9, 1, 2, 3]);
  assert.equal(privateEnd.SourceID, "dev-2401");
  const privateVoice = c.received.filter((m) => m.MessageID === "VOICE_PACKET" && m.CallID === ring.CallID);
  assert.ok(privateVoice.length > 25, "the radio talks in the private call");

  const groupEnd = await c.waitFor((m) => pttControl(m, 7) && m.TargetID === "grp-1004", { timeout: 20000 });
  const group = controls(c).filter((m) => m.CallID === groupEnd.CallID);
  assert.deepEqual(group.map((m) => m.Control), [10, 5, 6, 7]);
  assert.equal(group[1].SourceName, "76E1");
  const frames = c.received.filter((m) => m.MessageID === "VOICE_PACKET" && m.CallID === groupEnd.CallID);
  assert.ok(frames.length > 25);
  for (const m of frames) {
    const frame = Buffer.from(m.Data, "base64");
    assert.equal(frame.length, 172);
    assert.equal(frame[0], 0x80);
    assert.equal(frame[1], 106);
  }
  const sequences = frames.map((m) => Buffer.from(m.Data, "base64").readUInt16BE(2));
  for (let i = 1; i < sequences.length; i++) assert.equal(sequences[i], (sequences[i - 1] + 1) & 0xffff);
  // Frames between the press and the release only.
  const idx = (pred) => c.received.findIndex(pred);
  assert.ok(idx((m) => m === group[1]) < idx((m) => m === frames[0]));
  assert.ok(idx((m) => m === frames.at(-1)) < idx((m) => m === group[2]));
});

test("a bad scenario file stops the start with the step named", async () => {
  const file = writeScenario({ steps: [{ at: 0, raw: "ok" }, { at: 5, send: "not a batch" }] });
  await assert.rejects(startSim(["--scenario", file]), /scenario step 2: "send" must be an array/);
});
