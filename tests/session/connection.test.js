"use strict";
// Losing the connection: teardown, banner, reconnect; and the banner's own timing.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadConsole, signIn } = require("../lib/console-page");
const { serverConfig } = require("../lib/sign-in-exchange");
const { recordHooks, bannerState, chipState } = require("./session-fixtures");

const TEARDOWN_HOOKS = ["clearCallMap", "dropActiveRecordings", "endLocalTxOnLoss", "resetChannelBoxes",
  "resetMemberBoxes"];

test("a loss tears the call state down in order, shows the close code and reconnects after 5000 ms", async () => {
  const page = await loadConsole();
  const calls = [];
  recordHooks(page, TEARDOWN_HOOKS, calls);
  recordHooks(page, ["initAudio"], []); // the audio engine's own banners are not under test here
  const first = signIn(page);
  first.serverClose(4001);

  assert.deepEqual(calls.map(([name]) => name), TEARDOWN_HOOKS);
  assert.equal(page.eval("wsConnected"), false);
  assert.equal(page.eval("isWsOpen()"), false);
  assert.deepEqual(chipState(page), { dot: "status-dot disconnected", text: "Disconnected" });
  assert.deepEqual(bannerState(page), { text: "Connection lost (code 4001). Reconnecting…", shown: true });
  assert.equal(first.sentText.length, 2, "nothing is sent on the way down");

  page.clock.tick(4999);
  assert.equal(page.sockets.length, 1);
  page.clock.tick(1);
  assert.equal(page.sockets.length, 2);
  assert.equal(page.ws.url, "wss://localhost:20014");
  assert.deepEqual(chipState(page), { dot: "status-dot connecting", text: "Connecting…" });
  assert.equal(bannerState(page).shown, true, "the loss banner stays until the next login");

  signIn(page);
  assert.deepEqual(bannerState(page).shown, false);
  assert.deepEqual(chipState(page), { dot: "status-dot connected", text: "Connected" });
  page.close();
});

test("failing attempts show Error then Disconnected and retry every 5000 ms without growing", async () => {
  const page = await loadConsole();
  const chipSeen = [];
  new page.window.MutationObserver((records) => {
    for (const record of records) for (const node of record.addedNodes) chipSeen.push(node.textContent);
  })
    .observe(page.$("ConnText"), { childList: true, characterData: true, subtree: true });
  for (let attempt = 1; attempt <= 4; attempt++) {
    assert.equal(page.sockets.length, attempt);
    page.ws.serverError();
    assert.deepEqual(chipState(page), { dot: "status-dot disconnected", text: "Error" });
    page.ws.serverClose(1006);
    assert.deepEqual(bannerState(page), { text: "Connection lost (code 1006). Reconnecting…", shown: true });
    page.clock.tick(4999);
    assert.equal(page.sockets.length, attempt, `attempt ${attempt}: not before 5000 ms`);
    page.clock.tick(1);
  }
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(chipSeen.slice(0, 6), ["Error", "Disconnected", "Connecting…", "Error", "Disconnected",
    "Connecting…"]);
  assert.equal(page.clock.pending(), 0, "no second timer waits beside the open attempt");
  page.close();
});

test("events of a replaced connection change nothing", async () => {
  const page = await loadConsole();
  const old = signIn(page);
  old.serverClose(1006);
  page.clock.tick(5000);
  const current = page.ws;
  current.serverOpen();

  old.serverError();
  old.serverClose(1006);
  old.serverSend([serverConfig()]);
  assert.deepEqual(chipState(page), { dot: "status-dot connecting", text: "Connecting…" });
  assert.equal(old.sentMessages("DEVICE_CONFIG").length, 1);
  assert.equal(current.sentText.length, 0);
  page.clock.tick(60000);
  assert.equal(page.sockets.length, 2, "never a second connection beside the current one");
  page.close();
});

test("the newest banner wins: an earlier banner's hide does not take down a later one", async () => {
  const page = await loadConsole();
  signIn(page);
  page.eval('showBanner("Microphone unavailable <i>x</i>", 4000)');
  assert.deepEqual(bannerState(page), { text: "Microphone unavailable <i>x</i>", shown: true });
  page.clock.tick(1000);
  page.ws.serverClose(1006);
  page.clock.tick(3500);
  assert.deepEqual(bannerState(page), { text: "Connection lost (code 1006). Reconnecting…", shown: true });

  page.eval('showBanner("Saved.", 5000)');
  page.clock.tick(4999);
  assert.equal(bannerState(page).shown, true);
  page.clock.tick(1);
  assert.deepEqual(bannerState(page), { text: "Saved.", shown: false }, "hidden, text kept");

  page.eval('showBanner("Passing", 4000); hideBanner(); showBanner("Lasting")');
  page.clock.tick(10000);
  assert.deepEqual(bannerState(page), { text: "Lasting", shown: true });
  page.close();
});

test("a teardown step that fails still leaves the reconnect in place", async () => {
  const page = await loadConsole();
  const calls = [];
  recordHooks(page, TEARDOWN_HOOKS, calls);
  page.window.dropActiveRecordings = () => { throw new Error("recordings broke"); };
  const socket = signIn(page);
  // The fake socket calls the close handler directly, so the fault surfaces here.
  assert.throws(() => socket.serverClose(1006), /recordings broke/);
  assert.deepEqual(calls.map(([name]) => name), TEARDOWN_HOOKS.filter((n) => n !== "dropActiveRecordings"));
  assert.equal(bannerState(page).text, "Connection lost (code 1006). Reconnecting…");
  page.clock.tick(5000);
  assert.equal(page.sockets.length, 2);
  page.close();
});
