"use strict";
// Inside the shell, the web engine's audio or network service may end and be started again
// (WebView2 says so with "runtime-service-restarted"): the page is not reloaded, and takes
// again what it held through that service, the microphone or the connection, and nothing else.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openVoiceConsole, settle } = require("./voice-page");

test("the audio service came back: the microphone is taken again, the connection kept", async () => {
  const page = await openVoiceConsole({ shell: true });
  try {
    const { audio } = page;
    const socket = page.ws;
    const context = audio.context;
    assert.equal(audio.micRequests.length, 1);
    page.bridge.fire("runtime-service-restarted", "audio");
    await settle();
    await settle();
    assert.equal(audio.micRequests.length, 2, "the microphone asked for again");
    assert.equal(page.eval("micStream"), audio.streams[1]);
    assert.equal(audio.streams[0].track.stopped, true, "the dead stream released");
    assert.equal(audio.context, context, "the same audio context");
    assert.equal(page.ws, socket);
    assert.equal(socket.closedByPage, undefined, "the connection is left alone");
    assert.equal(page.eval("wsConnected"), true);
  } finally { page.close(); }
});

test("the network service came back: a new connection at once, the microphone kept", async () => {
  const page = await openVoiceConsole({ shell: true });
  try {
    const { audio } = page;
    const old = page.ws;
    page.bridge.fire("runtime-service-restarted", "network");
    assert.equal(old.closedByPage, true, "the old socket let go");
    assert.equal(page.sockets.length, 2, "a new connection without the reconnect pause");
    assert.equal(page.ws.url, old.url);
    assert.equal(page.eval("wsConnected"), false, "signed in again over the new one");
    // The old socket's late close changes nothing.
    old.serverClose(1006);
    page.clock.tick(5000);
    assert.equal(page.sockets.length, 2);
    assert.equal(audio.micRequests.length, 1);
  } finally { page.close(); }
});

test("an unknown service, or one before sign-in, changes nothing", async () => {
  const page = await openVoiceConsole({ shell: true });
  try {
    page.bridge.fire("runtime-service-restarted", "storage");
    page.bridge.fire("runtime-service-restarted", null);
    await settle();
    assert.equal(page.audio.micRequests.length, 1);
    assert.equal(page.sockets.length, 1);
  } finally { page.close(); }
  const before = await openVoiceConsole({ shell: true, signedIn: false });
  try {
    before.bridge.fire("runtime-service-restarted", "audio");
    await settle();
    assert.equal(before.audio.micRequests.length, 0, "the login takes the microphone");
  } finally { before.close(); }
});
