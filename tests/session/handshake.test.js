"use strict";
// The configuration and login handshake as the server sees it.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadConsole, signIn } = require("../lib/console-page");
const { serverConfig, configAck, loginResponse } = require("../lib/sign-in-exchange");
const { expectedDeviceConfigText, recordHooks, bannerState, chipState } = require("./session-fixtures");

const BASE64_ID = /^[A-Za-z0-9+/]{22}==$/;

function recordSessionWrites(writes) {
  return (window) => {
    const setItem = window.Storage.prototype.setItem;
    window.Storage.prototype.setItem = function (key, value) {
      if (this === window.sessionStorage) writes.push([key, value]);
      return setItem.call(this, key, value);
    };
  };
}

test("SERVER_CONFIG stores the audio values as text, sets the frame and answers with the exact DEVICE_CONFIG", async () => {
  const writes = [];
  const page = await loadConsole({
    session: { login: "  unit 7 ", password: "p\"w\\ \u00e4", serveraddress: "localhost:20014" },
    beforeParse: recordSessionWrites(writes),
  });
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig({ VoipPort: 20015, AudioSampleRate: "16000", AudioBitRate: 128000,
    AudioFrameSize: 30 })]);

  assert.deepEqual(writes, [["VoipPort", "20015"], ["AudioSampleRate", "16000"],
    ["AudioBitRate", "128000"], ["AudioFrameSize", "30"]]);
  assert.equal(page.eval("bufferSamplesCount"), 480);
  assert.equal(page.eval("udpPacketBuffer.constructor.name + udpPacketBuffer.length"), "Uint8Array492");
  assert.equal(page.eval("currentFrame.constructor.name + currentFrame.length"), "Int16Array480");
  assert.equal(page.eval("currentBufferIndex"), 0);

  assert.equal(page.ws.sentText.length, 1);
  const [sent] = page.ws.sentMessages("DEVICE_CONFIG");
  const deviceId = page.window.localStorage.getItem("DeviceID");
  assert.match(deviceId, BASE64_ID);
  assert.match(sent.DeviceData.SessionID, BASE64_ID);
  assert.ok(Number.isInteger(sent.Ssrc) && sent.Ssrc >= 0 && sent.Ssrc <= 0xffffffff);
  assert.equal(page.eval("ssrc"), sent.Ssrc);
  assert.equal(page.ws.sentText[0], expectedDeviceConfigText({ ssrc: sent.Ssrc,
    sessionId: sent.DeviceData.SessionID, deviceId, login: "  unit 7 ", password: "p\"w\\ \u00e4" }));

  page.ws.serverSend([configAck()]);
  assert.equal(page.ws.sentText[1], '[{"MessageID":"LOGIN"}]');
  page.close();
});

test("an absent password goes out as null and a kept DeviceID is used as it stands", async () => {
  const page = await loadConsole({ session: { login: "d1", serveraddress: "localhost:20014" },
    local: { DeviceID: "kept-device-id" } });
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig()]);
  const [sent] = page.ws.sentMessages("DEVICE_CONFIG");
  assert.equal(sent.Password, null);
  assert.equal(sent.DeviceData.ID, "kept-device-id");
  assert.equal(page.window.localStorage.getItem("DeviceID"), "kept-device-id");
  page.close();
});

test("each element of a batch is handled to its end, reply included, before the next", async () => {
  const page = await loadConsole();
  const sentWhenSeen = [];
  page.window.ProcessPTTControl = () => sentWhenSeen.push(page.ws.sentText.length);
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig(), { MessageID: "PTT_CONTROL", Control: 4 },
    configAck(), { MessageID: "PTT_CONTROL", Control: 4 }]);
  assert.deepEqual(sentWhenSeen, [1, 2]);
  assert.deepEqual(page.ws.sentMessages().map((m) => m.MessageID), ["DEVICE_CONFIG", "LOGIN"]);
  page.close();
});

test("every configuration draws a new Ssrc and SessionID under the same device id, also after a reconnect", async () => {
  const page = await loadConsole();
  const first = page.ws;
  signIn(page);
  first.serverSend([serverConfig()]);
  first.serverClose(1006);
  page.clock.tick(5000);
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig()]);

  const configs = [...first.sentMessages("DEVICE_CONFIG"), ...page.ws.sentMessages("DEVICE_CONFIG")];
  assert.equal(configs.length, 3);
  assert.equal(new Set(configs.map((c) => c.DeviceData.ID)).size, 1);
  assert.equal(configs[0].DeviceData.ID, page.window.localStorage.getItem("DeviceID"));
  assert.equal(new Set(configs.map((c) => c.DeviceData.SessionID)).size, 3);
  assert.equal(new Set(configs.map((c) => c.Ssrc)).size, 3);
  page.close();
});

test("a successful login stores the user id, shows the user, hides the banner and starts the audio", async () => {
  const page = await loadConsole();
  const calls = [];
  recordHooks(page, ["initAudio"], calls);
  page.eval('showBanner("an earlier notice")');
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig()]);
  page.ws.serverSend([configAck()]);
  assert.equal(page.eval("wsConnected"), false);
  assert.equal(calls.length, 0);
  page.ws.serverSend([loginResponse({ UserID: "user-42" })]);

  assert.equal(page.window.sessionStorage.getItem("UserID"), "user-42");
  assert.equal(page.$("UserBadge").textContent, "dispatcher1");
  assert.equal(page.eval("wsConnected"), true);
  assert.equal(page.eval("isWsOpen()"), true);
  assert.equal(bannerState(page).shown, false);
  assert.deepEqual(chipState(page), { dot: "status-dot connected", text: "Connected" });
  assert.deepEqual(calls, [["initAudio"]]);
  page.close();
});

test("a refused configuration or login shows a lasting banner and ends reconnecting", async () => {
  const cases = [
    { reply: { MessageID: "CONFIG_SERVER_RESPONSE_NACK", Reason: "busy" },
      banner: "Server rejected connection: busy" },
    { reply: { MessageID: "CONFIG_SERVER_RESPONSE_NACK" },
      banner: "Server rejected connection: no reason given" },
    { reply: { MessageID: "CONFIG_SERVER_RESPONSE_NACK", Reason: { text: "busy" } },
      banner: "Server rejected connection: no reason given" },
    { reply: { MessageID: "LOGIN_RESPONSE", Response: 3 },
      banner: "Login failed (code 3). Check your credentials." },
    { reply: { MessageID: "LOGIN_RESPONSE", UserID: "u" },
      banner: "Login failed (no code given). Check your credentials." },
    { reply: { MessageID: "LOGIN_RESPONSE", Response: null },
      banner: "Login failed (no code given). Check your credentials." },
  ];
  for (const { reply, banner } of cases) {
    const label = JSON.stringify(reply);
    const page = await loadConsole();
    page.ws.serverOpen();
    page.ws.serverSend([serverConfig()]);
    if (reply.MessageID === "LOGIN_RESPONSE") page.ws.serverSend([configAck()]);
    const sentBefore = page.ws.sentText.length;
    page.ws.serverSend([reply]);

    assert.deepEqual(bannerState(page), { text: banner, shown: true }, label);
    assert.deepEqual(chipState(page), { dot: "status-dot connecting", text: "Connecting…" }, label);
    assert.equal(page.ws.sentText.length, sentBefore, `${label}: nothing more is sent`);
    assert.equal(page.ws.closedByPage, undefined, `${label}: the server closes, not the console`);
    assert.equal(page.eval("wsConnected"), false, label);

    page.ws.serverClose(1000);
    page.clock.tick(60000);
    assert.equal(page.sockets.length, 1, `${label}: no new attempt`);
    assert.deepEqual(bannerState(page), { text: banner, shown: true }, label);
    assert.deepEqual(chipState(page), { dot: "status-dot disconnected", text: "Disconnected" }, label);
    page.close();
  }
});

test("a configuration without a whole frame is shown, gets no DEVICE_CONFIG, and a good one still does", async () => {
  const cases = [
    { rate: undefined, frame: 20, shown: "AudioSampleRate missing, AudioFrameSize 20" },
    { rate: "8 kHz", frame: 20, shown: 'AudioSampleRate "8 kHz", AudioFrameSize 20' },
    { rate: 11025, frame: 20, shown: "AudioSampleRate 11025, AudioFrameSize 20" },
    { rate: 8000, frame: 0, shown: "AudioSampleRate 8000, AudioFrameSize 0" },
    { rate: 8000, frame: -20, shown: "AudioSampleRate 8000, AudioFrameSize -20" },
    { rate: 8000, frame: 20.5, shown: "AudioSampleRate 8000, AudioFrameSize 20.5" },
    { rate: { hz: 8000 }, frame: null, shown: "AudioSampleRate not a number, AudioFrameSize null" },
    { rate: 48000, frame: 3600000, shown: "AudioSampleRate 48000, AudioFrameSize 3600000" },
    { rate: 0, frame: 20, shown: "AudioSampleRate 0, AudioFrameSize 20" },
    { rate: "8k", frame: 20, shown: 'AudioSampleRate "8k", AudioFrameSize 20' },
    { rate: 1e9, frame: 20, shown: "AudioSampleRate 1000000000, AudioFrameSize 20" },
    // Whole frames, but rates an audio engine need not support.
    { rate: 1000, frame: 20, shown: "AudioSampleRate 1000, AudioFrameSize 20" },
    { rate: 192000, frame: 20, shown: "AudioSampleRate 192000, AudioFrameSize 20" },
    { rate: 48001, frame: 1000, shown: "AudioSampleRate 48001, AudioFrameSize 1000" },
  ];
  for (const { rate, frame, shown } of cases) {
    const page = await loadConsole();
    page.ws.serverOpen();
    page.ws.serverSend([serverConfig({ AudioSampleRate: rate, AudioFrameSize: frame })]);
    assert.deepEqual(bannerState(page), { shown: true, text: "Server sent an unusable voice configuration (" +
      shown + "). Voice cannot work; waiting for the server." }, shown);
    assert.equal(page.eval("bufferSamplesCount"), 0, shown);
    assert.equal(page.ws.sentMessages("DEVICE_CONFIG").length, 0, shown);
    assert.equal(page.eval("intentionalClose"), false, shown);

    page.ws.serverSend([serverConfig({ AudioSampleRate: 8000, AudioFrameSize: 20 })]);
    assert.equal(page.ws.sentMessages("DEVICE_CONFIG").length, 1, shown);
    assert.equal(page.eval("bufferSamplesCount"), 160, shown);
    page.close();
  }
});

test("configurations at the edges of the accepted range get a frame and a DEVICE_CONFIG", async () => {
  const cases = [
    { rate: 96000, frame: 20, samples: 1920 },
    { rate: 96000, frame: 500, samples: 48000 },
    { rate: 48000, frame: 1000, samples: 48000 },
  ];
  for (const { rate, frame, samples } of cases) {
    const what = `${rate} Hz, ${frame} ms`;
    const page = await loadConsole();
    page.ws.serverOpen();
    page.ws.serverSend([serverConfig({ AudioSampleRate: rate, AudioFrameSize: frame })]);
    assert.equal(bannerState(page).shown, false, what);
    assert.equal(page.ws.sentMessages("DEVICE_CONFIG").length, 1, what);
    assert.equal(page.eval("bufferSamplesCount"), samples, what);
    assert.equal(page.eval("currentFrame.length"), samples, what);
    page.ws.serverSend([configAck()]);
    assert.equal(page.ws.sentMessages("LOGIN").length, 1, what);
    page.close();
  }
});

test("only the answer to a login that was asked for is taken", async () => {
  const cases = [
    { label: "before any configuration", before: [] },
    { label: "after DEVICE_CONFIG, before the acknowledgement", before: [serverConfig()] },
    { label: "a new configuration after the LOGIN went out",
      before: [serverConfig(), configAck(), serverConfig()] },
    // The answer to the lost connection's LOGIN must not count on the next one.
    { label: "on a new connection before its configuration, the LOGIN lost with the last one",
      before: [serverConfig(), configAck()], reconnect: true },
  ];
  for (const { label, before, reconnect } of cases) {
    for (const response of [0, 3]) {
      const page = await loadConsole();
      const calls = [];
      recordHooks(page, ["initAudio"], calls);
      page.ws.serverOpen();
      for (const message of before) page.ws.serverSend([message]);
      if (reconnect) {
        page.ws.serverClose(1006);
        page.clock.tick(5000);
        assert.equal(page.sockets.length, 2, label);
        page.ws.serverOpen();
      }
      const bannerBefore = bannerState(page);
      page.ws.serverSend([loginResponse({ Response: response })]);
      const what = `${label}, Response ${response}`;
      assert.equal(page.eval("wsConnected"), false, what);
      assert.equal(page.eval("intentionalClose"), false, what);
      assert.deepEqual(calls, [], what);
      assert.deepEqual(bannerState(page), bannerBefore, what);
      assert.deepEqual(chipState(page), { dot: "status-dot connecting", text: "Connecting…" }, what);
      assert.equal(page.window.sessionStorage.getItem("UserID"), null, what);
      page.close();
    }
  }

  // A second answer to one login changes nothing either.
  const page = await loadConsole();
  signIn(page);
  const bannerAfterLogin = bannerState(page);
  page.ws.serverSend([{ MessageID: "LOGIN_RESPONSE", Response: 3 }]);
  assert.equal(page.eval("wsConnected"), true);
  assert.equal(page.eval("intentionalClose"), false);
  assert.deepEqual(bannerState(page), bannerAfterLogin);
  page.close();
});

test("an unusable configuration keeps its banner through an unasked login, and a valid one recovers", async () => {
  for (const rate of [undefined, 0, "8k", 1e9]) {
    const page = await loadConsole();
    const calls = [];
    recordHooks(page, ["initAudio"], calls);
    page.ws.serverOpen();
    page.ws.serverSend([serverConfig({ AudioSampleRate: rate })]);
    const banner = bannerState(page);
    assert.match(banner.text, /^Server sent an unusable voice configuration/, String(rate));
    page.ws.serverSend([configAck(), loginResponse()]);
    assert.deepEqual(page.ws.sentMessages().map((m) => m.MessageID), [], String(rate));
    assert.deepEqual(bannerState(page), banner, String(rate));
    assert.equal(page.eval("wsConnected"), false, String(rate));
    assert.deepEqual(calls, [], String(rate));

    signIn(page, { sampleRate: 8000 });
    assert.deepEqual(page.ws.sentMessages().map((m) => m.MessageID), ["DEVICE_CONFIG", "LOGIN"], String(rate));
    assert.equal(page.eval("wsConnected"), true, String(rate));
    assert.equal(bannerState(page).shown, false, String(rate));
    assert.deepEqual(calls, [["initAudio"]], String(rate));
    assert.equal(page.window.sessionStorage.getItem("AudioSampleRate"), "8000", String(rate));
    page.close();
  }
});
