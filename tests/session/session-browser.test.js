"use strict";
// In real Chromium against a TLS WebSocket server: the handshake, and the status chip through
// connect, close, a refused attempt and the reconnect.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launchChromium, newTestContext } = require("../lib/chromium");
const { startStaticServer } = require("../lib/static-server");
const { startTlsWsServer } = require("../lib/tls-ws-server");
const { contentDir } = require("../lib/paths");
const { signInAtTestServer } = require("../lib/console-browser");

// Records every distinct state of the status chip as "dot classes|text".
function recordChip() {
  document.addEventListener("DOMContentLoaded", () => {
    const dot = document.getElementById("ConnDot");
    const text = document.getElementById("ConnText");
    window.chipLog = [];
    const snapshot = () => {
      const state = `${dot.className}|${text.textContent}`;
      if (window.chipLog.at(-1) !== state) window.chipLog.push(state);
    };
    snapshot();
    new MutationObserver(snapshot).observe(dot, { attributes: true });
    new MutationObserver(snapshot).observe(text, { childList: true, characterData: true, subtree: true });
  });
}

const bannerText = (page) => page.evaluate(() => {
  const banner = document.getElementById("StatusBanner");
  return banner.classList.contains("show") ? banner.textContent : null;
});
const chipText = (page, text) => page.waitForFunction(
  (expected) => document.getElementById("ConnText").textContent === expected, text);

test("Chromium signs in over TLS, shows each connection state and reconnects after a loss", async (t) => {
  const browser = await launchChromium();
  const site = await startStaticServer(contentDir);
  let server = await startTlsWsServer();
  const port = server.port;
  t.after(async () => { await browser.close(); await site.close(); await server.close(); });

  const context = await newTestContext(browser);
  await context.addInitScript((address) => {
    sessionStorage.setItem("login", " dispatcher 1 ");
    sessionStorage.setItem("password", "s3cret");
    sessionStorage.setItem("serveraddress", address);
  }, `localhost:${port}`);
  await context.addInitScript(recordChip);
  const page = await context.newPage();
  await page.clock.install();
  await page.goto(`${site.url}/client.html`);

  const first = await signInAtTestServer(server, page);
  assert.equal(first.connection.received[0].MessageID, "DEVICE_CONFIG", "the console waits for the server");
  assert.equal(first.deviceConfig.Password, "s3cret");
  assert.equal(first.deviceConfig.DeviceData.Login, " dispatcher 1 ");
  assert.equal(await page.textContent("#UserBadge"), " dispatcher 1 ");

  // From here on the page's time moves only when the test moves it, so that no reconnect can
  // overtake the server's changes below however slow the machine is.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));

  // The server ends the session; the console shows the code and waits 5000 ms.
  first.connection.close(4001);
  await chipText(page, "Disconnected");
  assert.equal(await bannerText(page), "Connection lost (code 4001). Reconnecting…");

  // The next attempt finds no server.
  await server.close();
  await page.clock.fastForward(5000);
  await page.waitForFunction(() => window.chipLog.filter((s) => s.endsWith("|Disconnected")).length === 2);
  assert.equal(await bannerText(page), "Connection lost (code 1006). Reconnecting…");

  // The one after that gets through and signs in again under the same device id.
  server = await startTlsWsServer({ port });
  await page.clock.fastForward(5000);
  const second = await signInAtTestServer(server, page);
  assert.equal(second.deviceConfig.DeviceData.ID, first.deviceConfig.DeviceData.ID);
  assert.notEqual(second.deviceConfig.DeviceData.SessionID, first.deviceConfig.DeviceData.SessionID);
  assert.notEqual(await bannerText(page), "Connection lost (code 1006). Reconnecting…");
  assert.equal(server.connections.length, 1);

  assert.deepEqual(await page.evaluate(() => window.chipLog), [
    "status-dot|Connecting…",
    "status-dot connecting|Connecting…",
    "status-dot connected|Connected",
    "status-dot disconnected|Disconnected",
    "status-dot connecting|Connecting…",
    "status-dot disconnected|Error",
    "status-dot disconnected|Disconnected",
    "status-dot connecting|Connecting…",
    "status-dot connected|Connected",
  ]);
  await context.close();
});
