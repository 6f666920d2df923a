"use strict";
// Talking from the console page in real Chromium (plain page, fake microphone) against a TLS
// WebSocket test server: holding boxes, F3 on a plain page, focus loss and the 1:1 fallback.
// Set up in the page by the F3 test, for the functions handed to it.
/* global __f3 */
const test = require("node:test");
const assert = require("node:assert/strict");
const { contentDir } = require("../lib/paths");
const { launchChromium, newTestContext } = require("../lib/chromium");
const { startStaticServer } = require("../lib/static-server");
const { startTlsWsServer } = require("../lib/tls-ws-server");
const { signInAtTestServer } = require("../lib/console-browser");

const LOGIN = "dispatcher1";
const CHANNELS = [{ ID: "c1", Name: "Alpha" }, { ID: "c2", Name: "Bravo" }];
const RADIOS = [{ ID: "d1", UserName: "1A1", UserID: "u1" }];
// Generous: the machine running the tests may be busy with builds; nothing here measures speed.
const WAIT_MS = 30000;

let browser;
let web;

test.before(async () => {
  browser = await launchChromium();
  web = await startStaticServer(contentDir);
}, { timeout: 120000 });

test.after(async () => {
  if (browser) await browser.close();
  if (web) await web.close();
});

// A console page signed in to a fresh test server, with the lists sent and the fake
// microphone open (so that a transmission carries voice from its first moment).
async function signedInConsole(t) {
  const server = await startTlsWsServer();
  const context = await newTestContext(browser);
  t.after(async () => { await context.close(); await server.close(); });
  await context.addInitScript(({ login, port }) => {
    try {
      sessionStorage.setItem("login", login);
      sessionStorage.setItem("password", "secret");
      sessionStorage.setItem("serveraddress", "localhost:" + port);
    } catch { /* about:blank has no storage */ }
  }, { login: LOGIN, port: server.port });
  const page = await context.newPage();
  await page.goto(web.url + "/client.html");

  const { connection } = await signInAtTestServer(server, page, { timeoutMs: WAIT_MS, withLogin: [
    { MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: CHANNELS },
    { MessageID: "DATAEX", DataType: 10, Operation: 0, DataObjects: RADIOS },
  ] });
  await page.waitForFunction(() => microphone_stream !== null && audioContext.state === "running", null,
    { timeout: WAIT_MS });
  return { page, context, server, connection };
}

const requests = (connection) => connection.received.filter((m) => m.MessageID === "PTT_REQUEST")
  .map((m) => [m.Destination, m.Type]);
const frames = (connection) => connection.received.filter((m) => m.MessageID === "VOICE_PACKET").length;
const channelBox = (page, id) => page.locator(`#ChannelGrid .channel[data-id="${id}"]`);
const replayLines = (page) => page.locator("#ReplayList .replay-line1").allTextContents();

test("holding a channel box sends Type 2 and voice; letting go sends Type 3 and lists the transmission", async (t) => {
  const { page, server, connection } = await signedInConsole(t);
  const box = channelBox(page, "c1");
  await box.hover();
  await page.mouse.down();
  await server.waitFor(() => requests(connection).length === 1, WAIT_MS);
  assert.deepEqual(requests(connection), [["c1", 2]]);
  assert.equal(await box.locator(".channel-status").textContent(), "Keying…");
  // Half a second of 20 ms frames and more: the microphone is really flowing.
  await server.waitFor(() => frames(connection) >= 25, WAIT_MS);

  await page.mouse.up();
  await server.waitFor(() => requests(connection).length === 2, WAIT_MS);
  assert.deepEqual(requests(connection), [["c1", 2], ["c1", 3]]);
  assert.equal(await box.locator(".channel-status").textContent(), "");
  await page.waitForFunction(() => document.querySelectorAll("#ReplayList .replay-item").length === 1, null,
    { timeout: WAIT_MS });
  assert.deepEqual(await replayLines(page), [`Alpha — ${LOGIN} (you)`]);

  // Voice went out only between the two requests: a few capture blocks later (by the audio
  // engine's own clock, which a busy machine slows alike) nothing follows, up to the answer of a
  // round trip that the server starts after them.
  const releasedAt = await page.evaluate(() => audioContext.currentTime);
  await page.waitForFunction((from) => audioContext.currentTime >= from + 0.5, releasedAt, { timeout: WAIT_MS });
  await server.roundTrip(connection, WAIT_MS);
  const kinds = connection.received.map((m) => (m.MessageID === "PTT_REQUEST" ? m.Type : m.MessageID))
    .filter((kind) => kind !== "DEVICE_CONFIG" && kind !== "LOGIN");
  assert.equal(kinds[0], 2);
  assert.equal(kinds.at(-2), 3);
  assert.equal(kinds.at(-1), "PTT_RESPONSE");
  assert.ok(kinds.slice(1, -2).every((kind) => kind === "VOICE_PACKET"));
});

test("F3 held with auto-repeat keys the paired channel with one request; its release lets go", async (t) => {
  const { page, server, connection } = await signedInConsole(t);
  await channelBox(page, "c2").locator(".deskmic-btn").click();
  // Watches, after the page's own handlers, what Chromium delivered and what became of it.
  await page.evaluate(() => {
    window.__f3 = [];
    for (const type of ["keydown", "keyup"]) {
      window.addEventListener(type, (e) => { if (e.key === "F3") __f3.push([type, e.repeat, e.defaultPrevented]); });
    }
  });
  for (let i = 0; i < 6; i++) await page.keyboard.down("F3"); // repeats after the first
  await page.keyboard.up("F3");
  await server.waitFor(() => requests(connection).length >= 2, WAIT_MS);
  assert.deepEqual(requests(connection), [["c2", 2], ["c2", 3]]);
  assert.deepEqual(await page.evaluate(() => __f3), [["keydown", false, true],
    ...Array(5).fill(["keydown", true, true]), ["keyup", false, true]]);
});

test("switching to another window ends the transmission under way", async (t) => {
  const { page, context, server, connection } = await signedInConsole(t);
  // Without this Chromium tells every page that it has the focus, whatever is in front.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setFocusEmulationEnabled", { enabled: false });
  await page.bringToFront();
  await page.waitForFunction(() => document.hasFocus());

  const box = channelBox(page, "c1");
  await box.hover();
  await page.mouse.down();
  await server.waitFor(() => requests(connection).length === 1, WAIT_MS);
  const other = await context.newPage();
  await other.bringToFront();
  await server.waitFor(() => requests(connection).length === 2, WAIT_MS);
  assert.deepEqual(requests(connection), [["c1", 2], ["c1", 3]]);
  assert.equal(await page.evaluate(() => anyLocalTx()), false);
});

test("an unanswered 1:1 call falls back after 3 s with its banner; the late release sends nothing more", async (t) => {
  const { page, server, connection } = await signedInConsole(t);
  const box = page.locator('#MemberGrid [data-id="d1"]');
  await box.hover();
  await page.mouse.down();
  await server.waitFor(() => requests(connection).length === 1, WAIT_MS);
  const calledAt = Date.now();
  assert.deepEqual(requests(connection), [["d1", 0]]);

  await server.waitFor(() => requests(connection).length === 2, WAIT_MS);
  // Only that the fallback waited: delivery delays on a busy machine blur the exact 3000 ms,
  // which the fake-clock tests pin.
  assert.ok(Date.now() - calledAt >= 2500, "the call was given its 3 s");
  assert.deepEqual(requests(connection), [["d1", 0], ["d1", 1]]);
  const banner = page.locator("#StatusBanner");
  assert.equal(await banner.textContent(), "No 1:1 response from 1A1 — returning to normal group communication.");
  assert.equal(await banner.evaluate((el) => el.classList.contains("show")), true);
  assert.match(await box.textContent(), /Online/);
  await page.waitForFunction(() => document.querySelectorAll("#ReplayList .replay-item").length === 1, null,
    { timeout: WAIT_MS });
  assert.deepEqual(await replayLines(page), [`1:1 — 1A1 — ${LOGIN} (you)`]);

  await page.mouse.up();
  await server.roundTrip(connection, WAIT_MS); // answered after the release has been handled
  assert.deepEqual(requests(connection), [["d1", 0], ["d1", 1]]);
});

test("saving another microphone and output mid-transmission ends the transmission and switches both", async (t) => {
  const { page, server, connection } = await signedInConsole(t);
  await channelBox(page, "c1").locator(".deskmic-btn").click();
  await page.keyboard.down("F3");
  await server.waitFor(() => requests(connection).length === 1, WAIT_MS);

  await page.click("#SettingsBtn");
  await page.waitForFunction(() => document.getElementById("MicSelect").options.length > 2 &&
    document.getElementById("SpeakerSelect").options.length > 2, null, { timeout: WAIT_MS });
  assert.equal(await page.locator("#SpeakerHint").textContent(), "");
  assert.equal(await page.locator("#SpeakerSelect").isDisabled(), false);
  const micId = await page.selectOption("#MicSelect", { label: "Fake Audio Input 1" });
  const speakerId = await page.selectOption("#SpeakerSelect", { label: "Fake Audio Output 1" });
  await page.click("#SettingsSave");

  // The new microphone takes over only after the transmission on the old one has ended.
  await server.waitFor(() => requests(connection).length === 2, WAIT_MS);
  assert.deepEqual(requests(connection), [["c1", 2], ["c1", 3]]);
  await page.waitForFunction((id) => micStream !== null && micStream.getAudioTracks()[0].getSettings().deviceId === id,
    micId[0], { timeout: WAIT_MS });
  await page.waitForFunction((id) => audioContext.sinkId === id, speakerId[0], { timeout: WAIT_MS });
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem("cfg_micId"), localStorage.getItem("cfg_speakerId")]),
    [micId[0], speakerId[0]]);
  assert.equal(await page.locator("#SettingsOverlay").evaluate((el) => el.classList.contains("show")), false);

  await page.keyboard.up("F3"); // finds nothing left to end
  const framesBefore = frames(connection);
  await page.keyboard.down("F3");
  await server.waitFor(() => requests(connection).length === 3, WAIT_MS);
  assert.deepEqual(requests(connection).at(-1), ["c1", 2]);
  await server.waitFor(() => frames(connection) >= framesBefore + 10, WAIT_MS); // the new microphone talks
  await page.keyboard.up("F3");
});
