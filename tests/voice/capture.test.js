"use strict";
// Audio set-up at login, microphone acquisition, the frame assembler and the frames sent.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, settle, alaw, sentFrames } = require("./voice-page");
const { signIn } = require("../lib/console-page");

const MIC_TEXT = "Could not access a microphone. Check permissions and Settings.";

// A block whose sample i is distinct and known: (i mod 200 - 100) / 128.
function rampBlock(length = 2048, offset = 0) {
  return Float32Array.from({ length }, (_, i) => (((i + offset) % 200) - 100) / 128);
}
function pcm(x) { return Math.trunc(x * 32767); }

async function reconnect(page, options) {
  page.ws.serverClose(1006);
  page.clock.tick(5000);
  signIn(page, options);
  await settle();
  await settle();
}

test("login makes one audio context at the announced rate and acquires the microphone each time", async () => {
  const page = await openVoiceConsole();
  const { audio } = page;
  assert.equal(audio.contexts.length, 1);
  assert.equal(audio.context.sampleRate, 8000);
  assert.ok(page.eval("masterGain").outputs.has(audio.context.destination));
  assert.equal(page.eval("masterGain").gain.value, 1);
  assert.deepEqual(audio.micRequests, [{ audio: true }]);
  assert.equal(page.eval("micAnalyser.fftSize"), 512);
  const node = page.eval("audio_processor_node");
  assert.equal(node.kind, "worklet", "capture runs through the audio worklet");
  assert.match(audio.workletModules[0], /^blob:/, "its module is made from text in the page");
  assert.deepEqual([node.options.channelCount, node.options.channelCountMode], [1, "explicit"]);
  assert.equal(node.outputs.size, 0, "unconnected until a transmission");
  assert.equal(audio.processors.filter((p) => p.kind === "processor").length, 0, "no block processor");

  await reconnect(page, { sampleRate: 16000 });
  assert.equal(audio.contexts.length, 1, "the context is kept");
  assert.equal(audio.context.sampleRate, 8000, "with the rate it was made with");
  assert.equal(page.eval("sampleRate"), 16000);
  assert.equal(audio.micRequests.length, 2);
  assert.equal(audio.streams[0].track.stopped, true, "the previous stream is released");
  assert.equal(audio.streams[1].track.stopped, false);
  assert.equal(page.eval("micStream"), audio.streams[1]);
  const captureModules = audio.workletModules.filter((url) => audio.moduleText(url).includes("corvane-capture"));
  assert.equal(captureModules.length, 1, "the module is loaded once into the one context");
  // WebKitGTK left one of two modules added at once unanswered now and then.
  assert.equal(audio.workletModules.length, 2, "capture and playout modules");
  assert.equal(audio.mostModulesLoading, 1, "one module is added at a time");
  assert.deepEqual(node.port.posted, ["stop"], "the old capture node is let go");
  assert.equal(page.eval("audio_processor_node").kind, "worklet");
  page.close();
});

test("without a usable audio worklet the block processor stands in, with blocks of 256", async () => {
  for (const worklet of ["missing", "fails", "refuses"]) {
    const page = await openVoiceConsole({ audio: { worklet } });
    const node = page.eval("audio_processor_node");
    assert.equal(node.kind, "processor", worklet);
    assert.equal(node.bufferSize, 256, worklet);
    page.eval("startRecording()");
    for (let b = 0; b < 8; b++) assert.ok(page.audio.capture(rampBlock(256, b * 256)), worklet);
    assert.deepEqual(sentFrames(page.ws).map((f) => f.readUInt16BE(2)), [...Array(12).keys()].map((k) => k + 1), worklet);
    assert.equal(page.eval("currentBufferIndex"), 128, worklet);
    page.close();
  }
});

test("quanta of 128 send the same frames as blocks of 2048, one frame at most per quantum", async () => {
  const page = await openVoiceConsole();
  const signal = rampBlock(2048 * 4);
  // Two transmissions, the first ending inside a frame (6144 = 38 frames + 64 samples).
  const parts = [signal.subarray(0, 6144), signal.subarray(6144)];

  page.eval("startRecording()");
  const perQuantum = [];
  for (const [k, part] of parts.entries()) {
    if (k > 0) page.eval("startRecording()");
    for (let at = 0; at < part.length; at += 128) {
      const before = page.ws.sentMessages("VOICE_PACKET").length;
      page.audio.capture(part.subarray(at, at + 128));
      perQuantum.push(page.ws.sentMessages("VOICE_PACKET").length - before);
    }
    if (k === 0) {
      assert.equal(page.eval("currentBufferIndex"), 64, "the partial frame waits");
      page.eval("stopRecording()");
    }
  }
  assert.ok(Math.max(...perQuantum) <= 1);
  const byQuanta = sentFrames(page.ws);
  assert.equal(byQuanta.length, 51);

  // The same signal in 2048-sample blocks, from the same starting point.
  page.ws.sentText.length = 0;
  page.eval("sequenceNumber = 0; currentBufferIndex = 0; recordingActive = true");
  for (const [k, part] of parts.entries()) {
    for (let at = 0; at < part.length; at += 2048) page.window.assembleFrames(part.subarray(at, at + 2048));
    if (k === 0) assert.equal(page.eval("currentBufferIndex"), 64);
  }
  const byBlocks = sentFrames(page.ws);
  assert.equal(byBlocks.length, byQuanta.length);
  byBlocks.forEach((bytes, k) => assert.ok(bytes.equals(byQuanta[k]), `frame ${k + 1}`));
  page.close();
});

test("microphone choice: exact id, one fall-back to any input, the banner when both fail", async () => {
  const cases = [
    { name: "chosen present", micIds: ["mic-a", "mic-b"], micId: "mic-b",
      requests: [{ audio: { deviceId: { exact: "mic-b" } } }], device: "mic-b", banner: false },
    { name: "chosen gone", micIds: ["mic-a"], micId: "mic-x",
      requests: [{ audio: { deviceId: { exact: "mic-x" } } }, { audio: true }], device: "mic-a", banner: false },
    { name: "nothing chosen", micIds: ["mic-a"], micId: "",
      requests: [{ audio: true }], device: "mic-a", banner: false },
    { name: "refused", micIds: ["mic-a"], micId: "mic-a", refused: true,
      requests: [{ audio: { deviceId: { exact: "mic-a" } } }, { audio: true }], device: null, banner: true },
  ];
  for (const c of cases) {
    const page = await openVoiceConsole({
      audio: { micIds: c.micIds, micRefused: c.refused }, local: c.micId ? { cfg_micId: c.micId } : {} });
    if (page.eval("settings.micId") !== c.micId) page.eval(`settings.micId = ${JSON.stringify(c.micId)}`);
    page.audio.micRequests.length = 0;
    page.eval("acquireMic()");
    await settle(); await settle();
    assert.deepEqual(page.audio.micRequests, c.requests, c.name);
    const stream = page.eval("micStream");
    assert.equal(stream ? stream.deviceId : null, c.device, c.name);
    const banner = page.$("StatusBanner");
    assert.equal(banner.classList.contains("show") && banner.textContent === MIC_TEXT, c.banner, c.name);
    page.close();
  }
});

test("a failed re-acquisition keeps the previous microphone and shows the banner until replaced", async () => {
  const page = await openVoiceConsole();
  const before = page.eval("microphone_stream");
  page.audio.micRefused = true;
  page.eval("acquireMic()");
  await settle(); await settle();
  assert.equal(page.eval("microphone_stream"), before);
  assert.equal(page.audio.streams[0].track.stopped, false);
  assert.equal(page.$("StatusBanner").textContent, MIC_TEXT);
  page.clock.tick(60000);
  assert.ok(page.$("StatusBanner").classList.contains("show"), "no time-out");
  page.close();
});

test("overlapping microphone requests: the latest choice wins whatever order the streams arrive in", async () => {
  const page = await openVoiceConsole({ audio: { micIds: ["mic-a", "mic-b"] } });
  page.audio.holdMic = true;
  page.eval("settings.micId = 'mic-a'; acquireMic(); settings.micId = 'mic-b'; acquireMic();");
  page.audio.answerMic(1);
  await settle(); await settle();
  page.audio.answerMic(0);
  await settle(); await settle();
  assert.equal(page.eval("micStream").deviceId, "mic-b");
  const late = page.audio.streams.find((s) => s.deviceId === "mic-a");
  assert.equal(late.track.stopped, true, "the stale stream is released unused");
  page.close();
});

test("the first 2048-sample block sends 12 frames of 172 bytes and keeps 128 samples", async () => {
  const page = await openVoiceConsole();
  page.eval("startRecording()");
  assert.ok(page.audio.context.resumeCalls >= 1, "the context is resumed");
  const block = rampBlock();
  assert.ok(page.audio.capture(block));
  const frames = sentFrames(page.ws);
  assert.equal(frames.length, 12);
  assert.equal(page.eval("currentBufferIndex"), 128);
  const ssrc = page.eval("ssrc");
  frames.forEach((bytes, k) => {
    assert.equal(bytes.length, 172);
    assert.equal(bytes[0], 0x80);
    assert.equal(bytes[1], 106);
    assert.equal(bytes.readUInt16BE(2), k + 1, "sequence numbers start at 1");
    assert.equal(bytes.readUInt32BE(4), 0);
    assert.equal(bytes.readUInt32BE(8), ssrc);
    const expected = alaw().encode(Int16Array.from(block.subarray(k * 160, k * 160 + 160), pcm));
    assert.deepEqual([...bytes.subarray(12)], [...expected], `payload of frame ${k + 1}`);
  });
  for (const text of page.ws.sentText.slice(-12)) {
    assert.match(text, /^\[\{"MessageID":"VOICE_PACKET","Data":"[A-Za-z0-9+/]{230}=="\}\]$/);
  }

  // The next block completes the frame with the 128 kept samples in front.
  const next = rampBlock(2048, 2048);
  page.audio.capture(next);
  const thirteenth = sentFrames(page.ws)[12];
  const samples = [...block.subarray(1920), ...next.subarray(0, 32)].map(pcm);
  assert.deepEqual([...thirteenth.subarray(12)], [...alaw().encode(Int16Array.from(samples))]);
  page.close();
});

test("sequence numbers run on across connections and wrap from 65535 to 0; SSRC follows the connection", async () => {
  const page = await openVoiceConsole();
  page.eval("startRecording()");
  page.audio.capture(rampBlock(320));
  const firstSsrc = page.eval("ssrc");
  await reconnect(page);
  assert.notEqual(page.eval("ssrc"), firstSsrc);
  page.eval("startRecording()");
  page.audio.capture(rampBlock(160));
  const frames = sentFrames(page.ws);
  assert.deepEqual(frames.map((f) => f.readUInt16BE(2)), [3]);
  assert.equal(frames[0].readUInt32BE(8), page.eval("ssrc"));

  page.eval("sequenceNumber = 65533");
  page.audio.capture(rampBlock(480));
  assert.deepEqual(sentFrames(page.ws).map((f) => f.readUInt16BE(2)), [3, 65534, 65535, 0]);
  page.close();
});

test("a partial frame is completed by the next transmission, and its recording starts with the old samples", async () => {
  const page = await openVoiceConsole();
  page.eval("startRecording()");
  const first = rampBlock(100);
  page.audio.capture(first);
  page.eval("stopRecording()");
  assert.equal(sentFrames(page.ws).length, 0);
  page.audio.deliverLateBlock(rampBlock(2048)); // queued before the disconnect: no frame leaves
  assert.equal(sentFrames(page.ws).length, 0);
  assert.equal(page.audio.capture(rampBlock(2048)), false, "the processor is disconnected");

  page.eval("localTxRecording = { channelName: 'Alpha', talker: 'me (you)', startedAt: 0, chunks: [] }");
  page.eval("startRecording()");
  const second = rampBlock(60, 500);
  page.audio.capture(second);
  const frames = sentFrames(page.ws);
  assert.equal(frames.length, 1);
  const expected = [...first, ...second].map(pcm);
  assert.deepEqual([...frames[0].subarray(12)], [...alaw().encode(Int16Array.from(expected))]);
  const chunks = page.eval("localTxRecording.chunks");
  assert.equal(chunks.length, 1);
  assert.equal(chunks[0].length, 160);
  assert.deepEqual([...chunks[0]].map((x) => Math.round(x * 32767)), expected);
  page.close();
});

test("a new frame size drops the samples pending in the old frame", async () => {
  // 320 samples per frame (40 ms), then 160 (20 ms) on the next connection. Pending samples
  // at or beyond the new size would keep the frame from ever filling; fewer would be sent
  // as the start of the first new frame.
  for (const pending of [200, 100]) {
    const page = await openVoiceConsole({ frameSize: 40 });
    page.eval("startRecording()");
    page.audio.capture(rampBlock(pending, 1000));
    assert.equal(page.eval("currentBufferIndex"), pending);
    page.eval("stopRecording()");

    await reconnect(page, { frameSize: 20 });
    assert.equal(page.eval("bufferSamplesCount"), 160);
    page.eval("startRecording()");
    const block = rampBlock();
    page.audio.capture(block);
    const frames = sentFrames(page.ws);
    assert.equal(frames.length, 12, `${pending} pending`);
    assert.equal(page.eval("currentBufferIndex"), 128, `${pending} pending`);
    const expected = alaw().encode(Int16Array.from(block.subarray(0, 160), pcm));
    assert.deepEqual([...frames[0].subarray(12)], [...expected], `${pending} pending: the first frame`);
    page.close();
  }
});

test("own recordings keep every frame intact and share no memory with the next recording", async () => {
  const page = await openVoiceConsole();
  const record = (name, blocks) => {
    page.eval(`localTxRecording = { channelName: "${name}", talker: "me", startedAt: 0, chunks: [] }`);
    page.eval("startRecording()");
    for (let b = 0; b < blocks; b++) page.audio.capture(rampBlock(2048, b * 2048));
    page.eval("stopRecording()");
    return page.eval("localTxRecording");
  };
  const first = record("A", 10); // 128 frames: more than one 64 KiB backing buffer
  const expected = first.chunks.map((chunk) => [...chunk]);
  const second = record("B", 10);
  for (const chunk of second.chunks) chunk.fill(9);
  first.chunks.forEach((chunk, k) => assert.deepEqual([...chunk], expected[k], `frame ${k} of the first recording`));
  const buffersOf = (rec) => new Set(rec.chunks.map((chunk) => chunk.buffer));
  const shared = [...buffersOf(first)].filter((buffer) => buffersOf(second).has(buffer));
  assert.equal(shared.length, 0);
  page.close();
});

test("capture samples saturate at the 16-bit range instead of wrapping", async () => {
  const page = await openVoiceConsole();
  page.eval("localTxRecording = { channelName: 'Alpha', talker: 'me', startedAt: 0, chunks: [] }");
  page.eval("startRecording()");
  const cases = [[1.0, 32767], [-1.0, -32767], [0.5, 16383], [-0.5, -16383], [1.00002, 32767],
    [1.5, 32767], [-1.5, -32768], [-1.00002, -32767], [NaN, 0], [Infinity, 32767], [-Infinity, -32768]];
  const block = new Float32Array(160);
  cases.forEach(([x], i) => { block[i] = x; });
  page.audio.capture(block);
  const copy = page.eval("localTxRecording.chunks[0]");
  const sent = page.eval("alawmulaw.alaw").decode(sentFrames(page.ws)[0].subarray(12));
  cases.forEach(([x, expected], i) => {
    assert.equal(Math.round(copy[i] * 32767), expected, `capture sample ${x}`);
    if (expected !== 0) assert.equal(Math.sign(sent[i]), Math.sign(expected), `sign on the wire for ${x}`);
  });
  page.close();
});

test("no microphone: a transmission starts without voice and without an error", async () => {
  const page = await openVoiceConsole({ audio: { micRefused: true } });
  assert.equal(page.eval("microphone_stream"), null);
  page.eval("startRecording()");
  assert.equal(page.eval("recordingActive"), false);
  page.eval("stopRecording()");
  assert.equal(sentFrames(page.ws).length, 0);
  page.close();
});

test("changing the microphone during a transmission ends the transmission before the new one takes over", async () => {
  const page = await openVoiceConsole({ audio: { micIds: ["mic-a", "mic-b"] } });
  page.eval(`channels["g1"] = { id: "g1", name: "Alpha", isDispatch: false, muted: false, state: "idle", talker: "" };
             channelOrder.push("g1");`);
  page.eval("startChannelPTT('g1')");
  if (page.eval("localTxChannelId") !== "g1") {
    page.eval("localTxChannelId = 'g1'; startRecording()"); // transmit control not built yet
  }
  assert.equal(page.eval("recordingActive"), true);
  const oldSource = page.eval("microphone_stream");
  page.eval("settings.micId = 'mic-b'");
  page.eval("acquireMic()");
  await settle(); await settle();
  assert.equal(page.eval("recordingActive"), false);
  assert.equal(oldSource.outputs.size, 0, "the old nodes are disconnected");
  assert.equal(page.eval("micStream").deviceId, "mic-b");
  assert.equal(page.audio.streams[0].track.stopped, true);
  page.close();
});

test("the level meter follows the analyser's peak", async () => {
  const page = await openVoiceConsole();
  const fill = page.$("MicMeterFill");
  const cases = [[[128], "0%"], [[160], "33%"], [[96], "33%"], [[128, 30, 129], "100%"], [[226], "100%"], [[129], "1%"]];
  for (const [values, width] of cases) {
    page.audio.levels.fill(128);
    values.forEach((v, i) => { page.audio.levels[i * 100] = v; });
    page.audio.frame();
    assert.equal(fill.style.width, width, `levels ${values}`);
  }
  page.close();
});

test("a microphone that goes away ends the transmission with its release; the next input is taken, or the banner shows", async () => {
  const kinds = [
    { name: "channel", start: "startChannelPTT('g1')", release: { Destination: "g1", Type: 3 } },
    { name: "1:1 call", start: "startPrivatePTT('d1')", release: { Destination: "d1", Type: 1 } },
  ];
  for (const kind of kinds) {
    const page = await openVoiceConsole({ audio: { micIds: ["usb-mic", "built-in"] }, local: { cfg_micId: "usb-mic" } });
    page.ws.serverSend([
      { MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: [{ ID: "g1", Name: "Alpha" }] },
      { MessageID: "DATAEX", DataType: 10, Operation: 0, DataObjects: [{ ID: "d1", UserName: "1A1", UserID: "u1" }] },
    ]);
    page.eval(kind.start);
    assert.equal(page.eval("recordingActive"), true, kind.name);
    const usb = page.eval("micStream");
    assert.equal(usb.deviceId, "usb-mic");

    page.audio.micIds = ["built-in"]; // unplugged
    page.audio.micRequests.length = 0;
    page.audio.endTrack(usb);
    const requests = page.ws.sentMessages("PTT_REQUEST");
    assert.deepEqual(requests.at(-1), { MessageID: "PTT_REQUEST", ...kind.release }, kind.name);
    assert.equal(page.eval("anyLocalTx()"), false, kind.name);
    assert.equal(page.eval("recordingActive"), false, kind.name);
    assert.equal(page.eval("microphone_stream"), null, "no silence is sent from the dead input");
    await settle(); await settle();
    assert.deepEqual(page.audio.micRequests, [{ audio: { deviceId: { exact: "usb-mic" } } }, { audio: true }], kind.name);
    assert.equal(page.eval("micStream").deviceId, "built-in", kind.name);
    assert.equal(page.$("StatusBanner").classList.contains("show"), false, "silently");
    page.eval("startRecording()");
    assert.ok(page.audio.capture(rampBlock(160)), "the next microphone feeds the frames");
    assert.equal(sentFrames(page.ws).length, 1);
    page.eval("stopRecording()");

    page.audio.micIds = []; // the last input goes too
    page.audio.endTrack(page.eval("micStream"));
    await settle(); await settle();
    assert.equal(page.eval("micStream"), null, kind.name);
    assert.ok(page.$("StatusBanner").classList.contains("show"), kind.name);
    assert.equal(page.$("StatusBanner").textContent, MIC_TEXT, kind.name);
    page.audio.endTrack(usb); // a late event of a stream long replaced changes nothing
    await settle();
    assert.equal(page.audio.micRequests.length, 4, kind.name);
    page.close();
  }
});
