"use strict";
// Floor control as a real dispatch server runs it, seen by two plain WebSocket consoles.
const test = require("node:test");
const assert = require("node:assert/strict");
const { setTimeout: sleep } = require("node:timers/promises");
const { startSim, connectConsole, controls } = require("./sim-harness");

// One voice frame as a console sends it: header, then 160 A-law codes of `fill`.
function voiceData(sequence, ssrc = 12345, fill = 0x55) {
  const frame = Buffer.alloc(172, fill);
  frame.writeUInt8(0x80, 0);
  frame.writeUInt8(106, 1);
  frame.writeUInt16BE(sequence & 0xffff, 2);
  frame.writeUInt32BE(0, 4);
  frame.writeUInt32BE(ssrc, 8);
  return frame.toString("base64");
}

const pttControl = (m, control) => m.MessageID === "PTT_CONTROL" && m.Control === control;

test("floor control between two consoles and the radios", async (t) => {
  const sim = await startSim(["--no-traffic"]);
  t.after(() => sim.stop());
  const a = await connectConsole(sim);
  await a.signIn();
  const b = await connectConsole(sim);
  await b.signIn({ login: "dispatcher" });
  t.after(() => {
    a.close();
    b.close();
  });

  await t.test("a free channel is granted: 10 then 5 with the console as talker, to every console", async () => {
    const fromA = a.received.length;
    const fromB = b.received.length;
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 2 });
    await a.waitFor((m) => pttControl(m, 5), { from: fromA });
    await b.waitFor((m) => pttControl(m, 5), { from: fromB });
    for (const [c, from] of [[a, fromA], [b, fromB]]) {
      const [enter, pressed] = controls(c, from);
      assert.deepEqual(Object.keys(enter), ["MessageID", "Control", "SourceID", "SourceName", "TargetID", "CallID"]);
      assert.equal(enter.Control, 10);
      assert.equal(pressed.Control, 5);
      for (const m of [enter, pressed]) {
        assert.equal(m.SourceID, a.deviceId);
        assert.equal(m.SourceName, "dispatcher");
        assert.equal(m.TargetID, "grp-1002");
      }
      assert.equal(enter.CallID, pressed.CallID);
    }
  });

  await t.test("voice of the talker reaches the other console with the CallID; a non-holder's is dropped", async () => {
    const callId = controls(a).at(-1).CallID;
    const fromA = a.received.length;
    const fromB = b.received.length;
    const sent = [1, 2, 3].map((n) => voiceData(n));
    for (const data of sent) a.sendOne({ MessageID: "VOICE_PACKET", Data: data });
    b.sendOne({ MessageID: "VOICE_PACKET", Data: voiceData(9, 999) });
    await b.waitFor((m) => m.MessageID === "VOICE_PACKET" && m.Data === sent[2], { from: fromB });
    const relayed = b.received.slice(fromB).filter((m) => m.MessageID === "VOICE_PACKET");
    assert.deepEqual(relayed.map((m) => m.Data), sent);
    assert.ok(relayed.every((m) => m.CallID === callId));
    // Frames get no answer. A channel that b takes after its frame is told to every console, a
    // included, after anything that frame or a's own could have brought: the end of the check.
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 2 });
    await a.waitFor((m) => pttControl(m, 5) && m.TargetID === "grp-1003", { from: fromA });
    assert.equal(a.received.slice(fromA).filter((m) => m.MessageID === "VOICE_PACKET").length, 0);
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 3 });
    await a.waitFor((m) => pttControl(m, 7) && m.TargetID === "grp-1003", { from: fromA });
    await b.waitFor((m) => pttControl(m, 7) && m.TargetID === "grp-1003", { from: fromB });
  });

  await t.test("a busy channel is not granted", async () => {
    const fromB = b.received.length;
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 2 });
    // A release of a channel the console does not hold changes nothing either.
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 3 });
    // Refusals get no answer; a 1:1 call to a radio that answers gets one at once, after them.
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-2401", Type: 0 });
    await b.waitFor((m) => pttControl(m, 1) && m.TargetID === "dev-2401", { from: fromB });
    assert.deepEqual(controls(b, fromB).map((m) => [m.Control, m.TargetID]), [[9, "dev-2401"], [1, "dev-2401"]]);
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-2401", Type: 1 });
    await b.waitFor((m) => pttControl(m, 3) && m.TargetID === "dev-2401", { from: fromB });
  });

  await t.test("the release brings 6 then 7 to every console, and the channel is free again", async () => {
    const fromA = a.received.length;
    const fromB = b.received.length;
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 3 });
    await b.waitFor((m) => pttControl(m, 7), { from: fromB });
    await a.waitFor((m) => pttControl(m, 7), { from: fromA });
    assert.deepEqual(controls(a, fromA).map((m) => m.Control), [6, 7]);
    assert.deepEqual(controls(b, fromB).map((m) => m.Control), [6, 7]);
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 2 });
    const pressed = await b.waitFor((m) => pttControl(m, 5) && m.SourceID === b.deviceId, { from: fromB });
    // A console that signs in now learns of the call in progress.
    const late = await connectConsole(sim);
    await late.signIn();
    const ongoing = await late.waitFor((m) => pttControl(m, 5));
    assert.equal(ongoing.CallID, pressed.CallID);
    assert.deepEqual(controls(late).map((m) => m.Control), [10, 5]);
    late.close();
    const fromA2 = a.received.length;
    b.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 3 });
    await b.waitFor((m) => pttControl(m, 7), { from: fromB });
    await a.waitFor((m) => pttControl(m, 7), { from: fromA2 });
  });

  await t.test("a radio that answers: 9 and 1 on the call, 2 and 3 on the release, to the caller only", async () => {
    const fromA = a.received.length;
    const fromB = b.received.length;
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-2401", Type: 0 });
    await a.waitFor((m) => pttControl(m, 1), { from: fromA });
    const [enter, pressed] = controls(a, fromA).filter((m) => m.TargetID === "dev-2401");
    assert.equal(enter.Control, 9);
    assert.equal(enter.SourceID, a.deviceId);
    assert.equal(enter.TargetID, "dev-2401");
    assert.equal(pressed.SourceID, a.deviceId);
    assert.equal(pressed.CallID, enter.CallID);
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-2401", Type: 1 });
    await a.waitFor((m) => pttControl(m, 3), { from: fromA });
    assert.deepEqual(controls(a, fromA).filter((m) => m.TargetID === "dev-2401").map((m) => m.Control), [9, 1, 2, 3]);
    assert.deepEqual(controls(b, fromB).filter((m) => m.TargetID === "dev-2401"), []);
  });

  await t.test("a radio configured not to answer stays silent past the 3-second fallback", async () => {
    const fromA = a.received.length;
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-0307", Type: 0 });
    a.sendOne({ MessageID: "VOICE_PACKET", Data: voiceData(50) });
    await sleep(3200); // the fallback's own three seconds, which must pass in silence
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-0307", Type: 1 });
    // The console is free to call again at once; the answer to that call comes after anything
    // the late release could have brought.
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-1204", Type: 0 });
    await a.waitFor((m) => pttControl(m, 1) && m.TargetID === "dev-1204", { from: fromA });
    assert.deepEqual(controls(a, fromA).map((m) => [m.Control, m.TargetID]), [[9, "dev-1204"], [1, "dev-1204"]]);
    a.sendOne({ MessageID: "PTT_REQUEST", Destination: "dev-1204", Type: 1 });
    await a.waitFor((m) => pttControl(m, 3), { from: fromA });
  });
});
