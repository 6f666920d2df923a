"use strict";
// The players' playout buffer on a fake audio clock, and the receive path from "VOICE_PACKET"
// to the buffers of the calls where the engine has no audio worklet (playout-worklet.test.js
// has the worklet's).
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, voicePacket, settle, control, addChannels } = require("./voice-page");
const { signIn } = require("../lib/console-page");

async function signInAgain(page) {
  signIn(page);
  await settle();
  await settle();
}

const FRAME_SECONDS = 0.02; // 160 samples at 8000 Hz
const near = (a, b) => Math.abs(a - b) < 1e-9;

function assertBackToBack(players, from, message) {
  players.forEach((p, i) => assert.ok(near(p.startAt, from + i * FRAME_SECONDS),
    `${message}: chunk ${i} starts at ${p.startAt}, expected ${from + i * FRAME_SECONDS}`));
}

async function bufferPage() {
  const page = await openVoiceConsole();
  page.audio.advance(5); // a clock that is not at zero
  page.eval("var testBuffer = new SoundBuffer(audioContext, 8000, 10, 3, false)");
  const add = (count) => { for (let i = 0; i < count; i++) page.eval("testBuffer.addChunk(new Float32Array(160))"); };
  const started = () => page.audio.players.filter((p) => p.startAt !== null);
  return { page, add, started, buffer: () => page.eval("testBuffer") };
}

test("four frames into an idle buffer: three wait, the fourth starts all four back to back from now", async () => {
  const { page, add, started, buffer } = await bufferPage();
  add(3);
  assert.equal(page.audio.players.length, 3);
  assert.equal(started().length, 0);
  assert.equal(buffer().isPlaying, false);
  add(1);
  assert.equal(started().length, 4);
  assertBackToBack(started(), 5, "first run");
  assert.ok(page.audio.players.every((p) => p.outputs.has(page.eval("masterGain"))));

  // When the last chunk has ended the buffer is idle again and the next three wait once more.
  page.audio.advance(4 * FRAME_SECONDS);
  assert.equal(buffer().isPlaying, false);
  assert.equal(buffer().chunks.length, 0);
  assert.equal(buffer().startTime, 0);
  assert.equal(buffer().lastChunkOffset, 0);
  add(3);
  assert.equal(started().length, 4);
  add(1);
  assertBackToBack(started().slice(4), 5 + 4 * FRAME_SECONDS, "second run");
  page.close();
});

test("thirteen frames at once: eleven play back to back, the twelfth and thirteenth are lost", async () => {
  const { page, add, started, buffer } = await bufferPage();
  add(13);
  assert.equal(page.audio.players.length, 11);
  assertBackToBack(started(), 5, "run");
  assert.equal(buffer().chunks.length, 11);
  // As chunks end, room returns: one ended chunk lets one more frame in, on the timetable.
  page.audio.advance(FRAME_SECONDS);
  add(2);
  assert.equal(page.audio.players.length, 12);
  assert.ok(near(page.audio.players[11].startAt, 5 + 11 * FRAME_SECONDS));
  page.close();
});

test("a frame whose start time has passed re-bases the timetable on now: nothing overlaps", async () => {
  const { page, add, started } = await bufferPage();
  add(4);
  // All four have finished at 5.08, before their end handlers ran (the page's thread was held up).
  page.audio.advance(0.1, { runEnded: false });
  add(2);
  const [late, next] = started().slice(4);
  assert.ok(near(late.startAt, 5.1), "starts now");
  assert.ok(near(next.startAt, 5.12), "the next follows it, not the old timetable");
  // While playing, a late frame after a stall: the rest of the run moves with it.
  page.audio.advance(0.015);
  add(1);
  const [third] = started().slice(6);
  assert.ok(near(third.startAt, 5.14), "on time: queued after the last");
  page.audio.advance(0.2, { runEnded: false });
  add(2);
  const [after, afterNext] = started().slice(7);
  assert.ok(near(after.startAt, 5.315), "past its time: starts now");
  assert.ok(near(afterNext.startAt, 5.335));
  page.close();
});

// ---- receive path -----------------------------------------------------------------------

// The receive path through the players: an engine without an audio worklet.
function playersConsole(options = {}) { return openVoiceConsole({ ...options, audio: { worklet: "missing" } }); }

function groupPress(page, callId, channelId, talker = "Bob") {
  control(page, 10, callId, { SourceID: "radio-" + talker, TargetID: channelId });
  control(page, 5, callId, { SourceID: "radio-" + talker, SourceName: talker, TargetID: channelId });
}
function frameOf(value, count = 160) { return new Array(count).fill(value); }
// Which buffer a player belongs to, by the first sample it carries (each test call sends its own).
function playersCarrying(page, sample) {
  const expected = page.eval("alawmulaw.alaw").decodeSample(page.eval("alawmulaw.alaw").encodeSample(sample)) / 32767;
  return page.audio.players.filter((p) => Math.abs(p.samples[0] - Math.fround(expected)) < 1e-7);
}

test("two channels talking at once are each heard whole, on their own timetables", async () => {
  const page = await playersConsole();
  addChannels(page, "Alpha", "Bravo");
  groupPress(page, "c1", "g1", "Bob");
  groupPress(page, "c2", "g2", "Eve");
  page.audio.advance(1);
  const rounds = 40;
  for (let round = 0; round < rounds; round++) {
    // Frames arrive in bursts like the server's: both calls, interleaved, 20 ms apart.
    page.ws.serverSend([voicePacket(frameOf(1000), "c1"), voicePacket(frameOf(-2000), "c2")]);
    page.audio.advance(FRAME_SECONDS);
  }
  const one = playersCarrying(page, 1000);
  const two = playersCarrying(page, -2000);
  assert.equal(one.length, rounds, "call 1 lost nothing");
  assert.equal(two.length, rounds, "call 2 lost nothing");
  for (const players of [one, two]) {
    assert.ok(players.every((p) => p.startAt !== null));
    assertBackToBack(players, players[0].startAt, "each call keeps its timetable");
  }
  page.close();
});

test("a three-frame transmission is played when its call ends, and its buffer is then forgotten", async () => {
  const page = await playersConsole();
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  page.audio.advance(2);
  page.ws.serverSend([1, 2, 3].map((k) => voicePacket(frameOf(500 * k), "c1", k)));
  assert.equal(page.audio.sounding().length, 0, "held back while prefetching");
  control(page, 6, "c1");
  control(page, 7, "c1");
  const players = page.audio.players;
  assert.equal(players.length, 3);
  assertBackToBack(players, 2, "started at once");
  assert.equal(page.eval("playoutByCall.size"), 1);
  page.audio.advance(3 * FRAME_SECONDS);
  assert.equal(page.eval("playoutByCall.size"), 0);
  page.close();
});

test("a call's buffer stays while the call is in the map, and is replaced at every login", async () => {
  const page = await playersConsole();
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  page.ws.serverSend([1, 2].map((k) => voicePacket(frameOf(100), "c1", k)));
  control(page, 6, "c1"); // a release keeps the call
  assert.equal(page.eval("playoutByCall.size"), 1);

  page.ws.serverClose(1006);
  page.clock.tick(5000);
  await signInAgain(page);
  assert.equal(page.eval("playoutByCall.size"), 0, "new buffers after the login");
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  page.ws.serverSend([voicePacket(frameOf(100), "c1")]);
  page.ws.serverSend([voicePacket(frameOf(100), "c1")]);
  assert.equal(page.audio.sounding().length, 0, "the two old held frames never play");
  page.close();
});

test("the frame's call: by CallID whatever its state, else the first remote talker in map order", async () => {
  const page = await playersConsole();
  addChannels(page, "Alpha", "Bravo", "Charlie");
  // Map order: "2" and "10" (array-index keys, ascending) before "b"; "b" entered first.
  groupPress(page, "b", "g1", "Bob");
  groupPress(page, "10", "g2", "Tim");
  groupPress(page, "2", "g3", "Ann");
  page.eval("calls['own'] = { channelId: 'g1', peerId: null, type: 'group', talking: true, talkerId: getDeviceID(), talkerName: '', isTx: true }");
  control(page, 6, "2"); // released: no longer a talker, still in the map
  const cases = [
    { callId: undefined, to: "10" },
    { callId: "", to: "10" },
    { callId: "unknown", to: "10" },
    { callId: "2", to: "2" }, // released, but named
    { callId: "own", to: "own" }, // the console's own call: played too
    { callId: "b", to: "b" },
  ];
  for (const c of cases) {
    page.eval("playoutByCall.clear()");
    const before = page.eval("activeRecordings.get('10')").chunks.length;
    page.ws.serverSend([voicePacket(frameOf(700), c.callId)]);
    assert.deepEqual([...page.eval("playoutByCall").keys()], [c.to], `CallID ${JSON.stringify(c.callId)}`);
    const after = page.eval("activeRecordings.get('10')").chunks.length;
    assert.equal(after - before, c.to === "10" ? 1 : 0, `recorded under the found call (${c.callId})`);
  }
  // No talker left and no CallID: played through the shared buffer, recorded nowhere.
  for (const id of ["b", "10"]) control(page, 6, id);
  page.eval("delete calls['own']");
  page.eval("playoutByCall.clear()");
  const unmatched = page.eval("unmatchedPlayout");
  page.ws.serverSend([voicePacket(frameOf(700))]);
  assert.equal(page.eval("playoutByCall.size"), 0);
  assert.equal(unmatched.chunks.length, 1);
  page.close();
});

test("a muted channel's frames are recorded, not played; a private call is never muted", async () => {
  const page = await playersConsole();
  addChannels(page, "Alpha");
  page.eval("toggleMute('g1')");
  assert.equal(page.eval("channels['g1'].muted"), true);
  groupPress(page, "c1", "g1");
  page.ws.serverSend([1, 2, 3, 4, 5].map((k) => voicePacket(frameOf(300), "c1", k)));
  assert.equal(page.audio.players.length, 0);
  assert.equal(page.eval("activeRecordings.get('c1')").chunks.length, 5);

  control(page, 9, "p1", { SourceID: "radio-7", TargetID: page.eval("getDeviceID()") });
  control(page, 1, "p1", { SourceID: "radio-7", SourceName: "R7" });
  page.ws.serverSend([1, 2, 3, 4].map((k) => voicePacket(frameOf(300), "p1", k)));
  assert.equal(page.audio.sounding().length, 4);
  page.close();
});

test("payloads: exact float conversion, short ones padded with silence, long ones cut", async () => {
  const page = await playersConsole();
  const codec = page.eval("alawmulaw.alaw");
  const samples = Array.from({ length: 160 }, (_, i) => (i - 80) * 400);
  const cases = [
    { name: "exact", payload: samples, expect: samples.map((x) => codec.decodeSample(codec.encodeSample(x)) / 32767) },
    { name: "short", payload: samples.slice(0, 100), expect: [...samples.slice(0, 100).map((x) => codec.decodeSample(codec.encodeSample(x)) / 32767), ...new Array(60).fill(0)] },
    { name: "long", payload: [...samples, ...frameOf(9999, 40)], expect: samples.map((x) => codec.decodeSample(codec.encodeSample(x)) / 32767) },
    { name: "header only", payload: [], expect: new Array(160).fill(0) },
  ];
  for (const c of cases) {
    page.eval("unmatchedPlayout = new SoundBuffer(audioContext, 8000, 10, 0, false)"); // plays at once
    const before = page.audio.players.length;
    page.ws.serverSend([voicePacket(c.payload)]);
    const player = page.audio.players[before];
    assert.ok(player, c.name);
    assert.deepEqual([...player.samples], c.expect.map(Math.fround), c.name);
  }
  page.close();
});

test("a bad \"Data\" is dropped and the rest of its batch is still handled; nothing plays before the first login", async () => {
  const page = await playersConsole({ signedIn: false });
  page.ws.serverOpen();
  page.ws.serverSend([voicePacket(frameOf(100))]);
  assert.equal(page.audio.context, null);
  assert.equal(page.errors.length, 0);
  await signInAgain(page);
  addChannels(page, "Alpha");
  groupPress(page, "c1", "g1");
  page.eval("playoutByCall.set('c1', new SoundBuffer(audioContext, 8000, 10, 0, false))"); // plays at once

  const bad = [undefined, null, 42, { a: 1 }, "not base64!", "AAAA", Buffer.alloc(11).toString("base64")];
  const good = voicePacket(frameOf(100), "c1");
  page.ws.serverSend([...bad.map((Data) => ({ MessageID: "VOICE_PACKET", CallID: "c1", Data })), good]);
  assert.equal(page.audio.players.length, 1, "only the good frame plays");
  assert.equal(page.eval("activeRecordings.get('c1')").chunks.length, 1, "only the good frame is recorded");
  assert.equal(page.errors.length, 0);
  page.close();
});
