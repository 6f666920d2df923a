"use strict";
// The simulator as a strict dispatch server: the handshake, the conformance check of
// "DEVICE_CONFIG", credentials, and the lists a console gets after signing in.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startSim, connectConsole, deviceConfig } = require("./sim-harness");

test("handshake, login and lists", async (t) => {
  const sim = await startSim(["--no-traffic", "--sample-rate", "16000", "--frame-ms", "10"]);
  t.after(() => sim.stop());

  await t.test("the server speaks first with its configuration, members in order", async () => {
    const c = await connectConsole(sim);
    const config = await c.waitForId("SERVER_CONFIG");
    assert.deepEqual(Object.keys(config), ["MessageID", "VoipPort", "AudioSampleRate", "AudioBitRate", "AudioFrameSize"]);
    assert.equal(config.AudioSampleRate, 16000);
    assert.equal(config.AudioFrameSize, 10);
    assert.equal(c.received.length, 1, "nothing else before DEVICE_CONFIG");
    c.close();
  });

  await t.test("a conforming console is acknowledged, signs in and finds itself in the device list", async () => {
    const c = await connectConsole(sim);
    const response = await c.signIn();
    assert.equal(response.Response, 0);
    assert.equal(typeof response.UserID, "string");
    const channels = await c.waitFor((m) => m.MessageID === "DATAEX" && m.DataType === 12);
    assert.equal(channels.Operation, 0);
    assert.ok(channels.DataObjects.some((g) => /dispatch/i.test(g.Name)), "a dispatch channel");
    assert.ok(channels.DataObjects.length >= 5);
    const devices = await c.waitFor((m) => m.MessageID === "DATAEX" && m.DataType === 10);
    const names = devices.DataObjects.map((d) => d.UserName);
    assert.ok(names.includes("24A1"));
    assert.ok(names.some((n) => !/^\s*([1-9]|[1-6][0-9]|7[0-6])[A-Za-z][0-9]{1,3}\s*$/.test(n)), "non-callsign names");
    const own = devices.DataObjects.find((d) => d.ID === c.deviceId);
    assert.deepEqual(own, { ID: c.deviceId, UserName: "dispatcher", UserID: response.UserID });

    // A second console appears in the first one's list as an add, and leaves as a removal.
    const second = await connectConsole(sim);
    await second.signIn();
    const added = await c.waitFor((m) => m.MessageID === "DATAEX" && m.Operation === 1);
    assert.deepEqual(added.DataObjects, [{ ID: second.deviceId, UserName: "dispatcher", UserID: response.UserID }]);
    second.close();
    const removed = await c.waitFor((m) => m.MessageID === "DATAEX" && m.Operation === 2);
    assert.deepEqual(removed.DataObjects, [{ ID: second.deviceId }]);
    c.close();
  });
});

test("strict DEVICE_CONFIG check refuses with a reason and closes", async (t) => {
  const sim = await startSim(["--no-traffic"]);
  t.after(() => sim.stop());
  const cases = [
    { name: "wrong AppName", text: () => [{ ...deviceConfig(), AppName: "Other" }], reason: /"AppName"/ },
    { name: "VersionCode as text", text: () => [{ ...deviceConfig(), VersionCode: "1" }], reason: /"VersionCode"/ },
    {
      name: "members out of order",
      text: () => {
        const { Ssrc, ...rest } = deviceConfig();
        return [{ ...rest, Ssrc }];
      },
      reason: /out of order/,
    },
    { name: "white space between tokens", text: () => JSON.stringify([deviceConfig()], null, 1), reason: /compactly/ },
    { name: "two messages in the batch", text: () => [deviceConfig(), { MessageID: "LOGIN" }], reason: /exactly one/ },
    {
      name: "StatusID not zero",
      text: () => {
        const m = deviceConfig();
        m.DeviceData.StatusID = "AQAAAAAAAAAAAAAAAAAAAA==";
        return [m];
      },
      reason: /"StatusID"/,
    },
  ];
  for (const { name, text, reason } of cases) {
    await t.test(name, async () => {
      const c = await connectConsole(sim);
      await c.waitForId("SERVER_CONFIG");
      c.send(text());
      const nack = await c.waitForId("CONFIG_SERVER_RESPONSE_NACK");
      assert.match(nack.Reason, reason);
      // Nothing more of the exchange: a LOGIN now gets no answer, and the server closes.
      c.sendOne({ MessageID: "LOGIN" });
      const closed = await c.waitForClose();
      assert.equal(closed.code, 1000);
      assert.equal(c.received.filter((m) => m.MessageID === "LOGIN_RESPONSE").length, 0);
    });
  }
});

test("credentials", async (t) => {
  const sim = await startSim(["--no-traffic", "--user", "trainer:pa ss", "--user", "24A1:x"]);
  t.after(() => sim.stop());
  const cases = [
    { login: "trainer", password: "pa ss", code: 0 },
    { login: "trainer", password: "pa  ss", code: 3 },
    { login: "Trainer", password: "pa ss", code: 3 },
    { login: "trainer", password: null, code: 3 },
    { login: "dispatcher", password: "corvane", code: 3 }, // the demo user is only there by default
    { login: "24A1", password: "x", code: 0 },
  ];
  for (const { login, password, code } of cases) {
    await t.test(`${login} / ${password}`, async () => {
      const c = await connectConsole(sim);
      const response = await c.signIn({ login, password });
      assert.equal(response.Response, code);
      if (code === 0) {
        c.close();
        return;
      }
      // A refused console gets nothing more and is closed by the server.
      const closed = await c.waitForClose();
      assert.equal(closed.code, 1000);
      assert.equal(c.received.filter((m) => m.MessageID === "DATAEX").length, 0);
    });
  }
});
