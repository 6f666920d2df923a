"use strict";
// Malformed input and abrupt ends from one console never reach another or stop the server.
const test = require("node:test");
const assert = require("node:assert/strict");
const net = require("node:net");
const tls = require("node:tls");
const { startSim, connectConsole, controls } = require("./sim-harness");
const { pollFor } = require("../lib/poll");

test("malformed input, huge batches and abrupt disconnects", async (t) => {
  const sim = await startSim(["--no-traffic", "--verbose"]);
  t.after(() => sim.stop());

  // A console that stays signed in throughout and must see nothing of the others' faults.
  const bystander = await connectConsole(sim);
  await bystander.signIn();
  await bystander.waitFor((m) => m.MessageID === "DATAEX" && m.DataType === 10);

  await t.test("garbage of every kind leaves the sender connected and served", async () => {
    const c = await connectConsole(sim);
    await c.signIn();
    const junk = [
      "not json",
      "{\"MessageID\":\"PTT_REQUEST\"}",
      "42",
      "\"text\"",
      "null",
      "true",
      "[]",
      "[1, \"x\", null, [], {}]",
      JSON.stringify([{ MessageID: 7 }, { MessageID: "NO_SUCH_MESSAGE" }]),
      JSON.stringify([{ MessageID: "PTT_REQUEST", Destination: 5, Type: 2 }]),
      JSON.stringify([{ MessageID: "PTT_REQUEST", Destination: "grp-1002" }]),
      JSON.stringify([{ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: "2" }]),
      JSON.stringify([{ MessageID: "PTT_REQUEST", Destination: "no-such-channel", Type: 2 }]),
      JSON.stringify([{ MessageID: "PTT_RESPONSE" }]),
      JSON.stringify([{ MessageID: "VOICE_PACKET" }]),
      JSON.stringify([{ MessageID: "VOICE_PACKET", Data: "!!!" }]),
      JSON.stringify([{ MessageID: "VOICE_PACKET", Data: "AAAA" }]),
      JSON.stringify([{ MessageID: "DEVICE_CONFIG" }]),
      JSON.stringify([{ MessageID: "LOGIN" }]),
      "[" + "[".repeat(5000) + "]".repeat(5000) + "]",
      "[".repeat(1000000),
      "\u00ff\u0000\ud800",
    ];
    for (const text of junk) c.send(text);
    c.ws.send(Buffer.from([0, 1, 2, 3]), { binary: true });
    // The batch goes on after a malformed member: the third message here is still handled.
    const from = c.received.length;
    c.send(JSON.stringify([
      { MessageID: "PTT_REQUEST", Destination: ["x"], Type: 2 },
      { MessageID: "PTT_REQUEST" },
      { MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 2 },
    ]));
    const granted = await c.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 5, { from });
    assert.equal(granted.TargetID, "grp-1003");
    c.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 3 });
    await c.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 7, { from });
    assert.equal(c.closed, null);
    c.close();
  });

  await t.test("a huge batch is handled message by message", async () => {
    const c = await connectConsole(sim);
    await c.signIn();
    const batch = [];
    for (let i = 0; i < 20000; i++) batch.push({ MessageID: "PTT_REQUEST", Destination: `grp-x${i}`, Type: 2 });
    batch.push({ MessageID: "PTT_REQUEST", Destination: "grp-1004", Type: 2 });
    const from = c.received.length;
    c.send(batch);
    const granted = await c.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 5, { from, timeout: 30000 });
    assert.equal(granted.TargetID, "grp-1004");
    c.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1004", Type: 3 });
    await c.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 7, { from });
    c.close();
  });

  await t.test("a message above the size limit closes only that connection", async () => {
    const c = await connectConsole(sim);
    await c.signIn();
    c.send("[" + "\"" + "x".repeat(5 * 1024 * 1024) + "\"]");
    const closed = await c.waitForClose(20000);
    // 1009 when the close frame arrives; 1006 when the server's close resets the socket while
    // the client is still sending the rest of its message.
    assert.ok([1006, 1009].includes(closed.code), `closed with ${closed.code}`);
  });

  await t.test("connections cut at every stage", async () => {
    // TCP only, then gone.
    await new Promise((resolve) => {
      const s = net.connect(sim.port, "127.0.0.1", () => {
        s.destroy();
        resolve();
      });
    });
    // Half a TLS handshake.
    await new Promise((resolve) => {
      const s = net.connect(sim.port, "127.0.0.1", () => {
        s.write(Buffer.from([0x16, 0x03, 0x01, 0x02, 0x00, 0x01]));
        setTimeout(() => {
          s.destroy();
          resolve();
        }, 50);
      });
    });
    // TLS done, no WebSocket upgrade; then garbage instead of an HTTP request.
    await new Promise((resolve) => {
      const s = tls.connect({ port: sim.port, host: "127.0.0.1", rejectUnauthorized: false }, () => {
        s.write("GARBAGE\r\n\r\n");
        setTimeout(() => {
          s.destroy();
          resolve();
        }, 50);
      });
      s.on("error", () => {});
    });
    // Mid-handshake, right after SERVER_CONFIG.
    const early = await connectConsole(sim);
    await early.waitForId("SERVER_CONFIG");
    early.close();
    // While holding a channel and sending voice: the bystander hears the call end.
    const talker = await connectConsole(sim);
    await talker.signIn();
    const from = bystander.received.length;
    talker.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1005", Type: 2 });
    await talker.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 5);
    talker.ws._socket.destroy();
    const ended = await bystander.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 7, { from });
    assert.equal(ended.TargetID, "grp-1005");
    const left = await bystander.waitFor((m) => m.MessageID === "DATAEX" && m.Operation === 2, { from });
    assert.deepEqual(left.DataObjects, [{ ID: talker.deviceId }]);
  });

  await t.test("afterwards a new console still works, and so does the bystander", async () => {
    const c = await connectConsole(sim);
    assert.equal((await c.signIn()).Response, 0);
    const from = bystander.received.length;
    c.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1006", Type: 2 });
    await bystander.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 5, { from });
    c.close();
    assert.equal(bystander.closed, null);
    assert.ok(sim.alive());
  });

  await t.test("the log has one line per message and never a password", () => {
    const log = sim.output();
    assert.doesNotMatch(log, /"Password":"corvane"/);
    assert.match(log, /"Password":"\*\*\*"/);
    assert.match(log, / in {2}\[?\{"MessageID":"LOGIN"\}/);
    assert.match(log, / out \[\{"MessageID":"LOGIN_RESPONSE"/);
  });
  bystander.close();
  assert.ok(controls(bystander).length > 0);
});

// The simulator's log reaches us through a pipe, after the socket events it describes: wait for
// the line rather than expect it at once.
function waitForLog(sim, pattern) {
  return pollFor(() => pattern.test(sim.output()), Boolean, { what: `the log line ${pattern}` });
}

test("limits: objects of many members, frames larger than the configuration, connections", async (t) => {
  const sim = await startSim(["--no-traffic", "--verbose", "--max-connections", "3"]);
  t.after(() => sim.stop());
  const talker = await connectConsole(sim);
  await talker.signIn();
  const listener = await connectConsole(sim);
  await listener.signIn();

  await t.test("an object of 40,000 members is dropped unparsed; the next message is served", async () => {
    const from = talker.received.length;
    const wide = { MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 2 };
    for (let i = 0; i < 40000; i++) wide[`k${i}`] = 0;
    talker.send([wide]);
    talker.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 2 });
    const granted = await talker.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 5, { from });
    assert.equal(granted.TargetID, "grp-1003", "the wide request was not acted on");
    await waitForLog(sim, /dropped: an object with more than 64 members/);
  });

  await t.test("a frame larger than the announced configuration allows is not relayed", async () => {
    const from = listener.received.length;
    const frame = (samples, sequence) => {
      const bytes = Buffer.alloc(12 + samples, 0xd5);
      bytes[0] = 0x80;
      bytes[1] = 106;
      bytes.writeUInt16BE(sequence, 2);
      bytes.writeUInt32BE(12345, 8);
      return bytes.toString("base64");
    };
    talker.sendOne({ MessageID: "VOICE_PACKET", Data: frame(2 * 1024 * 1024, 1) });
    talker.sendOne({ MessageID: "VOICE_PACKET", Data: frame(161, 2) });
    talker.sendOne({ MessageID: "VOICE_PACKET", Data: frame(160, 3) });
    // Relayed in order: the frame of 160 samples arriving first means the larger one never went.
    const relayed = await listener.waitFor((m) => m.MessageID === "VOICE_PACKET", { from });
    assert.equal(Buffer.from(relayed.Data, "base64").readUInt16BE(2), 2, "one sample over is within the slack");
    const next = await listener.waitFor((m) => m.MessageID === "VOICE_PACKET" && m !== relayed, { from });
    assert.equal(Buffer.from(next.Data, "base64").readUInt16BE(2), 3);
    await waitForLog(sim, /VOICE_PACKET dropped: "Data" is longer than a frame/);
    talker.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1003", Type: 3 });
  });

  await t.test("past the connection limit a new connection is closed at once; a freed slot serves again", async () => {
    const third = await connectConsole(sim);
    await third.waitForId("SERVER_CONFIG");
    await assert.rejects(connectConsole(sim), "a fourth connection is refused");
    await waitForLog(sim, /connection refused: 3 connections are open/);
    third.close();
    // The slot frees once the simulator has seen the end of the connection.
    let again = null;
    for (let attempt = 0; attempt < 100 && !again; attempt++) {
      again = await connectConsole(sim).catch(() => null);
      if (!again) await new Promise((r) => setTimeout(r, 100));
    }
    assert.ok(again, "a connection is served again once one has ended");
    assert.equal((await again.signIn()).Response, 0);
    again.close();
    assert.equal(talker.closed, null);
    assert.equal(listener.closed, null);
  });
  talker.close();
  listener.close();
});

test("SIGINT and SIGTERM close every console with going-away and exit cleanly", async (t) => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    await t.test(signal, async (t) => {
      const sim = await startSim(["--no-traffic"]);
      t.after(() => sim.stop()); // only when a step below failed: the test stops it itself
      const a = await connectConsole(sim);
      await a.signIn();
      const b = await connectConsole(sim);
      await b.waitForId("SERVER_CONFIG");
      a.sendOne({ MessageID: "PTT_REQUEST", Destination: "grp-1002", Type: 2 });
      await a.waitFor((m) => m.MessageID === "PTT_CONTROL" && m.Control === 5);
      const result = await sim.stop(signal);
      assert.deepEqual(result, { code: 0, signal: null });
      assert.equal((await a.waitForClose()).code, 1001);
      assert.equal((await b.waitForClose()).code, 1001);
      assert.match(sim.output(), /stopped/);
    });
  }
});
