"use strict";
// Bad input from the server: nothing shown, the connection stays, later messages still count.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadConsole, signIn } = require("../lib/console-page");
const { serverConfig, configAck, loginResponse } = require("../lib/sign-in-exchange");
const { recordHooks, bannerState, chipState } = require("./session-fixtures");

test("input that is no batch or no message is dropped and later messages are handled", async () => {
  const page = await loadConsole();
  page.ws.serverOpen();
  const junk = [
    "not json", "{\"MessageID\":\"SERVER_CONFIG\"", "", "{}",
    JSON.stringify({ MessageID: "SERVER_CONFIG", AudioSampleRate: 8000, AudioFrameSize: 20 }),
    "42", "\"SERVER_CONFIG\"", "true", "false", "null", "[]",
    JSON.stringify([null, 7, "SERVER_CONFIG", [serverConfig()], {}, { MessageID: "NO_SUCH" },
      { MessageID: 12 }, { messageid: "SERVER_CONFIG" }, { MessageID: "toString" },
      { MessageID: "__proto__" }]),
  ];
  for (const text of junk) page.ws.serverSend(text);
  page.ws.serverSendBinary(new TextEncoder().encode(JSON.stringify([serverConfig()])));

  assert.equal(page.ws.sentText.length, 0);
  assert.deepEqual(bannerState(page), { text: "", shown: false });
  assert.deepEqual(chipState(page), { dot: "status-dot connecting", text: "Connecting…" });
  assert.equal(page.ws.closedByPage, undefined);
  assert.deepEqual(page.errors, []);

  page.ws.serverSend([serverConfig()]);
  assert.deepEqual(page.ws.sentMessages().map((m) => m.MessageID), ["DEVICE_CONFIG"]);
  page.close();
});

test("a malformed element is skipped and the rest of its batch still counts", async () => {
  const page = await loadConsole();
  const seen = [];
  // A handler that trips over a missing member, as a malformed message makes it do.
  page.window.ProcessPTTControl = (message) => { seen.push(message.Control); return message.CallID.length; };
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig(), { MessageID: "PTT_CONTROL", Control: 5 }, null,
    configAck()]);
  assert.deepEqual(page.ws.sentMessages().map((m) => m.MessageID), ["DEVICE_CONFIG", "LOGIN"]);
  assert.deepEqual(seen, [5]);
  assert.deepEqual(bannerState(page), { text: "", shown: false });
  assert.deepEqual(page.errors, []);

  page.ws.serverSend([loginResponse()]);
  assert.equal(page.eval("wsConnected"), true);
  page.close();
});

test("messages of the other parts reach their handlers, before and after the login", async () => {
  const page = await loadConsole();
  const calls = [];
  recordHooks(page, ["ProcessDataexGroups", "ProcessDataexDevices", "ProcessPTTControl",
    "process_voice_packet"], calls);
  const groups = [{ ID: "g1", Name: "North" }];
  const devices = [{ ID: "d1", UserName: "24A1", UserID: "u9" }];
  page.ws.serverOpen();
  page.ws.serverSend([{ MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: groups }]);
  signIn(page);
  const ptt = { MessageID: "PTT_CONTROL", Control: 10, SourceID: "d1", TargetID: "g1", CallID: "c1" };
  const voice = { MessageID: "VOICE_PACKET", Data: "gGoAAQ==" };
  page.ws.serverSend([
    { MessageID: "DATAEX", DataType: 10, Operation: 1, DataObjects: devices },
    { MessageID: "DATAEX", DataType: 11, Operation: 0, DataObjects: [] },
    { MessageID: "DATAEX", DataType: 12, Operation: 0 },
    { MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: { ID: "g2" } },
    ptt, voice,
  ]);
  assert.deepEqual(JSON.parse(JSON.stringify(calls)), [
    ["ProcessDataexGroups", groups, 0],
    ["ProcessDataexDevices", devices, 1],
    ["ProcessPTTControl", ptt],
    ["process_voice_packet", voice],
  ]);
  page.close();
});

test("markup in server texts stays text", async () => {
  const markup = '<img src="x" onerror="window.hacked = true"><b>busy</b>';
  const page = await loadConsole();
  page.ws.serverOpen();
  page.ws.serverSend([serverConfig(), { MessageID: "CONFIG_SERVER_RESPONSE_NACK", Reason: markup }]);
  const banner = page.$("StatusBanner");
  assert.equal(banner.textContent, "Server rejected connection: " + markup);
  assert.equal(banner.children.length, 0);
  assert.equal(page.window.hacked, undefined);
  page.close();
});
