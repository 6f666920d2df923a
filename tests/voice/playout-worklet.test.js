"use strict";
// The receive path through the playout worklet: the page hands each frame to one playout node
// and the node's processor (the module text the page built, run in the fake engine) mixes the
// calls. The output is read where the node leaves for the master gain.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, voicePacket, settle, control, addChannels, alaw } = require("./voice-page");
const { serverConfig, configAck, loginResponse } = require("../lib/sign-in-exchange");

const FRAME = 160; // 20 ms at 8000 Hz

async function workletConsole(options) {
  const page = await openVoiceConsole(options);
  await page.audio.blobsRead();
  await settle();
  return page;
}

function playoutNode(page) { return page.eval("playoutNode"); }
function frameOf(value) { return new Array(FRAME).fill(value); }
// The float a sample becomes after the A-law round trip, as the page plays it.
function heard(value) { return Math.fround(alaw().decodeSample(alaw().encodeSample(value)) / 32767); }
function output(page) {
  const chunks = playoutNode(page).rendered;
  const all = new Float32Array(chunks.length * 128);
  chunks.forEach((c, i) => all.set(c, i * 128));
  return all;
}
function countOf(samples, value) { return samples.filter((x) => Math.abs(x - value) < 1e-6).length; }
function groupPress(page, callId, channelId, talker = "Bob") {
  control(page, 10, callId, { SourceID: "radio-" + talker, TargetID: channelId });
  control(page, 5, callId, { SourceID: "radio-" + talker, SourceName: talker, TargetID: channelId });
}
// Sends each batch, lets the page post it (at once, or after the few milliseconds that batches
// close together wait), then renders one frame's time of audio.
async function play(page, batches) {
  for (const batch of batches) {
    if (batch.length > 0) page.ws.serverSend(batch);
    await settle();
    page.clock.tick(5);
    page.audio.render(FRAME / 8000);
  }
}
async function counters(page) {
  return JSON.parse(JSON.stringify(await page.eval("readPlayoutCounters()")));
}

test("the playout node: made at the login from jitter.js's text, connected to the master gain", async () => {
  const page = await workletConsole();
  assert.equal(page.eval("playoutMode"), "worklet");
  const node = playoutNode(page);
  assert.equal(node.processorName, "corvane-playout");
  assert.ok(node.outputs.has(page.eval("masterGain")));
  const module = page.audio.workletModules.map((url) => page.audio.moduleText(url)).find((t) => t.includes("corvane-playout"));
  assert.ok(module.includes(page.eval("JitterMixer.toString()")), "the page's own JitterMixer");
  assert.equal(page.eval("playoutWorkletWanted(audioContext)"), true);
  page.close();
});

test("two calls at once are mixed, each whole and in order", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha", "Bravo");
  groupPress(page, "c1", "g1", "Bob");
  groupPress(page, "c2", "g2", "Eve");
  const rounds = 40;
  const batches = [];
  for (let k = 0; k < rounds; k++) batches.push([voicePacket(frameOf(1000), "c1", 100 + k), voicePacket(frameOf(-2000), "c2", 65520 + k)]);
  await play(page, batches);
  control(page, 6, "c1"); // the releases end the talkspurts: what is held plays, then no more
  control(page, 6, "c2");
  await play(page, [[], [], [], [], [], []]);
  const c = await counters(page);
  assert.equal(c.mode, "worklet");
  assert.deepEqual(c.calls, {}, "both talkspurts over");
  assert.ok(c.total.framesPlayed <= 2 * rounds && c.total.framesPlayed + c.total.samplesRemoved / FRAME >= 2 * rounds);
  assert.equal(c.total.framesConcealed, 0);
  const out = output(page);
  assert.ok(countOf(out, heard(1000) + heard(-2000)) > FRAME * 20, "heard together");
  // Besides each talkspurt's 4 ms fade at its end, only single frames and their sum.
  const levels = [heard(1000), heard(-2000), heard(1000) + heard(-2000)];
  const other = out.filter((x) => x !== 0 && !levels.some((v) => Math.abs(x - v) < 1e-6));
  assert.ok(other.length <= 2 * 32 && other.every((x) => x > heard(-2000) && x < heard(1000)),
    `never two frames of one call at once (${other.length} others)`);
  page.close();
});

test("frames lost in the network are concealed and counted; a late one is dropped and counted", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  const batches = [];
  for (let k = 0; k < 60; k++) {
    if (k >= 20 && k < 23) { batches.push([]); continue; } // lost
    if (k === 40) { batches.push([]); continue; } // comes 200 ms late
    batches.push([voicePacket(frameOf(800 + 10 * (k % 7)), "c1", k)]);
    if (k === 50) batches.at(-1).unshift(voicePacket(frameOf(800), "c1", 40));
  }
  await play(page, [...batches, [], [], []]);
  const c = (await counters(page)).calls.c1;
  assert.equal(c.concealmentEvents, 2);
  assert.equal(c.framesConcealed, 4);
  assert.equal(c.framesDroppedLate, 1);
  page.close();
});

test("a three-frame transmission plays whole when its call ends, and the call is then forgotten", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  await play(page, [[1, 2, 3].map((k) => voicePacket(frameOf(500), "c1", k))]);
  assert.equal(countOf(output(page), heard(500)), 0, "held back while prefetching");
  control(page, 6, "c1");
  control(page, 7, "c1");
  await play(page, [[], [], [], []]);
  assert.equal(countOf(output(page), heard(500)), 3 * FRAME);
  assert.deepEqual((await counters(page)).calls, {});
  page.close();
});

test("what a call learned of lateness is kept by its channel: the next press there, a new call, takes it", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha", "Bravo");
  const mixer = () => playoutNode(page).processor.mixer;
  const press = async (callId, channelId) => {
    groupPress(page, callId, channelId);
    await play(page, [1, 2, 3, 4, 5].map((k) => [voicePacket(frameOf(500), callId, k)]));
    const delay = mixer().calls.get(callId).delay;
    control(page, 6, callId);
    control(page, 7, callId);
    await play(page, [[], [], [], [], [], []]);
    return delay;
  };
  const first = await press("c1", "g1");
  const second = await press("c2", "g1");
  const other = await press("c3", "g2");
  assert.equal(second, first, "the same channel's record");
  assert.notEqual(other, first);
  assert.deepEqual([...mixer().learnedKeys].sort(), ["channel:g1", "channel:g2"]);
  page.close();
});

test("a muted channel's frames are recorded, not played", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha");
  page.eval("toggleMute('g1')");
  groupPress(page, "c1", "g1");
  await play(page, [[1, 2, 3, 4, 5].map((k) => voicePacket(frameOf(300), "c1", k)), [], []]);
  assert.equal(page.eval("activeRecordings.get('c1')").chunks.length, 5);
  assert.equal(playoutNode(page).port.posted.filter((m) => m.kind === "frames").length, 0);
  assert.ok(output(page).every((x) => x === 0));
  page.close();
});

// A new login on the same connection (configuration, acknowledgement, login) must drop what the
// previous login's calls held back: held frames would otherwise play in the new session.
test("a login again on the same socket starts afresh: frames held before it never play", async () => {
  for (const worklet of ["ok", "missing"]) {
    const page = await workletConsole({ audio: { worklet } });
    addChannels(page, "Alpha");
    groupPress(page, "c1", "g1");
    await play(page, [[1, 2].map((k) => voicePacket(frameOf(700), "c1", k))]);
    page.ws.serverSend([serverConfig(), configAck(), loginResponse()]);
    await page.audio.blobsRead();
    await settle();
    await settle();
    addChannels(page, "Alpha");
    groupPress(page, "c1", "g1");
    // Two more: with the old two still held, four would start a run.
    await play(page, [[voicePacket(frameOf(700), "c1", 3)], [voicePacket(frameOf(700), "c1", 4)], [], [], []]);
    if (worklet === "ok") {
      assert.equal(page.eval("playoutMode"), "worklet");
      assert.equal(countOf(output(page), heard(700)), 0, worklet);
    } else {
      assert.equal(page.audio.sounding().length + page.audio.players.filter((p) => p.ended).length, 0, worklet);
    }
    page.close();
  }
});

test("a lost connection: a call's run plays on to its end, what a call holds back never plays", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha", "Bravo");
  groupPress(page, "held", "g1");
  groupPress(page, "playing", "g2", "Eve");
  await play(page, [[voicePacket(frameOf(100), "held", 1), ...[1, 2, 3, 4].map((k) => voicePacket(frameOf(200), "playing", k))]]);
  page.ws.serverClose(1006);
  await play(page, [[], [], [], [], [], []]);
  const out = output(page);
  assert.equal(countOf(out, heard(200)), 4 * FRAME);
  assert.equal(countOf(out, heard(100)), 0);
  assert.deepEqual((await counters(page)).calls, {});
  page.close();
});

test("without an audio worklet the players play, and the counters say so", async () => {
  const page = await workletConsole({ audio: { worklet: "missing" } });
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  page.ws.serverSend([1, 2, 3, 4, 5].map((k) => voicePacket(frameOf(300), "c1", k)));
  assert.equal(page.audio.sounding().length, 5);
  const c = await counters(page);
  assert.equal(c.mode, "players");
  assert.equal(c.total.framesPlayed, 5);
  assert.equal(c.calls.c1.framesPlayed, 5);
  assert.equal(c.total.framesConcealed, 0);
  page.close();
});


test("with debugging on, the counters go to the debug log every few seconds", async () => {
  const page = await workletConsole();
  const lines = [];
  page.window.console.log = (text) => lines.push(String(text));
  page.eval("playoutDebug = true");
  page.ws.serverSend([serverConfig(), configAck(), loginResponse()]); // the log starts at a login
  await page.audio.blobsRead();
  await settle();
  await settle();
  page.clock.tick(5000);
  await settle();
  assert.equal(lines.filter((line) => / : playout \{"mode":"worklet","total":\{"framesPlayed":0,/.test(line)).length, 1, lines.join("\n"));
  page.close();
});

test("a release posts the waiting frames at once and leaves no spaced post's timer behind", async () => {
  const page = await workletConsole();
  addChannels(page, "Alpha");
  // The page's clock stands still: every batch after the first waits for the spacing.
  page.eval("performance.now = () => 1000");
  const before = page.clock.pending();
  for (let k = 0; k < 100; k++) {
    groupPress(page, "c1", "g1");
    page.ws.serverSend([voicePacket(frameOf(700), "c1", k)]);
    await settle();
    control(page, 6, "c1");
  }
  assert.ok(page.clock.pending() <= before + 1, `${page.clock.pending() - before} timers pending after 100 releases`);
  const posted = playoutNode(page).port.posted.filter((m) => m.kind === "frames");
  assert.equal(posted.reduce((sum, m) => sum + m.keys.length, 0), 100, "every frame posted, once");
  page.close();
});

test("forced fallbacks: the players play where the playout node is refused, the module fails, or the rates differ", async () => {
  const rows = [
    { name: "node refused after its module loaded", audio: { worklet: "refuses" } },
    { name: "module fails to load", audio: { worklet: "fails" } },
    { name: "login rate other than the context's", relogin: (page) => page.eval("resetPlayout(audioContext, audioContext.sampleRate * 2)") },
  ];
  for (const row of rows) {
    const page = await workletConsole({ audio: row.audio });
    if (row.relogin) { row.relogin(page); await page.audio.blobsRead(); await settle(); }
    assert.equal(page.eval("playoutMode"), "players", row.name);
    addChannels(page, "Alpha");
    groupPress(page, "c1", "g1");
    const before = page.audio.players.length;
    page.ws.serverSend([1, 2, 3, 4].map((k) => voicePacket(frameOf(600), "c1", k)));
    await settle();
    assert.equal(page.audio.players.length - before, 4, `${row.name}: four frames to the players`);
    page.close();
  }
});
