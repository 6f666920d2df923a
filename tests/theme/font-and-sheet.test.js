"use strict";
// The font comes from inside the sheet (closed dispatch networks reach no web-font service), the
// sheet animates nothing beyond the two colour/width changes, and the orange sheet still works.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { contentDir } = require("../lib/paths");
const { startThemeRig, openPage, addFixture, styleOf } = require("./theme-page");

let rig;

test.before(async () => { rig = await startThemeRig(); }, { timeout: 120000 });
test.after(async () => { await rig?.close(); });

// The face Chromium actually draws a node's text with (not just the family it asked for).
async function drawnFaces(view, selectors) {
  const cdp = await view.context.newCDPSession(view.page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const { root } = await cdp.send("DOM.getDocument");
  const faces = {};
  for (const selector of selectors) {
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    faces[selector] = fonts.map((f) => f.postScriptName).join(",");
  }
  await cdp.detach();
  return faces;
}

const PAGES = [
  { file: "index.html", faces: { ".subtitle": "Barlow-Regular", "#login-page label": "Barlow-SemiBold", "h1": "Barlow-Bold", ".btn": "Barlow-Bold" } },
  { file: "client.html", faces: { ".members-hint": "Barlow-Regular", "#SettingsBtn": "Barlow-SemiBold", ".app-title": "Barlow-Bold" } },
];

for (const p of PAGES) {
  test(`${p.file}: text is drawn in Barlow 400/600/700 with no request beyond the page's own files`, async () => {
    const view = await openPage(rig, p.file);
    try {
      assert.deepEqual(await drawnFaces(view, Object.keys(p.faces)), p.faces);
      const family = (await styleOf(view.page, "body", ["font-family"]))["font-family"];
      assert.equal(family, 'Barlow, "Segoe UI", Arial, sans-serif');
      const own = view.requests.filter((url) => url.startsWith(rig.server.url + "/"));
      assert.deepEqual(view.requests, own, "every request goes to the page's own server");
      assert.deepEqual(own.filter((url) => /font|woff/i.test(url)), [], "no font file is fetched");
    } finally {
      await view.close();
    }
  });
}

test("the built sheets carry the fonts inline and keep no inline: placeholder", () => {
  const sheet = fs.readFileSync(path.join(contentDir, "tarnwell-simple.css"), "utf8");
  assert.equal((sheet.match(/url\("data:font\/woff2;base64,/g) || []).length, 3);
  assert.ok(!sheet.includes('url("inline:'));
  assert.ok(!fs.existsSync(path.join(contentDir, "fonts")), "the font files are not served on their own");
});

test("only the boxes' colours (80 ms) and the meter bar's width (40 ms) change smoothly", async () => {
  const view = await openPage(rig, "client.html");
  try {
    await addFixture(view.page, {
      channels: [{ id: "c", name: "Fire Ops 1", classes: ["rx"] }],
      members: [{ id: "m", name: "3B7", classes: ["tx"] }],
      replays: [{ line1: "Fire Ops 1 — 3B7", line2: "10:00:00 · 1.0s" }],
    });
    await view.page.evaluate(() => document.getElementById("SettingsOverlay").classList.add("show"));
    const moving = await view.page.evaluate(() => {
      const found = [];
      for (const el of document.querySelectorAll("*")) {
        for (const pseudo of [null, "::before", "::after"]) {
          const s = getComputedStyle(el, pseudo);
          if (s.animationName !== "none") found.push(`${el.className} animation ${s.animationName}`);
          if (s.transitionDuration.split(", ").some((d) => d !== "0s")) {
            found.push(`${el.getAttribute("class")}${pseudo || ""}: ${s.transitionProperty} ${s.transitionDuration} ${s.transitionTimingFunction}`);
          }
        }
      }
      return [...new Set(found)].sort();
    });
    assert.deepEqual(moving, [
      "channel rx: background-color, border-color 0.08s, 0.08s linear, linear",
      "member tx: background-color, border-color 0.08s, 0.08s linear, linear",
      "meter-fill: width 0.04s linear",
    ]);
  } finally {
    await view.close();
  }
});

test("the orange sheet recolours the palette and keeps every rule of the main sheet", async () => {
  const view = await openPage(rig, "client.html");
  try {
    await view.page.evaluate(() => new Promise((resolve, reject) => {
      const link = document.querySelector('link[rel="stylesheet"]');
      link.onload = resolve;
      link.onerror = reject;
      link.href = "tarnwell-simple.css.orange";
    }));
    await addFixture(view.page, { channels: [{ id: "c", name: "Fire Ops 1", classes: ["selected", "rx"] }] });
    const root = await view.page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return { bg: s.getPropertyValue("--bg"), blue: s.getPropertyValue("--blue") };
    });
    assert.notDeepEqual(root, { bg: "#000000", blue: "#1f6fb2" });
    const box = await styleOf(view.page, "#ThemeFixture .channel", ["border-top-color", "background-color"]);
    assert.deepEqual(box, { "border-top-color": "rgb(53, 212, 124)", "background-color": "rgb(6, 36, 15)" });
    assert.equal((await styleOf(view.page, "body", ["background-color"]))["background-color"], "rgb(26, 27, 30)");
    assert.ok(view.requests.every((url) => url.startsWith(rig.server.url + "/")));
  } finally {
    await view.close();
  }
});
