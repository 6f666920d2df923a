"use strict";
// The console pages in real Chromium against the simulator: signing in, the lists, keying a
// channel, calling a radio that answers and one that does not, and hearing a scripted radio.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchChromium } = require("../lib/chromium");
const { openConsolePage } = require("../lib/console-browser");
const { startStaticServer } = require("../lib/static-server");
const { contentDir } = require("../lib/paths");
const { startSim, connectConsole } = require("./sim-harness");

const pttControl = (m, control) => m.MessageID === "PTT_CONTROL" && m.Control === control;

async function boxCenter(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Holds the pointer down on a box until `release` resolves.
async function pressBox(page, selector) {
  const { x, y } = await boxCenter(page, selector);
  await page.mouse.move(x, y);
  await page.mouse.down();
  return () => page.mouse.up();
}

const statusOf = (page, selector) => page.locator(`${selector} [class$="-status"]`).textContent();

test("the console in Chromium against the simulator", async (t) => {
  const scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-browser-scenario-"));
  const scenarioFile = path.join(scenarioDir, "radio.json");
  // 12C4 keys up on Ops 2 a moment after the console signs in.
  fs.writeFileSync(scenarioFile, JSON.stringify({ steps: [{ at: 2500, radio_talk: { radio: "dev-1204", channel: "grp-1003" } }] }));
  const sim = await startSim(["--scenario", scenarioFile, "--seed", "3"]);
  const site = await startStaticServer(contentDir);
  const browser = await launchChromium();
  t.after(async () => {
    await browser.close();
    await site.close();
    await sim.stop();
    fs.rmSync(scenarioDir, { recursive: true, force: true });
  });

  // A second console, plain WebSocket, that listens to what the browser console says.
  const listener = await connectConsole(sim);
  await listener.signIn();
  t.after(() => listener.close());

  const { page, pageErrors } = await openConsolePage(browser, site.url,
    { serverAddress: `localhost:${sim.port}`, login: "dispatcher", password: "corvane" });

  await t.test("signs in and shows the channels and the radios with callsigns", async () => {
    await page.waitForFunction(() => document.getElementById("ConnText").textContent === "Connected");
    await page.waitForFunction(() => document.querySelectorAll("#ChannelGrid .channel").length === 7);
    assert.equal(await page.locator('#ChannelGrid .channel.listen-only .channel-name').textContent(), "County Dispatch");
    await page.waitForFunction(() => document.querySelectorAll("#MemberGrid .member").length === 13);
    const names = await page.locator("#MemberGrid .member-name").allTextContents();
    assert.deepEqual(names.slice(0, 4), ["3B7", "5A1", "9C3", "12C4"]);
    assert.ok(!names.includes("Dispatcher North") && !names.includes("dispatcher"));
  });

  await t.test("hears a scripted radio: RX with its callsign, then a replay entry", async () => {
    const ops2 = '#ChannelGrid .channel[data-id="grp-1003"]';
    await page.waitForSelector(`${ops2}.rx`, { timeout: 15000 });
    assert.equal(await page.locator(`${ops2} .talker`).textContent(), "12C4");
    await page.waitForSelector(`${ops2}:not(.rx)`, { timeout: 20000 });
    await page.waitForFunction(() => [...document.querySelectorAll("#ReplayList .replay-line1")]
      .some((e) => e.textContent === "Ops 2 — 12C4"), null, { timeout: 5000 });
  });

  await t.test("keys a channel: granted, voice reaches the other console, released", async () => {
    const ops1 = '#ChannelGrid .channel[data-id="grp-1002"]';
    const from = listener.received.length;
    const release = await pressBox(page, ops1);
    await page.waitForSelector(`${ops1}.tx`);
    assert.equal(await statusOf(page, ops1), "TX — Transmitting");
    const pressed = await listener.waitFor((m) => pttControl(m, 5), { from });
    // The fake microphone's frames arrive relayed, with the call's id.
    await listener.waitFor((m, i) => listener.received.slice(from).filter((x) => x.MessageID === "VOICE_PACKET").length >= 20,
      { from, timeout: 15000, what: "20 relayed frames" });
    const frames = listener.received.slice(from).filter((m) => m.MessageID === "VOICE_PACKET");
    assert.ok(frames.every((m) => m.CallID === pressed.CallID && Buffer.from(m.Data, "base64").length === 172));
    await release();
    await listener.waitFor((m) => pttControl(m, 7), { from });
    await page.waitForSelector(`${ops1}:not(.tx):not(.keying)`);
    assert.equal(await statusOf(page, ops1), "");
  });

  await t.test("calls a radio that answers: 1:1 TX, then Online on release", async () => {
    const radio = '#MemberGrid .member[data-id="dev-2401"]';
    const release = await pressBox(page, radio);
    await page.waitForSelector(`${radio}.tx`);
    assert.equal(await statusOf(page, radio), "1:1 TX");
    await release();
    await page.waitForSelector(`${radio}:not(.tx):not(.keying)`);
    assert.equal(await statusOf(page, radio), "Online");
  });

  await t.test("calls a radio that does not answer: back to group communication after 3 s", async () => {
    const radio = '#MemberGrid .member[data-id="dev-0307"]';
    const release = await pressBox(page, radio);
    await page.waitForSelector(`${radio}.keying`);
    assert.equal(await statusOf(page, radio), "Calling…");
    await page.waitForFunction(() => document.getElementById("StatusBanner").classList.contains("show") &&
      document.getElementById("StatusBanner").textContent ===
        "No 1:1 response from 3B7 — returning to normal group communication.", null, { timeout: 8000 });
    assert.equal(await statusOf(page, radio), "Online");
    await release();
  });

  assert.deepEqual(pageErrors.map((e) => e.message), []);
});
