"use strict";
// The console page from the keyboard and for screen readers, in jsdom: what each box and button
// is called and whether it is pressed, the keyboard press-and-hold with the pointer's rules, the
// banner's live-region kind, and the settings dialog's focus handling.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  OWN_ID, openConsole, sendGroups, sendDevices, sendControl, standInTransmit, channelBox, memberBox,
} = require("../directory/directory-fixture");

const CHANNELS = [{ ID: "c1", Name: "Ops 1" }, { ID: "c2", Name: "Ops 2" }, { ID: "d1", Name: "County Dispatch" }];
const RADIOS = [{ ID: "r1", UserName: "24A1" }, { ID: "r2", UserName: "3B7" }];

async function consoleWithLists() {
  const page = await openConsole();
  sendGroups(page, 0, CHANNELS);
  sendDevices(page, 0, RADIOS);
  return page;
}

const keyOf = (page, id) => channelBox(page, id).querySelector(".channel-name");
const radioKeyOf = (page, id) => memberBox(page, id).querySelector(".member-name");

function key(page, type, target, keyName, init = {}) {
  const event = new page.window.KeyboardEvent(type, { key: keyName, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
}

test("boxes and buttons carry their role, their name with the state, and their pressed state", async () => {
  const page = await consoleWithLists();
  const name = (id) => keyOf(page, id).getAttribute("aria-label");
  const radioName = (id) => radioKeyOf(page, id).getAttribute("aria-label");

  assert.equal(channelBox(page, "c1").getAttribute("role"), "group");
  assert.equal(channelBox(page, "c1").getAttribute("aria-label"), "Ops 1");
  assert.equal(keyOf(page, "c1").getAttribute("role"), "button");
  assert.equal(keyOf(page, "c1").tabIndex, 0);
  assert.equal(name("c1"), "Ops 1");
  assert.equal(name("d1"), "County Dispatch, listen only");
  assert.equal(keyOf(page, "d1").getAttribute("aria-disabled"), "true");
  assert.equal(keyOf(page, "c1").hasAttribute("aria-disabled"), false);
  assert.equal(radioKeyOf(page, "r1").getAttribute("role"), "button");
  assert.equal(radioKeyOf(page, "r1").tabIndex, 0);
  assert.equal(radioName("r1"), "24A1, online");

  // Calls by other devices: a group call on c1, a private call from r1.
  sendControl(page, { Control: 10, CallID: "g1", SourceID: "r1", TargetID: "c1" });
  sendControl(page, { Control: 5, CallID: "g1", SourceID: "r1", SourceName: "24A1", TargetID: "c1" });
  sendControl(page, { Control: 1, CallID: "p1", SourceID: "r1", SourceName: "24A1", TargetID: OWN_ID });
  sendControl(page, { Control: 5, CallID: "g2", SourceID: "r2", SourceName: "3B7", TargetID: "d1" });
  assert.equal(name("c1"), "Ops 1, receiving from 24A1");
  assert.equal(name("d1"), "County Dispatch, listen only, receiving from 3B7");
  assert.equal(radioName("r1"), "24A1, receiving from 24A1");
  // The console's own press on c2 and a call to r2 that is still ringing.
  sendControl(page, { Control: 5, CallID: "g3", SourceID: OWN_ID, SourceName: "me", TargetID: "c2" });
  assert.equal(name("c2"), "Ops 2, transmitting");
  page.eval('members["r2"].state = "keying"; updateMemberBox("r2")');
  assert.equal(radioName("r2"), "3B7, calling");
  page.eval('channels["c2"].state = "keying"; updateChannelBox("c2")');
  assert.equal(name("c2"), "Ops 2, keying");

  // Mute and desk-mic buttons are toggle buttons; both states also reach the channel's name.
  const mute = channelBox(page, "c2").querySelector(".mute-btn");
  const desk = channelBox(page, "c2").querySelector(".deskmic-btn");
  assert.equal(mute.getAttribute("aria-pressed"), "false");
  assert.equal(desk.getAttribute("aria-pressed"), "false");
  mute.click();
  desk.click();
  assert.equal(mute.getAttribute("aria-pressed"), "true");
  assert.equal(desk.getAttribute("aria-pressed"), "true");
  assert.equal(mute.textContent, "Muted", "the visible text stays as it was");
  assert.equal(name("c2"), "Ops 2, keying, muted, desk mic channel");
  // A rename reaches the name at once.
  sendGroups(page, 3, [{ ID: "c2", Name: "Fire Ground" }]);
  assert.equal(name("c2"), "Fire Ground, keying, muted, desk mic channel");
  page.close();
});

test("Space or Enter held on a focused box keys it, with the pointer's rules", async () => {
  const cases = [
    { what: "Space on a channel", target: (p) => keyOf(p, "c1"), key: " ", tx: ["startChannelPTT", "c1"], stop: ["stopChannelPTT", "c1", "box shown"] },
    { what: "Enter on a channel", target: (p) => keyOf(p, "c1"), key: "Enter", tx: ["startChannelPTT", "c1"], stop: ["stopChannelPTT", "c1", "box shown"] },
    { what: "Space on a radio", target: (p) => radioKeyOf(p, "r2"), key: " ", tx: ["startPrivatePTT", "r2"], stop: ["stopPrivatePTT", "r2", "box shown"] },
  ];
  for (const row of cases) {
    const page = await consoleWithLists();
    const transmissions = standInTransmit(page);
    const target = row.target(page);
    target.focus();
    const down = key(page, "keydown", target, row.key);
    assert.equal(down.defaultPrevented, true, row.what);
    // Auto-repeats while held start nothing further.
    for (let i = 0; i < 3; i++) assert.equal(key(page, "keydown", target, row.key, { repeat: true }).defaultPrevented, true);
    assert.deepEqual(transmissions(), [row.tx], row.what);
    // The key-up ends it wherever it lands.
    key(page, "keyup", page.document.body, row.key);
    assert.deepEqual(transmissions(), [row.tx, row.stop], row.what);
    key(page, "keyup", target, row.key);
    assert.equal(transmissions().length, 2, `${row.what}: a second key-up ends nothing`);
    page.close();
  }
});

test("keyboard holds: focus loss ends them; buttons, listen-only boxes and other keys do not key", async () => {
  const page = await consoleWithLists();
  const transmissions = standInTransmit(page);

  // Tab away while holding: the focus leaves the box and the transmission ends.
  keyOf(page, "c1").focus();
  key(page, "keydown", keyOf(page, "c1"), " ");
  channelBox(page, "c1").querySelector(".mute-btn").focus();
  assert.deepEqual(transmissions(), [["startChannelPTT", "c1"], ["stopChannelPTT", "c1", "box shown"]]);
  key(page, "keyup", page.document.body, " ");

  // The window loses the focus while a radio is held.
  radioKeyOf(page, "r1").focus();
  key(page, "keydown", radioKeyOf(page, "r1"), "Enter");
  page.window.dispatchEvent(new page.window.FocusEvent("blur"));
  assert.deepEqual(transmissions().slice(2), [["startPrivatePTT", "r1"], ["stopPrivatePTT", "r1", "box shown"]]);
  key(page, "keyup", page.document.body, "Enter");

  // Space on the mute button is the button's own (its click), a listen-only box does nothing,
  // other keys and Ctrl+Space key nothing.
  const mute = channelBox(page, "c1").querySelector(".mute-btn");
  assert.equal(key(page, "keydown", mute, " ").defaultPrevented, false);
  assert.equal(key(page, "keydown", keyOf(page, "d1"), " ").defaultPrevented, false);
  key(page, "keydown", keyOf(page, "c2"), "a");
  key(page, "keydown", keyOf(page, "c2"), " ", { ctrlKey: true });
  assert.equal(transmissions().length, 4);
  page.close();
});

test("a focused box keeps its focus and its keyboard hold when a batch rebuilds the grid", async () => {
  const page = await consoleWithLists();
  const transmissions = standInTransmit(page);
  radioKeyOf(page, "r2").focus(); // 3B7 sorts first
  key(page, "keydown", radioKeyOf(page, "r2"), " ");
  // New radios that sort before and after it; the held box is not taken out of the grid.
  sendDevices(page, 1, [{ ID: "n1", UserName: "1A1" }, { ID: "n2", UserName: "50C1" }, { ID: "n3", UserName: "2A2" }]);
  assert.equal(page.document.activeElement, radioKeyOf(page, "r2"));
  assert.deepEqual(Array.from(page.$("MemberGrid").children, (b) => b.dataset.id), ["n1", "n3", "r2", "r1", "n2"]);
  // A channel box with the focus on its mute button stays in place too.
  channelBox(page, "c2").querySelector(".mute-btn").focus();
  sendGroups(page, 0, [{ ID: "x", Name: "New" }, ...CHANNELS.slice().reverse()]);
  assert.equal(page.document.activeElement, channelBox(page, "c2").querySelector(".mute-btn"));
  key(page, "keyup", page.document.body, " ");
  assert.deepEqual(transmissions(), [["startPrivatePTT", "r2"], ["stopPrivatePTT", "r2", "box shown"]]);
  page.close();
});

test("the banner is an alert for lasting failures and a status for passing notices", async () => {
  const page = await openConsole({ signedIn: false });
  const banner = page.$("StatusBanner");
  assert.equal(banner.getAttribute("role"), "status", "a live region from the start");
  page.eval('showBanner("Connection lost (code 1006). Reconnecting…")');
  assert.equal(banner.getAttribute("role"), "alert");
  page.eval('showBanner("Dispatch channels are listen-only and cannot be paired to the desk mic.", 4000)');
  assert.equal(banner.getAttribute("role"), "status");
  assert.equal(page.document.querySelector(".status-chip").getAttribute("role"), "status");
  const meter = page.document.querySelector(".meter");
  assert.deepEqual(["role", "aria-label", "aria-valuemin", "aria-valuemax", "aria-valuenow"].map((a) => meter.getAttribute(a)),
    ["meter", "Microphone level", "0", "100", "0"]);
  page.close();
});

test("the settings dialog: a labelled modal that takes the focus, keeps it, and gives it back", async () => {
  const page = await consoleWithLists();
  const { document } = page;
  const modal = page.$("SettingsModal");
  assert.equal(modal.getAttribute("role"), "dialog");
  assert.equal(modal.getAttribute("aria-modal"), "true");
  assert.equal(page.$(modal.getAttribute("aria-labelledby")).textContent, "Settings");

  const settingsBtn = page.$("SettingsBtn");
  const open = () => { settingsBtn.focus(); settingsBtn.click(); };
  open();
  assert.equal(document.activeElement, page.$("MicSelect"));

  // Tab and Shift+Tab wrap inside the dialog; a disabled list is skipped.
  page.$("SpeakerSelect").disabled = true;
  const order = [];
  for (let i = 0; i < 5; i++) {
    key(page, "keydown", document.activeElement, "Tab");
    order.push(document.activeElement.id);
  }
  assert.deepEqual(order, ["DefaultChannelSelect", "SettingsCancel", "SettingsSave", "MicSelect", "DefaultChannelSelect"]);
  key(page, "keydown", document.activeElement, "Tab", { shiftKey: true });
  key(page, "keydown", document.activeElement, "Tab", { shiftKey: true });
  assert.equal(document.activeElement.id, "SettingsSave");
  // A focus that lands outside is pulled back in.
  keyOf(page, "c1").focus();
  assert.equal(document.activeElement, page.$("MicSelect"));

  // Escape closes without saving and gives the focus back to "Settings".
  page.$("DefaultChannelSelect").value = "c2";
  key(page, "keydown", page.$("DefaultChannelSelect"), "Escape");
  assert.equal(page.$("SettingsOverlay").classList.contains("show"), false);
  assert.equal(page.window.localStorage.getItem("cfg_defaultChannelId"), null);
  assert.equal(document.activeElement, settingsBtn);

  // Save and Cancel give it back as well; Escape on a closed dialog does nothing.
  for (const button of ["SettingsSave", "SettingsCancel"]) {
    open();
    page.$(button).click();
    assert.equal(document.activeElement, settingsBtn, button);
  }
  keyOf(page, "c1").focus();
  key(page, "keydown", keyOf(page, "c1"), "Escape");
  assert.equal(document.activeElement, keyOf(page, "c1"));
  page.close();
});
