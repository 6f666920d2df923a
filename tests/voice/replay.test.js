"use strict";
// Receive recordings and the replay log: what gets listed, how it reads, how it plays.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, voicePacket, settle, control, addChannels } = require("./voice-page");
const { signIn } = require("../lib/console-page");

function press(page, callId, channelId, talker) {
  control(page, 5, callId, { SourceID: "radio-1", SourceName: talker, TargetID: channelId });
}
function sendFrames(page, callId, count, value = 1000) {
  for (let k = 0; k < count; k++) page.ws.serverSend([voicePacket(new Array(160).fill(value), callId, k)]);
}
function listTexts(page) {
  return [...page.$("ReplayList").children].map((item) => item.className === "replay-empty"
    ? item.textContent
    : [item.querySelector(".replay-line1").textContent, item.querySelector(".replay-line2").textContent]);
}
function durations(page) { return listTexts(page).map(([, line2]) => line2.split(" · ")[1]); }
// A recording of the given number of samples, in 160-sample frames (the last may be shorter).
function recordingOf(samples, name = "Alpha", value = 0.25) {
  const chunks = [];
  for (let left = samples; left > 0; left -= 160) chunks.push(new Float32Array(Math.min(160, left)).fill(value));
  return { channelName: name, talker: "Bob", startedAt: Date.UTC(2026, 0, 1, 12, 0, 0), chunks };
}
function push(page, rec) { page.window.__rec = rec; page.eval("pushReplayEntry(window.__rec)"); }

test("a received transmission is listed when it lasts 0.2 s or more, with its channel and talker", async () => {
  const page = await openVoiceConsole();
  assert.deepEqual(listTexts(page), ["No transmissions yet."]);
  addChannels(page, "Alpha");
  press(page, "c1", "g1", "Bob");
  sendFrames(page, "c1", 9); // 0.18 s
  control(page, 6, "c1");
  assert.deepEqual(listTexts(page), ["No transmissions yet."]);

  press(page, "c1", "g1", "Bob");
  sendFrames(page, "c1", 10); // 0.2 s
  control(page, 7, "c1");
  const [[line1, line2]] = listTexts(page);
  assert.equal(line1, "Alpha — Bob");
  assert.match(line2, /^\d{1,2}:\d{2}:\d{2}(\s?[AP]M)? · 0\.2s$/);

  // A group call on a channel missing from the table reads as 1:1; no talker name reads Unknown.
  press(page, "c2", "g9", "");
  sendFrames(page, "c2", 10);
  control(page, 6, "c2");
  assert.equal(listTexts(page)[0][0], "1:1 — Unknown");
  const item = page.$("ReplayList").firstElementChild;
  assert.equal(item.className, "replay-item");
  assert.equal(item.querySelector(".replay-info").children.length, 2);
  assert.equal(item.querySelector("button.replay-play").textContent, "Play");
  page.close();
});

test("durations show one decimal with halves rounding up", async () => {
  const page = await openVoiceConsole();
  const cases = [[1600, "0.2s"], [2000, "0.3s"], [18880, "2.4s"], [11600, "1.5s"], [2360, "0.3s"], [8000 * 61 + 399, "61.0s"]];
  for (const [samples] of cases) push(page, recordingOf(samples));
  assert.deepEqual(durations(page), cases.map(([, shown]) => shown).reverse());
  page.close();
});

test("the log keeps the ten newest, newest first; names are put in as text", async () => {
  const page = await openVoiceConsole();
  for (let n = 1; n <= 11; n++) push(page, recordingOf(1600, "<b>Ch" + n + "</b>"));
  const lines = listTexts(page).map(([line1]) => line1);
  assert.equal(lines.length, 10);
  assert.equal(lines[0], "<b>Ch11</b> — Bob");
  assert.equal(lines[9], "<b>Ch2</b> — Bob");
  assert.equal(page.$("ReplayList").querySelector("b"), null);
  // Frames are taken over as they are.
  page.window.__rec = recordingOf(1600);
  page.eval("pushReplayEntry(window.__rec)");
  assert.equal(page.eval("replayLog[0].chunks"), page.window.__rec.chunks);
  page.close();
});

test("a second press without a release drops the first part; a connection loss drops what is in progress", async () => {
  const page = await openVoiceConsole();
  addChannels(page, "Alpha");
  press(page, "c1", "g1", "Bob");
  sendFrames(page, "c1", 20);
  press(page, "c1", "g1", "Eve");
  sendFrames(page, "c1", 12);
  control(page, 6, "c1");
  assert.deepEqual(listTexts(page).map(([line1]) => line1), ["Alpha — Eve"]);
  assert.deepEqual(durations(page), ["0.2s"]);

  press(page, "c1", "g1", "Bob");
  sendFrames(page, "c1", 20);
  page.ws.serverClose(1006);
  page.clock.tick(5000);
  signIn(page);
  await settle(); await settle();
  addChannels(page, "Alpha");
  control(page, 6, "c1");
  control(page, 7, "c1");
  assert.equal(listTexts(page).length, 1, "the earlier entry stays, the cut one is not listed");
  page.close();
});

test("replay: the frames in one buffer through the master gain, one at a time, with the button's state", async () => {
  const page = await openVoiceConsole();
  const { audio } = page;
  push(page, recordingOf(1600, "Alpha", 0.5));
  push(page, recordingOf(3200, "Bravo", -0.25));
  const buttons = () => [...page.$("ReplayList").querySelectorAll(".replay-play")];
  const resumesBefore = audio.context.resumeCalls;

  buttons()[1].click(); // Alpha
  const first = audio.players.at(-1);
  assert.equal(first.samples.length, 1600);
  assert.ok(first.samples.every((x) => x === 0.5));
  assert.ok(first.outputs.has(page.eval("masterGain")));
  assert.equal(first.startAt, 0);
  assert.ok(audio.context.resumeCalls > resumesBefore);
  assert.deepEqual(buttons().map((b) => [b.textContent, b.classList.contains("playing")]), [["Play", false], ["…", true]]);

  buttons()[0].click(); // Bravo stops Alpha
  const second = audio.players.at(-1);
  audio.runEnded();
  assert.equal(first.ended, true, "the first replay was stopped");
  assert.deepEqual(buttons().map((b) => b.textContent), ["…", "Play"]);

  // A new entry redraws the list; the replay goes on and the redrawn buttons read Play.
  push(page, recordingOf(1600, "Charlie"));
  assert.equal(second.ended, false);
  assert.deepEqual(buttons().map((b) => b.textContent), ["Play", "Play", "Play"]);
  audio.advance(1);
  assert.equal(page.eval("replaySource"), null);
  page.close();
});

test("a muted channel's transmission is listed and its replay is heard; no replay before the first login", async () => {
  const page = await openVoiceConsole();
  addChannels(page, "Alpha");
  page.eval("toggleMute('g1')");
  press(page, "c1", "g1", "Bob");
  sendFrames(page, "c1", 10, 2000);
  control(page, 6, "c1");
  assert.equal(page.audio.players.length, 0, "not played live");
  page.$("ReplayList").querySelector(".replay-play").click();
  assert.equal(page.audio.players.length, 1);
  assert.equal(page.audio.players[0].samples.length, 1600);
  assert.ok(page.audio.players[0].outputs.has(page.eval("masterGain")));
  page.close();

  const fresh = await openVoiceConsole({ signedIn: false });
  fresh.eval("sampleRate = 8000"); // as if filed by a transmission, without any audio context
  push(fresh, recordingOf(1600));
  fresh.$("ReplayList").querySelector(".replay-play").click();
  assert.equal(fresh.audio.players.length, 0);
  assert.equal(fresh.errors.length, 0);
  fresh.close();
});
