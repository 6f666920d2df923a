"use strict";
// Start-up of the console page: the sign-in guard, the order of the set-up steps and the first
// connection attempt.
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadConsole } = require("../lib/console-page");
const { recordHooksBeforeLoad, recordHooks, bannerState, chipState } = require("./session-fixtures");

test("a missing or empty user name or server address sends the window back to sign-in", async () => {
  const cases = [
    { name: "no session entries", session: null },
    { name: "empty login", session: { login: "", password: "x", serveraddress: "localhost:20014" } },
    { name: "no server address", session: { login: "d1", password: "x" } },
    { name: "empty server address", session: { login: "d1", password: "x", serveraddress: "" } },
  ];
  for (const { name, session } of cases) {
    const page = await loadConsole({ session });
    assert.ok(page.navigated(), `${name}: should leave for index.html`);
    assert.equal(page.sockets.length, 0, `${name}: no connection`);
    assert.equal(page.$("UserBadge").textContent, "", name);
    assert.deepEqual(chipState(page), { dot: "status-dot", text: "Connecting…" }, name);
    page.close();
  }
});

test("start-up runs its steps in order and then opens one connection to wss:// + the address", async () => {
  const calls = [];
  const hooks = ["renderReplayList", "setupF3Handler", "setupPinButton", "setupKeepAlive"];
  const page = await loadConsole({
    session: { login: " Dispatcher <b>7</b> ", password: "", serveraddress: "example.test:20014" },
    beforeParse: recordHooksBeforeLoad(hooks, calls),
  });
  assert.deepEqual(calls, [...hooks, "connect"]);
  assert.equal(page.sockets.length, 1);
  assert.equal(page.ws.url, "wss://example.test:20014");
  assert.equal(page.ws.sentText.length, 0, "the server speaks first");
  assert.equal(page.$("UserBadge").textContent, " Dispatcher <b>7</b> ");
  assert.equal(page.$("UserBadge").children.length, 0);
  assert.deepEqual(chipState(page), { dot: "status-dot connecting", text: "Connecting…" });
  assert.equal(page.navigated(), false);
  page.close();
});

test("a failing set-up step does not keep the console from connecting", async () => {
  const calls = [];
  const page = await loadConsole({
    beforeParse: recordHooksBeforeLoad(["setupPinButton", "setupKeepAlive"], calls,
      { throwing: ["setupPinButton"] }),
  });
  assert.deepEqual(calls, ["setupPinButton", "setupKeepAlive", "connect"]);
  assert.ok(page.errors.some((e) => /setupPinButton failed/.test(String(e.detail || e.message))),
    "the fault is still reported");
  page.close();
});

test("the settings controls open, save and cancel; only a click on the backdrop itself closes", async () => {
  const page = await loadConsole();
  const calls = [];
  recordHooks(page, ["openSettings", "saveSettings", "closeSettings"], calls);
  const click = (id) => page.$(id).dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
  click("SettingsBtn");
  click("SettingsSave");
  click("SettingsCancel");
  click("SettingsModal");
  click("SettingsOverlay");
  // Cancel's click bubbles to the backdrop but its target is the button.
  assert.deepEqual(calls.map(([name]) => name),
    ["openSettings", "saveSettings", "closeSettings", "closeSettings"]);
  page.close();
});

test("without a WebSocket facility a lasting banner shows and nothing is attempted", async () => {
  const page = await loadConsole({ beforeParse(window) { delete window.WebSocket; } });
  assert.deepEqual(bannerState(page), { text: "WebSocket is not supported by this browser.", shown: true });
  assert.deepEqual(chipState(page), { dot: "status-dot", text: "Connecting…" });
  page.clock.tick(60000);
  assert.equal(page.sockets.length, 0);
  assert.equal(bannerState(page).shown, true);
  page.close();
});
