"use strict";
// Settings dialog, persistence, the always-on-top pin and keep-awake (jsdom, fake clock,
// stand-in device list, wake lock and visibility).
const test = require("node:test");
const assert = require("node:assert/strict");
const { loadConsole, signIn } = require("../lib/console-page");
const {
  installMediaDevices, installWakeLock, installVisibility, makeAudioContextDouble, settle,
} = require("../lib/transmit-fakes");

const SPEAKER_HINT = "Speaker selection is not supported by this browser; the system default output will be used.";
const LEAVE_TEXT = "You are connected to dispatch. Leaving will disconnect audio.";
const GROUPS = [{ ID: "c1", Name: "Alpha" }, { ID: "c9", Name: "Fire dispatch" }, { ID: "c2", Name: "Bravo" }];
const DEVICES = [
  { kind: "audioinput", deviceId: "default", label: "Default - USB Mic" },
  { kind: "audioinput", deviceId: "m-a" },
  { kind: "videoinput", deviceId: "cam" },
  { kind: "audioinput", deviceId: "m-b" },
  { kind: "audiooutput", deviceId: "s-a" },
  { kind: "audiooutput", deviceId: "s-b", label: "Headset" },
];

// options: local, shell, mediaDevices (false: the page has no device listing),
// sinkSupported (the audio engine can choose its output).
async function settingsPage({ local, shell, mediaDevices = true, sinkSupported = true } = {}) {
  const fakes = {};
  const page = await loadConsole({
    local, shell,
    beforeParse(window) {
      if (mediaDevices) fakes.devices = installMediaDevices(window);
      fakes.wake = installWakeLock(window);
      fakes.visibility = installVisibility(window);
      window.AudioContext = class AudioContext {};
      if (sinkSupported) window.AudioContext.prototype.setSinkId = function setSinkId() {};
    },
  });
  page.eval("window.__micAcquisitions = []; acquireMic = () => { __micAcquisitions.push(settings.micId); };");
  Object.assign(page, fakes);
  return page;
}

// The audio context that capture.js makes at the first login, as far as settings touch it.
function giveAudioContext(page, options) {
  const context = makeAudioContextDouble(page.window, options);
  page.window.__context = context;
  page.eval("audioContext = window.__context");
  return context;
}

function options(page, id) {
  return Array.from(page.$(id).options).map((o) => [o.value, o.textContent]);
}
const selected = (page, id) => page.$(id).value;
const click = (page, id) => page.$(id).dispatchEvent(new page.window.MouseEvent("click", { bubbles: true }));
const dialogShown = (page) => page.$("SettingsOverlay").classList.contains("show");
const stored = (page, key) => page.window.localStorage.getItem(key);
const settingsNow = (page) => JSON.parse(page.eval("JSON.stringify(settings)"));

test("settings are read from the store at load; absent or empty keys mean default / none", async (t) => {
  const cases = [
    { local: {}, want: { micId: "", speakerId: "", defaultChannelId: "" } },
    { local: { cfg_micId: "m-b", cfg_speakerId: "s-b", cfg_defaultChannelId: "c2" },
      want: { micId: "m-b", speakerId: "s-b", defaultChannelId: "c2" } },
    { local: { cfg_micId: "", cfg_speakerId: "", cfg_defaultChannelId: "" },
      want: { micId: "", speakerId: "", defaultChannelId: "" } },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.local), async () => {
      const page = await settingsPage({ local: c.local });
      try { assert.deepEqual(settingsNow(page), c.want); } finally { page.close(); }
    });
  }
});

test("the dialog opens at once; the device lists fill when the list arrives, unlabelled devices numbered", async () => {
  const page = await settingsPage({ local: { cfg_micId: "m-b", cfg_speakerId: "s-b" } });
  try {
    click(page, "SettingsBtn");
    assert.equal(dialogShown(page), true);
    assert.deepEqual(options(page, "MicSelect"), [["", "System default"]]);
    await page.devices.answer(DEVICES);
    // The number counts the entries already in the list, "System default" and labelled ones too.
    assert.deepEqual(options(page, "MicSelect"),
      [["", "System default"], ["default", "Default - USB Mic"], ["m-a", "Microphone 2"], ["m-b", "Microphone 3"]]);
    assert.deepEqual(options(page, "SpeakerSelect"), [["", "System default"], ["s-a", "Speaker 1"], ["s-b", "Headset"]]);
    assert.equal(selected(page, "MicSelect"), "m-b");
    assert.equal(selected(page, "SpeakerSelect"), "s-b");

    // Reopening rebuilds the lists instead of adding to them; an answer to an earlier opening
    // that comes late must not add a second set.
    click(page, "SettingsCancel");
    click(page, "SettingsBtn");
    click(page, "SettingsCancel");
    click(page, "SettingsBtn");
    assert.equal(page.devices.calls, 2);
    await page.devices.answer(DEVICES);
    await page.devices.answer(DEVICES);
    assert.equal(options(page, "MicSelect").length, 4);
    assert.equal(options(page, "SpeakerSelect").length, 3);
  } finally { page.close(); }
});

test("a stored device that is gone shows System default; saving stores the empty text and reopens the default mic", async () => {
  const page = await settingsPage({ local: { cfg_micId: "m-gone", cfg_speakerId: "s-gone" } });
  const context = giveAudioContext(page);
  try {
    click(page, "SettingsBtn");
    await page.devices.answer(DEVICES);
    assert.equal(page.$("MicSelect").selectedIndex, 0);
    assert.equal(page.$("SpeakerSelect").selectedIndex, 0);
    click(page, "SettingsSave");
    await settle();
    assert.equal(stored(page, "cfg_micId"), "");
    assert.equal(stored(page, "cfg_speakerId"), "");
    assert.deepEqual(JSON.parse(page.eval("JSON.stringify(__micAcquisitions)")), [""], "acquired after settings.micId changed");
    assert.deepEqual(context.sinkCalls, [""]);
    assert.equal(dialogShown(page), false);
  } finally { page.close(); }
});

test("without a device list (none yet, none at all, or a failed one) only System default is offered and saved", async (t) => {
  const cases = [
    { name: "saved before the list arrived", answer: async () => {} },
    { name: "the listing failed", answer: (page) => page.devices.fail() },
    { name: "no listing facility", mediaDevices: false, answer: async () => {} },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await settingsPage({ local: { cfg_micId: "m-b", cfg_speakerId: "s-b" }, mediaDevices: c.mediaDevices });
      giveAudioContext(page);
      try {
        page.$("SpeakerHint").textContent = "earlier hint";
        click(page, "SettingsBtn");
        await c.answer(page);
        assert.deepEqual(options(page, "MicSelect"), [["", "System default"]]);
        assert.deepEqual(options(page, "SpeakerSelect"), [["", "System default"]]);
        assert.equal(page.$("SpeakerHint").textContent, "earlier hint");
        click(page, "SettingsSave");
        assert.deepEqual([stored(page, "cfg_micId"), stored(page, "cfg_speakerId")], ["", ""]);
      } finally { page.close(); }
    });
  }
});

test("the speaker hint and list follow whether the audio engine can choose its output", async (t) => {
  for (const sinkSupported of [true, false]) {
    await t.test(sinkSupported ? "can choose" : "cannot choose", async () => {
      const page = await settingsPage({ sinkSupported, local: { cfg_speakerId: "s-b" } });
      try {
        page.$("SpeakerHint").textContent = "stale";
        page.$("SpeakerSelect").disabled = !sinkSupported;
        click(page, "SettingsBtn");
        await page.devices.answer(DEVICES);
        assert.equal(page.$("SpeakerHint").textContent, sinkSupported ? "" : SPEAKER_HINT);
        assert.equal(page.$("SpeakerSelect").disabled, !sinkSupported);
      } finally { page.close(); }
    });
  }
});

test("the desk-mic list offers no dispatch channel and shows — None — for a pairing it does not hold", async (t) => {
  const cases = [
    { name: "paired channel listed", pairing: "c2", groups: GROUPS, selected: "c2" },
    // The channel list has not come yet: the stored pairing names nothing in the table.
    { name: "before the channel list", pairing: "c2", groups: null, selected: "" },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await settingsPage({ local: { cfg_defaultChannelId: c.pairing } });
      try {
        if (c.groups) page.eval(`ProcessDataexGroups(${JSON.stringify(c.groups)}, 0)`);
        click(page, "SettingsBtn");
        const wanted = c.groups ? [["", "— None —"], ["c1", "Alpha"], ["c2", "Bravo"]] : [["", "— None —"]];
        assert.deepEqual(options(page, "DefaultChannelSelect"), wanted);
        assert.equal(selected(page, "DefaultChannelSelect"), c.selected);
        click(page, "SettingsSave");
        assert.equal(stored(page, "cfg_defaultChannelId"), c.selected);
        assert.equal(page.eval("settings.defaultChannelId"), c.selected);
      } finally { page.close(); }
    });
  }
});

test("saving applies only what changed, and only once an audio context exists", async (t) => {
  const cases = [
    { name: "nothing changed", pick: {}, acquired: [], sinks: [] },
    { name: "microphone changed", pick: { MicSelect: "m-a" }, acquired: ["m-a"], sinks: [] },
    { name: "speaker changed", pick: { SpeakerSelect: "s-a" }, acquired: [], sinks: ["s-a"] },
    { name: "speaker back to default", local: { cfg_speakerId: "s-b" }, pick: { SpeakerSelect: "" }, acquired: [], sinks: [""] },
    { name: "microphone changed before the first login", noContext: true, pick: { MicSelect: "m-a" }, acquired: [], sinks: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await settingsPage({ local: { cfg_micId: "m-b", cfg_defaultChannelId: "c1", ...c.local } });
      const context = c.noContext ? null : giveAudioContext(page);
      try {
        page.eval(`ProcessDataexGroups(${JSON.stringify(GROUPS)}, 0)`);
        click(page, "SettingsBtn");
        await page.devices.answer(DEVICES);
        for (const [id, value] of Object.entries(c.pick)) page.$(id).value = value;
        page.window.localStorage.clear();
        click(page, "SettingsSave");
        await settle();
        const want = { MicSelect: "m-b", SpeakerSelect: c.local ? c.local.cfg_speakerId : "", ...c.pick };
        // Every save writes all three, changed or not.
        assert.deepEqual([stored(page, "cfg_micId"), stored(page, "cfg_speakerId"), stored(page, "cfg_defaultChannelId")],
          [want.MicSelect, want.SpeakerSelect, "c1"]);
        assert.deepEqual(JSON.parse(page.eval("JSON.stringify(__micAcquisitions)")), c.acquired);
        if (context) assert.deepEqual(context.sinkCalls, c.sinks);
        assert.equal(dialogShown(page), false);
      } finally { page.close(); }
    });
  }
});

test("a refused output switch shows its banner for 4000 ms and keeps the stored choice", async () => {
  const page = await settingsPage();
  giveAudioContext(page, { sinkResult: "refuse" });
  try {
    click(page, "SettingsBtn");
    await page.devices.answer(DEVICES);
    page.$("SpeakerSelect").value = "s-b";
    click(page, "SettingsSave");
    await settle();
    assert.equal(page.$("StatusBanner").textContent, "Could not switch speaker output; using system default.");
    assert.equal(stored(page, "cfg_speakerId"), "s-b");
    assert.equal(page.eval("settings.speakerId"), "s-b");
    page.clock.tick(3999);
    assert.equal(page.$("StatusBanner").classList.contains("show"), true);
    page.clock.tick(1);
    assert.equal(page.$("StatusBanner").classList.contains("show"), false);
  } finally { page.close(); }
});

test("Cancel and a backdrop click close without storing; a click inside the dialog does not close", async () => {
  const page = await settingsPage({ local: { cfg_micId: "m-b" } });
  try {
    click(page, "SettingsBtn");
    await page.devices.answer(DEVICES);
    page.$("MicSelect").value = "m-a";
    click(page, "SettingsModal");
    click(page, "MicSelect");
    assert.equal(dialogShown(page), true);
    click(page, "SettingsCancel");
    assert.equal(dialogShown(page), false);
    click(page, "SettingsBtn");
    click(page, "SettingsOverlay");
    assert.equal(dialogShown(page), false);
    assert.equal(stored(page, "cfg_micId"), "m-b");
    assert.equal(stored(page, "cfg_speakerId"), null);
    assert.equal(page.eval("settings.micId"), "m-b");
  } finally { page.close(); }
});

test("the pin: only a stored \"1\" pins; the state is applied at once and every click stores and applies it", async (t) => {
  for (const value of [null, "1", "0", "", "true", "yes", "01", " 1", "1 "]) {
    await t.test(JSON.stringify(value), async () => {
      const page = await settingsPage({ shell: true, local: value === null ? {} : { cfg_pinned: value } });
      try {
        const pinned = value === "1";
        const button = page.$("PinBtn");
        assert.deepEqual(page.bridge.alwaysOnTop, [pinned], "an explicit off is applied too");
        assert.equal(button.textContent, pinned ? "Always on Top: On" : "Always on Top");
        assert.equal(button.classList.contains("active"), pinned);
        assert.equal(stored(page, "cfg_pinned"), value, "reading writes nothing");
        assert.notEqual(button.style.display, "none");

        click(page, "PinBtn");
        assert.deepEqual(page.bridge.alwaysOnTop, [pinned, !pinned]);
        assert.equal(stored(page, "cfg_pinned"), pinned ? "0" : "1");
        assert.equal(button.textContent, !pinned ? "Always on Top: On" : "Always on Top");
        assert.equal(button.classList.contains("active"), !pinned);
        click(page, "PinBtn");
        assert.equal(stored(page, "cfg_pinned"), pinned ? "1" : "0");
      } finally { page.close(); }
    });
  }
});

test("on a plain page the pin button is hidden and the stored pin is neither read nor written", async () => {
  const page = await settingsPage({ local: { cfg_pinned: "1" } });
  try {
    assert.equal(page.$("PinBtn").style.display, "none");
    click(page, "PinBtn");
    assert.equal(stored(page, "cfg_pinned"), "1");
    assert.equal(page.$("PinBtn").textContent, "Always on Top");
  } finally { page.close(); }
});

test("keep-awake: the wake lock is asked for at start and again on every return to visibility without one", async () => {
  const page = await settingsPage();
  try {
    assert.deepEqual(page.wake.requests.map((r) => r.type), ["screen"]);
    const lock = await page.wake.grant();
    assert.equal(page.eval("wakeLock") === lock, true);

    page.visibility.hide();
    lock.systemRelease();
    assert.equal(page.eval("wakeLock"), null);
    assert.equal(page.wake.requests.length, 1, "hiding asks for nothing");
    page.visibility.show();
    assert.equal(page.wake.requests.length, 2);
    await page.wake.refuse(); // power saving: not an error
    assert.equal(page.eval("wakeLock"), null);
    page.visibility.show();
    assert.equal(page.wake.requests.length, 3);
    await page.wake.grant();
    page.visibility.show();
    assert.equal(page.wake.requests.length, 3, "no second lock while one is held");
    assert.deepEqual(page.errors, []);
  } finally { page.close(); }
});

test("keep-awake: a return to visibility resumes suspended audio, and only suspended audio", async () => {
  const page = await settingsPage();
  try {
    page.visibility.show(); // no audio context yet: nothing to resume, nothing fails
    const context = giveAudioContext(page, { state: "suspended" });
    page.visibility.hide();
    assert.equal(context.resumeCalls, 0);
    page.visibility.show();
    assert.equal(context.resumeCalls, 1);
    page.visibility.show();
    assert.equal(context.resumeCalls, 1, "a running context is left alone");
    assert.deepEqual(page.errors, []);
  } finally { page.close(); }
});

test("the leave guard asks only on a plain page while connected", async (t) => {
  const cases = [
    { name: "plain page, connected", connect: true, asks: true },
    { name: "plain page, not signed in", connect: false, asks: false },
    { name: "inside the shell, connected", shell: true, connect: true, asks: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await settingsPage({ shell: c.shell });
      try {
        if (c.connect) signIn(page);
        const event = new page.window.Event("beforeunload", { cancelable: true });
        Object.defineProperty(event, "returnValue", { value: "", writable: true });
        page.window.dispatchEvent(event);
        assert.equal(event.defaultPrevented, c.asks);
        assert.equal(event.returnValue, c.asks ? LEAVE_TEXT : "");
      } finally { page.close(); }
    });
  }
});
