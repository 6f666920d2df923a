"use strict";
// The state looks of the console page as Chromium computes them from the built sheet.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startThemeRig, openPage, addFixture, styleOf, rectOf } = require("./theme-page");

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${n >> 16}, ${(n >> 8) & 255}, ${n & 255})`;
};
const C = {
  panel: rgb("#0d0f12"), borderStrong: rgb("#3d444f"), textDim: rgb("#9aa3b0"), text: rgb("#f2f4f8"),
  blue: rgb("#1f6fb2"), blueBright: rgb("#3f9bde"), red: rgb("#c22033"), redBright: rgb("#e6394e"),
  green: rgb("#1fa055"), greenBright: rgb("#35d47c"), amber: rgb("#d99a1f"),
  rxBg: rgb("#06240f"), txBg: rgb("#2a060b"), memberBg: rgb("#17130a"), memberBorder: rgb("#5a4514"),
  white: rgb("#ffffff"),
};
const IDLE = { border: C.borderStrong, background: C.panel, shadow: "none", status: C.textDim };
const DESK = { ...IDLE, border: C.blueBright, shadow: `${C.blueBright} 0px 0px 0px 1px` };
const RX = { border: C.greenBright, background: C.rxBg, shadow: "rgba(53, 212, 124, 0.35) 0px 0px 12px 0px", status: C.greenBright };
const RED = { border: C.redBright, background: C.txBg, shadow: "rgba(230, 57, 78, 0.4) 0px 0px 12px 0px", status: C.redBright };

// Box classes -> look. The desk-mic channel ("selected") loses its doubled blue border to any
// call state; "muted" only changes the opacity.
const CHANNEL_CASES = [
  { classes: [], look: IDLE, opacity: "1" },
  { classes: ["selected"], look: DESK, opacity: "1" },
  { classes: ["rx"], look: RX, opacity: "1" },
  { classes: ["keying"], look: RED, opacity: "1" },
  { classes: ["tx"], look: RED, opacity: "1" },
  { classes: ["selected", "rx"], look: RX, opacity: "1" },
  { classes: ["selected", "keying"], look: RED, opacity: "1" },
  { classes: ["selected", "tx"], look: RED, opacity: "1" },
  { classes: ["muted"], look: IDLE, opacity: "0.45" },
  { classes: ["muted", "rx"], look: RX, opacity: "0.6" },
  { classes: ["muted", "tx"], look: RED, opacity: "0.45" },
  { classes: ["muted", "selected"], look: DESK, opacity: "0.45" },
  { classes: ["muted", "selected", "rx"], look: RX, opacity: "0.6" },
];

const MEMBER_CASES = [
  { classes: [], border: C.memberBorder, background: C.memberBg, shadow: "none", status: C.textDim, icon: C.amber },
  { classes: ["rx"], border: C.greenBright, background: C.rxBg, shadow: "rgba(53, 212, 124, 0.35) 0px 0px 10px 0px", status: C.greenBright, icon: C.greenBright },
  { classes: ["keying"], border: C.redBright, background: C.txBg, shadow: "rgba(230, 57, 78, 0.4) 0px 0px 10px 0px", status: C.redBright, icon: C.redBright },
  { classes: ["tx"], border: C.redBright, background: C.txBg, shadow: "rgba(230, 57, 78, 0.4) 0px 0px 10px 0px", status: C.redBright, icon: C.redBright },
];

let rig;
let view;

test.before(async () => {
  rig = await startThemeRig();
  view = await openPage(rig, "client.html", { width: 1000 });
  await addFixture(view.page, {
    channels: CHANNEL_CASES.map((c, i) => ({ id: "c" + i, name: "Channel " + i, classes: c.classes,
      status: "RX \u00a0", talker: "24A1", muted: c.classes.includes("muted") })),
    members: MEMBER_CASES.map((m, i) => ({ id: "m" + i, name: "24A" + i, classes: m.classes })),
    replays: [{ line1: "EMS — 24A1", line2: "10:00:00 · 1.0s" }, { line1: "EMS — 24A2", line2: "10:00:01 · 1.0s", playing: true }],
  });
}, { timeout: 120000 });

test.after(async () => {
  await view?.close();
  await rig?.close();
});

test("channel boxes: every state and combination takes its look", async () => {
  for (const [i, c] of CHANNEL_CASES.entries()) {
    const box = `#ThemeFixture .channel[data-id="c${i}"]`;
    const s = await styleOf(view.page, box, ["border-top-color", "background-color", "box-shadow", "opacity"]);
    const status = await styleOf(view.page, `${box} .channel-status`, ["color"]);
    const talker = await styleOf(view.page, `${box} .talker`, ["color", "font-weight"]);
    const row = `row ${JSON.stringify(c.classes)}`;
    assert.deepEqual(
      { border: s["border-top-color"], background: s["background-color"], shadow: s["box-shadow"], status: status.color, opacity: s.opacity },
      { ...c.look, opacity: c.opacity }, row);
    assert.deepEqual(talker, { color: C.text, "font-weight": "600" }, row);
  }
});

test("member boxes: the icon and status follow the state colour; the name stays amber", async () => {
  for (const [i, m] of MEMBER_CASES.entries()) {
    const box = `#ThemeFixture .member[data-id="m${i}"]`;
    const s = await styleOf(view.page, box, ["border-top-color", "background-color", "box-shadow"]);
    const icon = await styleOf(view.page, `${box} .radio-icon`, ["color", "stroke", "fill", "width", "height"]);
    const status = await styleOf(view.page, `${box} .member-status`, ["color"]);
    const name = await styleOf(view.page, `${box} .member-name`, ["color"]);
    assert.deepEqual(
      { border: s["border-top-color"], background: s["background-color"], shadow: s["box-shadow"], status: status.color,
        icon: icon.color, stroke: icon.stroke, fill: icon.fill, size: [icon.width, icon.height], name: name.color },
      { border: m.border, background: m.background, shadow: m.shadow, status: m.status, icon: m.icon, stroke: m.icon,
        fill: "none", size: ["22px", "22px"], name: C.amber },
      `row ${JSON.stringify(m.classes)}`);
  }
});

test("buttons: muted, desk-mic active, pin active and the status dot", async () => {
  const cases = [
    { selector: ".mute-btn", classes: "chan-btn mute-btn muted", background: C.red, color: C.white, border: C.red },
    { selector: ".deskmic-btn", classes: "chan-btn deskmic-btn active", background: C.blueBright, color: C.white, border: C.blueBright, hover: true },
    { selector: "#PinBtn", classes: "icon-btn active", background: C.blue, color: C.white, border: C.blueBright },
  ];
  for (const c of cases) {
    const selector = c.selector.startsWith("#") ? c.selector : `#ThemeFixture .channel[data-id="c0"] ${c.selector}`;
    await view.page.evaluate(([sel, cls]) => { document.querySelector(sel).className = cls; }, [selector, c.classes]);
    if (c.hover) await view.page.hover(selector);
    else await view.page.mouse.move(0, 600);
    const s = await styleOf(view.page, selector, ["background-color", "color", "border-top-color"]);
    assert.deepEqual(s, { "background-color": c.background, color: c.color, "border-top-color": c.border }, c.classes);
  }
  for (const [dotClass, colour] of [["", C.redBright], ["disconnected", C.redBright], ["connecting", C.amber], ["connected", C.greenBright]]) {
    await view.page.evaluate((cls) => { document.getElementById("ConnDot").className = `status-dot ${cls}`; }, dotClass);
    assert.equal((await styleOf(view.page, "#ConnDot", ["background-color"]))["background-color"], colour, dotClass || "no state");
  }
});

test("replay button: blue, brighter under the pointer, and green while playing even under the pointer", async () => {
  const [plain, playing] = ["#ThemeFixture .replay-item:nth-child(1) .replay-play", "#ThemeFixture .replay-item:nth-child(2) .replay-play"];
  await view.page.mouse.move(0, 600);
  assert.equal((await styleOf(view.page, plain, ["background-color"]))["background-color"], C.blue);
  await view.page.hover(plain);
  assert.equal((await styleOf(view.page, plain, ["background-color"]))["background-color"], C.blueBright);
  await view.page.hover(playing);
  assert.equal((await styleOf(view.page, playing, ["background-color"]))["background-color"], C.green);
});

test("status banner: hidden without show, one red strip with it", async () => {
  const banner = "#StatusBanner";
  const hidden = await view.page.evaluate(() => {
    const el = document.getElementById("StatusBanner");
    el.textContent = "Update download failed — will retry within the hour.";
    el.classList.remove("show");
    window.scrollTo(0, 0);
    return getComputedStyle(el).display;
  });
  assert.equal(hidden, "none");
  await view.page.evaluate(() => document.getElementById("StatusBanner").classList.add("show"));
  const s = await styleOf(view.page, banner, ["display", "background-color", "color", "text-align"]);
  assert.deepEqual(s, { display: "block", "background-color": C.red, color: C.white, "text-align": "center" });
  const header = await rectOf(view.page, "#AppHeader");
  const strip = await rectOf(view.page, banner);
  assert.equal(strip.top, header.bottom, "right under the header");
  assert.equal(strip.width, header.width, "full width");
  await view.page.evaluate(() => document.getElementById("StatusBanner").classList.remove("show"));
});

test("settings dialog: hidden without show; with it, it covers the whole window above the header", async () => {
  assert.equal((await styleOf(view.page, "#SettingsOverlay", ["display"])).display, "none");
  await view.page.evaluate(() => document.getElementById("SettingsOverlay").classList.add("show"));
  const header = await rectOf(view.page, "#AppHeader");
  const onTop = await view.page.evaluate(({ x, y }) => {
    const el = document.elementFromPoint(x, y);
    return el.id || el.className;
  }, { x: 10, y: header.top + header.height / 2 });
  assert.equal(onTop, "SettingsOverlay", "the backdrop, not the header, is under the pointer");
  const backdrop = await styleOf(view.page, "#SettingsOverlay", ["background-color", "z-index"]);
  assert.deepEqual(backdrop, { "background-color": "rgba(0, 0, 0, 0.7)", "z-index": "50" });
  const overlay = await rectOf(view.page, "#SettingsOverlay");
  assert.deepEqual([overlay.left, overlay.top, overlay.width, overlay.height], [0, 0, 1000, 820]);
  const dialog = await rectOf(view.page, "#SettingsModal");
  assert.deepEqual({ top: dialog.top, width: dialog.width, centred: dialog.left === 1000 - dialog.right },
    { top: 60, width: 480, centred: true });
  await view.page.evaluate(() => document.getElementById("SettingsOverlay").classList.remove("show"));
});
