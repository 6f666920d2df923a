"use strict";
// The voice path in real Chromium with its fake microphone, against a TLS WebSocket server:
// frames leave well formed while transmitting, and a remote talker's frames are played and land
// in the replay list.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launchChromium } = require("../lib/chromium");
const { openConsolePage, signInAtTestServer } = require("../lib/console-browser");
const { startStaticServer } = require("../lib/static-server");
const { startTlsWsServer } = require("../lib/tls-ws-server");
const { contentDir } = require("../lib/paths");
const { voicePacket } = require("./voice-page");
const { pollFor } = require("../lib/poll");

// Runs before the page's scripts: counts the block processors that the page makes.
function countBlockProcessors() {
  window.blockProcessorsMade = [];
  const make = AudioContext.prototype.createScriptProcessor;
  AudioContext.prototype.createScriptProcessor = function (size) {
    window.blockProcessorsMade.push(size);
    return make.apply(this, arguments);
  };
}

async function signedInConsole(browser, server, site, initScripts = []) {
  const { context, page, pageErrors } = await openConsolePage(browser, site.url,
    { serverAddress: `localhost:${server.port}`, initScripts: [countBlockProcessors, ...initScripts] });
  const { connection, deviceConfig } = await signInAtTestServer(server, page,
    { connectionsBefore: server.connections.length });
  return { context, page, connection, deviceConfig, pageErrors };
}

function voiceFrames(connection) {
  return connection.received.filter((m) => m.MessageID === "VOICE_PACKET");
}

// A few hundred milliseconds of transmission; every frame well formed and numbered in order.
async function transmitAndCheck(page, server, connection, deviceConfig) {
  const before = voiceFrames(connection).length;
  const firstSequence = await page.evaluate(() => sequenceNumber + 1);
  await page.evaluate(() => startRecording());
  await server.waitFor(() => voiceFrames(connection).length >= before + 40, 15000);
  await page.evaluate(() => stopRecording());
  const frames = voiceFrames(connection).slice(before);
  frames.forEach((message, k) => {
    assert.deepEqual(Object.keys(message), ["MessageID", "Data"]);
    const bytes = Buffer.from(message.Data, "base64");
    assert.equal(message.Data.length, 232);
    assert.equal(bytes.length, 172);
    assert.equal(bytes[0], 0x80);
    assert.equal(bytes[1], 106);
    assert.equal(bytes.readUInt16BE(2), (firstSequence + k) & 0xffff);
    assert.equal(bytes.readUInt32BE(4), 0);
    assert.equal(bytes.readUInt32BE(8), deviceConfig.Ssrc);
  });
  return frames;
}

test("voice in Chromium with the fake microphone", async (t) => {
  const browser = await launchChromium();
  const site = await startStaticServer(contentDir);
  const server = await startTlsWsServer();
  t.after(async () => { await browser.close(); await site.close(); await server.close(); });
  const { page, connection, deviceConfig, pageErrors } = await signedInConsole(browser, server, site);

  await t.test("the microphone is acquired and its level shown", async () => {
    await page.waitForFunction(() => microphone_stream !== null && audioContext.sampleRate === 8000);
    // The fake device beeps once a second; the meter moves with it.
    await page.waitForFunction(() => parseFloat(document.getElementById("MicMeterFill").style.width) > 0,
      null, { timeout: 15000 });
  });

  await t.test("through the audio worklet, frames leave at the announced size, numbered in order, with the announced SSRC", async () => {
    assert.equal(await page.evaluate(() => audio_processor_node instanceof AudioWorkletNode), true);
    assert.equal(await page.evaluate(() => sequenceNumber), 0);
    const frames = await transmitAndCheck(page, server, connection, deviceConfig);
    assert.equal(Buffer.from(frames[0].Data, "base64").readUInt16BE(2), 1);
    const payloads = new Set(frames.map((m) => Buffer.from(m.Data, "base64").subarray(12).toString("hex")));
    assert.ok(payloads.size > 1, "the frames carry the microphone's signal, not one repeated frame");
    assert.deepEqual(await page.evaluate(() => window.blockProcessorsMade), [], "no block processor");
  });

  await t.test("the microphone's track ending mid-transmission sends the release and takes the next input", async () => {
    connection.send([{ MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: [{ ID: "g7", Name: "Golf" }] }]);
    await page.waitForSelector('#ChannelGrid .channel[data-id="g7"]');
    await page.evaluate(() => startChannelPTT("g7"));
    await server.waitFor(() => voiceFrames(connection).length >= 45, 15000);
    // Engines fire "ended" when the device goes; stop() fires nothing, so the event is sent here.
    const gone = await page.evaluate(() => {
      window.goneStream = micStream;
      micStream.getAudioTracks()[0].dispatchEvent(new Event("ended"));
      return { recording: recordingActive, tx: anyLocalTx() };
    });
    assert.deepEqual(gone, { recording: false, tx: false });
    await server.waitFor(() => connection.received.some((m) => m.MessageID === "PTT_REQUEST" && m.Type === 3), 5000);
    assert.deepEqual(connection.received.filter((m) => m.MessageID === "PTT_REQUEST").map((m) => [m.Destination, m.Type]),
      [["g7", 2], ["g7", 3]]);
    await page.waitForFunction(() => micStream !== null && micStream !== window.goneStream && audio_processor_node !== null);
    assert.equal(await page.evaluate(() => window.goneStream.getAudioTracks()[0].readyState), "ended");
    await transmitAndCheck(page, server, connection, deviceConfig);
  });

  await t.test("a remote talker's frames are played and land in the replay list", async () => {
    connection.send([{ MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: [{ ID: "g1", Name: "Alpha" }] }]);
    connection.send([
      { MessageID: "PTT_CONTROL", Control: 10, CallID: "c1", SourceID: "radio-9", TargetID: "g1" },
      { MessageID: "PTT_CONTROL", Control: 5, CallID: "c1", SourceID: "radio-9", SourceName: "Bob", TargetID: "g1" },
    ]);
    const tone = Array.from({ length: 160 }, (_, i) => Math.round(8000 * Math.sin(i / 4)));
    for (let k = 1; k <= 15; k++) connection.send([voicePacket(tone, "c1", k)]);
    await page.waitForFunction(() => activeRecordings.get("c1") && activeRecordings.get("c1").chunks.length === 15);
    // Played through the playout worklet: its counters show the call's frames.
    const playing = await pollFor(() => page.evaluate(() => readPlayoutCounters()),
      (c) => c.calls.c1 !== undefined && c.calls.c1.framesPlayed > 0, { what: "the call playing" });
    assert.equal(playing.mode, "worklet");
    connection.send([{ MessageID: "PTT_CONTROL", Control: 6, CallID: "c1" },
      { MessageID: "PTT_CONTROL", Control: 7, CallID: "c1" }]);
    await page.waitForFunction(() => document.querySelectorAll("#ReplayList .replay-item").length === 1);
    const lines = await page.evaluate(() => [...document.querySelectorAll("#ReplayList .replay-info div")].map((d) => d.textContent));
    assert.equal(lines[0], "Alpha — Bob");
    assert.match(lines[1], / · 0\.3s$/);
    // The call is forgotten once its last frame has played.
    const { total } = await pollFor(() => page.evaluate(() => readPlayoutCounters()),
      (c) => Object.keys(c.calls).length === 0, { what: "the call forgotten" });
    // Sent at once, so a clump: each frame played (or shortened away) or dropped beyond eleven.
    const counted = total.framesPlayed + total.framesDroppedOverflow;
    assert.ok(counted <= 15 && counted + total.samplesRemoved / 160 >= 15, JSON.stringify(total));

    await page.click("#ReplayList .replay-play");
    assert.equal(await page.textContent("#ReplayList .replay-play"), "…");
    await page.waitForFunction(() => document.querySelector("#ReplayList .replay-play").textContent === "Play",
      null, { timeout: 15000 });
    assert.deepEqual(pageErrors, []);
  });
});

test("without a usable audio worklet, the block processor of 256 sends well-formed frames", async (t) => {
  const browser = await launchChromium();
  const site = await startStaticServer(contentDir);
  const server = await startTlsWsServer();
  t.after(async () => { await browser.close(); await site.close(); await server.close(); });
  const cases = [
    ["no audio worklet in the engine", () => { delete window.AudioWorkletNode; }],
    ["the module fails to load", () => {
      AudioWorklet.prototype.addModule = () => Promise.reject(new DOMException("refused", "AbortError"));
    }],
  ];
  for (const [name, disable] of cases) {
    await t.test(name, async () => {
      const { context, page, connection, deviceConfig, pageErrors } = await signedInConsole(browser, server, site, [disable]);
      await page.waitForFunction(() => audio_processor_node !== null);
      assert.equal(await page.evaluate(() => audio_processor_node.bufferSize), 256);
      await transmitAndCheck(page, server, connection, deviceConfig);
      assert.deepEqual(await page.evaluate(() => window.blockProcessorsMade), [256]);
      assert.deepEqual(pageErrors, []);
      await context.close();
    });
  }
});
