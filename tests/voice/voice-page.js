"use strict";
// The console page in jsdom with the fake audio engine and microphone, signed in, for the voice
// tests; plus small readers for the voice frames that the page sends.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { loadConsole, signIn } = require("../lib/console-page");
const { installFakeAudio } = require("../lib/fake-audio");
const { repoDir } = require("../lib/paths");

// Lets promise callbacks (the microphone request) run.
function settle() { return new Promise((resolve) => setImmediate(resolve)); }

async function openVoiceConsole({ audio: audioOptions, local, signedIn = true, sampleRate, frameSize, shell } = {}) {
  let audio = null;
  const page = await loadConsole({
    local,
    shell,
    beforeParse(window) { audio = installFakeAudio(window, audioOptions); },
  });
  page.audio = audio;
  if (signedIn) {
    signIn(page, { sampleRate, frameSize });
    await settle();
    await settle();
  }
  return page;
}

// The codec as the page has it, for building and reading frames in the tests.
let codec = null;
function alaw() {
  if (codec === null) {
    vm.runInThisContext(fs.readFileSync(path.join(repoDir, "content", "alawmulaw.js"), "utf8"));
    codec = globalThis.alawmulaw;
  }
  return codec.alaw;
}

// Every "VOICE_PACKET" the page sent on a socket, as bytes.
function sentFrames(socket) {
  return socket.sentMessages("VOICE_PACKET").map((m) => Buffer.from(m.Data, "base64"));
}

// A "VOICE_PACKET" carrying the given 16-bit samples (A-law coded) behind a header.
function voicePacket(samples, callId, sequence = 1) {
  const payload = alaw().encode(Int16Array.from(samples));
  const bytes = Buffer.alloc(12 + payload.length);
  bytes[0] = 0x80;
  bytes[1] = 106;
  bytes.writeUInt16BE(sequence & 0xffff, 2);
  Buffer.from(payload).copy(bytes, 12);
  const message = { MessageID: "VOICE_PACKET", Data: bytes.toString("base64") };
  if (callId !== undefined) message.CallID = callId;
  return message;
}

// The server's side of floor control and the channel list, for the receive tests.
function control(page, Control, CallID, extra = {}) {
  page.ws.serverSend([{ MessageID: "PTT_CONTROL", Control, CallID, ...extra }]);
}
function addChannels(page, ...names) {
  page.ws.serverSend([{ MessageID: "DATAEX", DataType: 12, Operation: 0,
    DataObjects: names.map((Name, i) => ({ ID: "g" + (i + 1), Name })) }]);
}

module.exports = { openVoiceConsole, settle, alaw, sentFrames, voicePacket, control, addChannels };
