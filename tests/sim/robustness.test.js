"use strict";
// Malformed input and abrupt ends from one console never reach another or stop the server.
const test = require("node:test");
const assert = require("node:assert/strict");
const net = require("node:net");
const tls = require("node:tls");
const { startSim, connectConsole, controls } = require("./sim-harness");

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
    assert.match(log, / in  \[?\{"MessageID":"LOGIN"\}/);
    assert.match(log, / out \[\{"MessageID":"LOGIN_RESPONSE"/);
  });
  bystander.close();
  assert.ok(controls(bystander).length > 0);
});

test("SIGINT and SIGTERM close every console with going-away and exit cleanly", async (t) => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    await t.test(signal, async () => {
      const sim = await startSim(["--no-traffic"]);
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
