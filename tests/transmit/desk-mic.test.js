"use strict";
// The desk-mic input (jsdom, fake socket and clock): the shell's bridge events inside the
// shell, F3 keys and focus loss on a plain page, and the banners of a press without a usable
// paired channel.
const test = require("node:test");
const assert = require("node:assert/strict");
const { transmitConsole, pttRequests, banner } = require("./console-fixture");
const { loadConsole, signIn } = require("../lib/console-page");

const NOT_PAIRED = "No channel is paired to the desk mic. Open Settings or use 'Pair to DeskMic' on a channel.";
const PAIRED_DISPATCH = "The paired channel is a Dispatch channel (listen-only). Pair a different channel.";
const request = (Destination, Type) => ({ MessageID: "PTT_REQUEST", Destination, Type });

function key(page, type, name, repeat = false) {
  const event = new page.window.KeyboardEvent(type, { key: name, repeat, bubbles: true, cancelable: true });
  page.window.dispatchEvent(event);
  return event.defaultPrevented;
}

test("a desk-mic press without a usable paired channel shows its banner for 4000 ms and sends nothing", async (t) => {
  const cases = [
    { name: "nothing paired", text: NOT_PAIRED },
    // The channel list has not arrived yet: the stored pairing names no known channel.
    { name: "paired channel not in the table", local: { cfg_defaultChannelId: "c1" }, lists: false, text: NOT_PAIRED },
    { name: "paired channel became a dispatch channel", pairNow: "c9", text: PAIRED_DISPATCH },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await transmitConsole({ local: c.local, lists: c.lists });
      try {
        if (c.pairNow) page.eval(`settings.defaultChannelId = ${JSON.stringify(c.pairNow)}`);
        page.eval("deskMicDown()");
        assert.deepEqual(banner(page), { text: c.text, shown: true });
        assert.equal(pttRequests(page).length, 0);
        assert.equal(page.eval("anyLocalTx()"), false);
        page.clock.tick(3999);
        assert.equal(banner(page).shown, true);
        page.clock.tick(1);
        assert.equal(banner(page).shown, false);
        // Every press tells again.
        page.eval("deskMicDown()");
        assert.deepEqual(banner(page), { text: c.text, shown: true });
      } finally { page.close(); }
    });
  }
});

test("the desk mic during a 1:1 call: no banner, no request, and its release leaves the call", async () => {
  const page = await transmitConsole({ local: { cfg_defaultChannelId: "c1" } });
  try {
    page.eval('startPrivatePTT("d1")');
    const before = banner(page);
    page.eval("deskMicDown()");
    page.eval("deskMicUp()");
    assert.deepEqual(banner(page), before);
    assert.deepEqual(pttRequests(page), [request("d1", 0)]);
    assert.equal(page.eval("localTxPrivateId"), "d1");
  } finally { page.close(); }
});

test("the desk-mic release ends a channel transmission that a box started, and a box release one it started", async () => {
  const page = await transmitConsole({ local: { cfg_defaultChannelId: "c1" } });
  try {
    page.eval('startChannelPTT("c2")');
    page.eval("deskMicUp()");
    page.eval("deskMicDown()");
    page.eval("stopChannelPTT()"); // the release of the paired channel's box
    assert.deepEqual(pttRequests(page), [request("c2", 2), request("c2", 3), request("c1", 2), request("c1", 3)]);
  } finally { page.close(); }
});

test("plain page: F3 keys the paired channel once however often it repeats; default always suppressed", async () => {
  const page = await transmitConsole({ local: { cfg_defaultChannelId: "c1" } });
  try {
    assert.equal(key(page, "keydown", "F3"), true);
    for (let i = 0; i < 5; i++) assert.equal(key(page, "keydown", "F3", true), true);
    assert.deepEqual(pttRequests(page), [request("c1", 2)]);
    assert.equal(key(page, "keyup", "F3"), true);
    assert.deepEqual(pttRequests(page), [request("c1", 2), request("c1", 3)]);
    // A repeat without a first press (the key was already down when the page got the focus)
    // does not key up either.
    key(page, "keydown", "F3", true);
    assert.equal(pttRequests(page).length, 2);
    // Other keys are the page's business as usual.
    assert.equal(key(page, "keydown", "F4"), false);
    assert.equal(key(page, "keyup", "F2"), false);
    assert.equal(pttRequests(page).length, 2);
  } finally { page.close(); }
});

test("plain page: losing the focus ends the transmission under way, of either kind", async (t) => {
  for (const c of [{ start: 'startChannelPTT("c2")', release: request("c2", 3) },
    { start: 'startPrivatePTT("d2")', release: request("d2", 1) }]) {
    await t.test(c.start, async () => {
      const page = await transmitConsole();
      try {
        page.eval(c.start);
        page.window.dispatchEvent(new page.window.FocusEvent("blur"));
        assert.deepEqual(pttRequests(page).at(-1), c.release);
        assert.equal(pttRequests(page).length, 2);
        assert.equal(page.eval("anyLocalTx()"), false);
      } finally { page.close(); }
    });
  }
});

test("shell: the bridge's desk-mic events key the paired channel; keys and focus loss are left alone", async () => {
  const page = await transmitConsole({ shell: true, local: { cfg_defaultChannelId: "c2" } });
  try {
    page.bridge.fire("deskmic-down");
    assert.deepEqual(pttRequests(page), [request("c2", 2)]);
    assert.equal(key(page, "keydown", "F3"), false);
    assert.equal(key(page, "keyup", "F3"), false);
    page.window.dispatchEvent(new page.window.FocusEvent("blur"));
    assert.equal(page.eval("localTxChannelId"), "c2", "the transmission outlives the focus");
    page.bridge.fire("deskmic-up");
    assert.deepEqual(pttRequests(page), [request("c2", 2), request("c2", 3)]);

    page.eval('settings.defaultChannelId = ""');
    page.bridge.fire("deskmic-down");
    assert.deepEqual(banner(page), { text: NOT_PAIRED, shown: true });
  } finally { page.close(); }
});

test("shell: the update banners", async () => {
  const page = await transmitConsole({ shell: true });
  try {
    page.bridge.fire("update-installing", "1.2.3");
    assert.deepEqual(banner(page),
      { text: "Downloading update v1.2.3 — the app will restart automatically.", shown: true });
    page.clock.tick(3600 * 1000);
    assert.equal(banner(page).shown, true, "stays until replaced");

    page.bridge.fire("update-failed", "network down");
    assert.deepEqual(banner(page), { text: "Update download failed — will retry within the hour.", shown: true });
    page.clock.tick(5999);
    assert.equal(banner(page).shown, true);
    page.clock.tick(1);
    assert.equal(banner(page).shown, false);
  } finally { page.close(); }
});

test("shell: the desk-mic notice stands until replaced, comes back after sign-in, and an empty one takes it back", async () => {
  const FOCUS_ONLY = "This desktop gives no global shortcuts to Wayland programs: the desk microphone (F3) works only while …";
  const page = await loadConsole({ shell: true });
  try {
    // jsdom has no audio engine; its banner would replace the notice, as any newer banner does.
    page.eval("initAudio = () => {}");
    page.bridge.fire("deskmic-notice", FOCUS_ONLY);
    page.clock.tick(3600 * 1000);
    assert.deepEqual(banner(page), { text: FOCUS_ONLY, shown: true });
    // A successful login clears the connection banners, not this one.
    signIn(page);
    assert.deepEqual(banner(page), { text: FOCUS_ONLY, shown: true });

    page.bridge.fire("deskmic-notice", "");
    assert.equal(banner(page).shown, false);

    // Taking the notice back leaves a newer banner alone.
    page.bridge.fire("deskmic-notice", FOCUS_ONLY);
    page.bridge.fire("update-installing", "1.2.3");
    page.bridge.fire("deskmic-notice", "");
    assert.deepEqual(banner(page), { text: "Downloading update v1.2.3 — the app will restart automatically.", shown: true });
  } finally { page.close(); }
});
