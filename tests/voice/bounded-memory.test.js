"use strict";
// What a call that never ends, a lost connection or a bad configuration may leave behind: every
// recording is bounded (two minutes, then filed and continued), nothing of the audio is lost,
// and no playout buffer outlives its call.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, voicePacket, control, addChannels } = require("./voice-page");
const { serverConfig, configAck, loginResponse } = require("../lib/sign-in-exchange");

const FRAME = 160; // samples per frame at 8000 Hz and 20 ms
const BOUND_FRAMES = 6000; // two minutes of 20 ms frames

function entries(page) {
  return JSON.parse(page.eval(`JSON.stringify(replayLog.map((e) => ({ channelName: e.channelName,
    talker: e.talker, startedAt: e.startedAt, duration: e.duration, frames: e.chunks.length,
    first: e.chunks[0][0], last: e.chunks.at(-1)[${FRAME} - 1] })))`));
}

// Whether a later part of a recording was cut from a backing buffer of an earlier, filed part:
// dropping the later part would then not free that memory while the filed one lives.
function sharesBacking(page, later, earlier) {
  const log = page.eval("replayLog");
  const filed = new Set(log[earlier].chunks.map((chunk) => chunk.buffer));
  return log[later].chunks.some((chunk) => filed.has(chunk.buffer));
}

test("a received call that never ends is filed every two minutes and loses no frame", async () => {
  const page = await openVoiceConsole();
  addChannels(page, "Alpha");
  page.eval('toggleMute("g1")'); // recorded, not played: keeps the fake engine small
  const startedAt = page.clock.now();
  control(page, 5, "k1", { SourceID: "radio-1", SourceName: "24A1", TargetID: "g1" });
  // Frame k carries the sample value k, so that the parts can be checked for order and gaps.
  const value = (k) => (k % 2000) * 8;
  const send = (from, to) => {
    for (let k = from; k < to; k++) page.ws.serverSend([voicePacket(new Array(FRAME).fill(value(k)), "k1", k)]);
  };
  const decoded = (k) => {
    const alaw = page.eval("alawmulaw.alaw");
    return Math.fround(alaw.decodeSample(alaw.encodeSample(value(k))) / 32767);
  };

  send(0, BOUND_FRAMES);
  assert.equal(entries(page).length, 0, "exactly two minutes stay in one recording");
  page.clock.tick(120000);
  send(BOUND_FRAMES, 2 * BOUND_FRAMES + 50);
  const largest = page.eval("Math.max(...[...activeRecordings.values()].map((r) => r.chunks.length))");
  assert.equal(largest, 50);
  control(page, 7, "k1");

  const log = entries(page); // newest first
  assert.deepEqual(log.map((e) => [e.channelName, e.talker, e.frames, e.duration]),
    [["Alpha", "24A1", 50, 1], ["Alpha", "24A1", BOUND_FRAMES, 120], ["Alpha", "24A1", BOUND_FRAMES, 120]]);
  assert.deepEqual(log.map((e) => e.startedAt), [startedAt + 120000, startedAt + 120000, startedAt]);
  const boundaries = [[log[2].last, BOUND_FRAMES - 1], [log[1].first, BOUND_FRAMES],
    [log[1].last, 2 * BOUND_FRAMES - 1], [log[0].first, 2 * BOUND_FRAMES]];
  for (const [sample, k] of boundaries) assert.equal(sample, decoded(k), `frame ${k}`);
  assert.equal(sharesBacking(page, 1, 2), false, "the second part shares memory with the first");
  assert.equal(sharesBacking(page, 0, 1), false, "the third part shares memory with the second");
  assert.equal(page.eval("activeRecordings.size"), 0);
  page.close();
});

test("an own transmission that never ends is filed every two minutes and goes on", async () => {
  const page = await openVoiceConsole();
  addChannels(page, "Alpha");
  page.eval('startChannelPTT("g1")');
  assert.equal(page.eval("localTxChannelId"), "g1");
  const block = Float32Array.from({ length: 2048 }, (_, i) => ((i % 200) - 100) / 128);
  const blocks = Math.ceil((BOUND_FRAMES * FRAME) / 2048) + 1; // 470 blocks: 6016 frames
  for (let b = 0; b < blocks; b++) assert.ok(page.audio.capture(block));
  assert.equal(page.eval("localTxRecording.chunks.length"), 16);
  assert.equal(page.eval("localTxChannelId"), "g1", "the transmission goes on");
  page.eval("stopChannelPTT()");

  const log = entries(page);
  assert.deepEqual(log.map((e) => [e.channelName, e.talker, e.frames]),
    [["Alpha", "dispatcher1 (you)", 16], ["Alpha", "dispatcher1 (you)", BOUND_FRAMES]]);
  assert.equal(page.ws.sentMessages("VOICE_PACKET").length, BOUND_FRAMES + 16);
  // The sample after the last one filed opens the next part.
  const pcm = (x) => Math.fround(Math.trunc(x * 32767) / 32767);
  assert.equal(log[1].last, pcm(block[(BOUND_FRAMES * FRAME - 1) % 2048]));
  assert.equal(log[0].first, pcm(block[(BOUND_FRAMES * FRAME) % 2048]));
  assert.equal(sharesBacking(page, 0, 1), false, "the new part shares memory with the filed one");
  page.close();
});

test("a lost connection takes the playout buffers of its calls: held frames never play, started ones end", async () => {
  const page = await openVoiceConsole({ audio: { worklet: "missing" } }); // the players' buffers
  addChannels(page, "Alpha", "Bravo");
  control(page, 5, "held", { SourceID: "radio-1", SourceName: "24A1", TargetID: "g1" });
  control(page, 5, "playing", { SourceID: "radio-2", SourceName: "24A2", TargetID: "g2" });
  page.ws.serverSend([voicePacket(new Array(FRAME).fill(100), "held")]);
  for (let k = 0; k < 4; k++) page.ws.serverSend([voicePacket(new Array(FRAME).fill(200), "playing")]);
  assert.equal(page.audio.sounding().length, 4);

  page.ws.serverClose(1006);
  assert.equal(page.eval("JSON.stringify([...playoutByCall.keys()])"), '["playing"]');
  page.audio.advance(1);
  assert.equal(page.eval("playoutByCall.size"), 0);
  assert.equal(page.audio.sounding().length, 0);
  assert.equal(page.audio.players.filter((p) => p.startAt !== null).length, 4, "the held frame never played");
  page.close();
});

test("an unusable configuration while signed in does not end voice", async () => {
  const page = await openVoiceConsole({ audio: { worklet: "missing" } }); // frames seen as players
  addChannels(page, "Alpha");
  control(page, 5, "k1", { SourceID: "radio-1", SourceName: "24A1", TargetID: "g1" });
  for (const rate of [0, "8k", 1e9, undefined]) {
    page.ws.serverSend([serverConfig({ AudioSampleRate: rate }), configAck(),
      loginResponse({ UserID: undefined })]);
  }
  for (let k = 0; k < 4; k++) page.ws.serverSend([voicePacket(new Array(FRAME).fill(300), "k1")]);
  assert.deepEqual(page.audio.sounding().map((p) => [p.buffer.length, p.buffer.sampleRate]),
    new Array(4).fill([FRAME, 8000]));
  assert.equal(page.eval("activeRecordings.get('k1').chunks.length"), 4);
  assert.deepEqual(page.errors, []);
  page.close();
});
