"use strict";
// A radio heard in real Chromium through the real simulator with voice jitter and loss on: the
// console plays it through the playout worklet, the counters show the lost frames concealed,
// and no frame is played by a player of its own (which is how frames came to overlap).
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { launchChromium } = require("../lib/chromium");
const { openConsolePage } = require("../lib/console-browser");
const { startStaticServer } = require("../lib/static-server");
const { contentDir } = require("../lib/paths");
const { pollFor } = require("../lib/poll");
const { startSim } = require("../sim/sim-harness");

// Runs before the page's scripts: counts the one-shot players the page makes.
function countPlayers() {
  window.playersMade = 0;
  const make = AudioContext.prototype.createBufferSource;
  AudioContext.prototype.createBufferSource = function () {
    window.playersMade++;
    return make.apply(this, arguments);
  };
}

test("a radio through the simulator with jitter and loss: played by the worklet, lost frames concealed", async (t) => {
  const scenarioDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-playout-scenario-"));
  const scenarioFile = path.join(scenarioDir, "radio.json");
  fs.writeFileSync(scenarioFile, JSON.stringify({ steps: [{ at: 2500, radio_talk: { radio: "dev-1204", channel: "grp-1003" } }] }));
  const sim = await startSim(["--scenario", scenarioFile, "--no-traffic",
    "--voice-jitter-ms", "40", "--voice-loss", "5", "--voice-impair-seed", "11"]);
  const site = await startStaticServer(contentDir);
  const browser = await launchChromium();
  t.after(async () => {
    await browser.close();
    await site.close();
    await sim.stop();
    fs.rmSync(scenarioDir, { recursive: true, force: true });
  });
  assert.match(sim.output(), /voice impairment: jitter 0-40 ms, loss 5 %/);

  const { page, pageErrors } = await openConsolePage(browser, site.url,
    { serverAddress: `localhost:${sim.port}`, login: "dispatcher", password: "corvane", initScripts: [countPlayers] });
  await page.waitForFunction(() => document.getElementById("ConnText").textContent === "Connected");
  await page.waitForFunction(() => playoutMode === "worklet");

  const ops2 = '#ChannelGrid .channel[data-id="grp-1003"]';
  await page.waitForSelector(`${ops2}.rx`, { timeout: 15000 });
  await page.waitForSelector(`${ops2}:not(.rx)`, { timeout: 30000 });
  const { total } = await pollFor(() => page.evaluate(() => readPlayoutCounters()),
    (c) => Object.keys(c.calls).length === 0 && c.total.framesPlayed > 0, { what: "the talkspurt played out" });

  const recorded = await page.evaluate(() => replayLog.at(-1).chunks.length);
  assert.ok(recorded > 50, `a real talkspurt (${recorded} frames)`);
  assert.ok(total.concealmentEvents >= 1 && total.framesConcealed >= total.concealmentEvents,
    `lost frames concealed: ${JSON.stringify(total)}`);
  // 5 % of the frames lost at random: the concealed ones are about that many (loss at the
  // very end of the talkspurt is not concealed, there being nothing after it).
  assert.ok(total.framesConcealed <= 0.15 * recorded + 2, JSON.stringify(total));
  assert.equal(await page.evaluate(() => window.playersMade), 0, "no frame played by a player of its own");
  assert.deepEqual(pageErrors, []);
});
