"use strict";
// The microphone level meter's drawing: it touches the bar only when the level changes, and
// asks for no display frames while the page is hidden or no microphone exists.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, settle } = require("./voice-page");
const { signIn } = require("../lib/console-page");

// Counts the page's writes to the bar's style.
function watchBar(page) {
  const writes = [];
  const observer = new page.window.MutationObserver((records) => writes.push(...records));
  observer.observe(page.$("MicMeterFill"), { attributes: true, attributeFilter: ["style"] });
  return { count: async () => { await settle(); return writes.length + observer.takeRecords().length; } };
}

function setHidden(page, hidden) {
  const { document } = page.window;
  Object.defineProperty(document, "hidden", { value: hidden, configurable: true });
  Object.defineProperty(document, "visibilityState", { value: hidden ? "hidden" : "visible", configurable: true });
  document.dispatchEvent(new page.window.Event("visibilitychange"));
}

test("the bar is written only when the level changes", async () => {
  const page = await openVoiceConsole();
  const bar = watchBar(page);
  const frames = (n) => { for (let i = 0; i < n; i++) page.audio.frame(); };
  frames(5); // silence: the first frame shows 0 %, the rest leave the bar alone
  assert.equal(await bar.count(), 1);
  assert.equal(page.$("MicMeterFill").style.width, "0%");
  page.audio.levels[10] = 160;
  frames(5);
  assert.equal(await bar.count(), 2);
  assert.equal(page.$("MicMeterFill").style.width, "33%");
  page.audio.levels[10] = 128;
  frames(1);
  assert.equal(await bar.count(), 3);
  assert.equal(page.audio.pendingFrames, 1, "one request for the next frame, never more");
  page.close();
});

test("a hidden page asks for no frames; shown again, the meter goes on", async () => {
  const page = await openVoiceConsole();
  page.audio.frame();
  assert.equal(page.audio.pendingFrames, 1);
  setHidden(page, true);
  page.audio.frame(); // the frame already asked for finds the page hidden and asks no further
  assert.equal(page.audio.pendingFrames, 0);
  setHidden(page, false);
  assert.equal(page.audio.pendingFrames, 1);
  setHidden(page, false); // a second "visible" starts no second loop
  assert.equal(page.audio.pendingFrames, 1);
  page.audio.levels[0] = 226;
  page.audio.frame();
  assert.equal(page.$("MicMeterFill").style.width, "100%");
  page.close();
});

test("without a microphone the meter asks for no frames, before and after sign-in", async () => {
  const page = await openVoiceConsole({ audio: { micRefused: true }, signedIn: false });
  assert.equal(page.audio.pendingFrames, 0);
  signIn(page);
  await settle(); await settle();
  assert.equal(page.eval("micAnalyser"), null);
  assert.equal(page.audio.pendingFrames, 0);
  setHidden(page, true);
  setHidden(page, false);
  assert.equal(page.audio.pendingFrames, 0);
  page.close();
});
