"use strict";
// Screenshots of both pages for looking at the theme by eye (not a test; nothing is compared):
//   CORVANE_BUILD_DIR=/tmp/build-x node tests/theme/take-screenshots.js /tmp/shots
// writes <page>-<width>-<state>.png for the widths 640 and 1000.
const fs = require("node:fs");
const path = require("node:path");
const { startThemeRig, openPage, addFixture } = require("./theme-page");

const CHANNELS = [
  { id: "c1", name: "Fire Ops 1", classes: ["selected"], deskmic: true },
  { id: "c2", name: "EMS Tac 2" },
  { id: "c3", name: "Dispatch North", classes: ["listen-only"], status: "Monitoring" },
  { id: "c4", name: "Police Main", classes: ["muted"], muted: true },
  { id: "c5", name: "Harbour Patrol and Coastal Rescue Coordination Channel" },
];
const MEMBERS = ["3B7", "24A1", "24A2", "24A10", "24B1", "76E1"].map((name, i) => ({ id: "m" + i, name }));
const REPLAYS = [
  { line1: "EMS Tac 2 — 24A1", line2: "10:41:07 · 4.2s" },
  { line1: "Fire Ops 1 — dispatcher1 (you)", line2: "10:39:52 · 2.8s" },
  { line1: "1:1 — 76E1 — dispatcher1 (you)", line2: "10:35:10 · 1.4s" },
];

function withState(list, id, patch) {
  return list.map((item) => (item.id === id ? { ...item, ...patch, classes: [...(item.classes || []), ...patch.classes] } : item));
}

const STATES = {
  idle: { channels: CHANNELS, members: MEMBERS, replays: [] },
  receiving: {
    channels: withState(withState(CHANNELS, "c2", { classes: ["rx"], status: "RX \u00a0", talker: "24A1" }),
      "c4", { classes: ["rx"], status: "RX \u00a0", talker: "3B7" }),
    members: withState(MEMBERS, "m2", { classes: ["rx"], status: "RX — 24A2" }),
    replays: REPLAYS,
    meter: "0%",
  },
  transmitting: {
    channels: withState(CHANNELS, "c1", { classes: ["tx"], status: "TX — Transmitting" }),
    members: MEMBERS,
    replays: REPLAYS.map((r, i) => ({ ...r, playing: i === 1 })),
    meter: "72%",
    banner: "No 1:1 response from 24A1 — returning to normal group communication.",
  },
  settings: { channels: CHANNELS, members: MEMBERS, replays: REPLAYS, settings: true },
};

async function dressConsole(page, state) {
  await addFixture(page, { ...state, into: "grids" });
  await page.evaluate((s) => {
    document.getElementById("ConnDot").className = "status-dot connected";
    document.getElementById("ConnText").textContent = "Connected";
    document.getElementById("UserBadge").textContent = "dispatcher1";
    if (!s.replays.length) {
      const empty = document.createElement("li");
      empty.className = "replay-empty";
      empty.textContent = "No transmissions yet.";
      document.getElementById("ReplayList").replaceChildren(empty);
    }
    if (s.meter) document.getElementById("MicMeterFill").style.width = s.meter;
    if (s.banner) {
      const banner = document.getElementById("StatusBanner");
      banner.textContent = s.banner;
      banner.classList.add("show");
    }
    if (s.settings) {
      const fill = (id, options) => document.getElementById(id).replaceChildren(...options.map((text) => new Option(text)));
      fill("MicSelect", ["System default", "Quellon Desk Microphone"]);
      fill("SpeakerSelect", ["System default"]);
      document.getElementById("SpeakerSelect").disabled = true;
      document.getElementById("SpeakerHint").textContent = "Output selection is not supported here; the system default is used.";
      fill("DefaultChannelSelect", ["— None —", "Fire Ops 1", "EMS Tac 2"]);
      document.getElementById("SettingsOverlay").classList.add("show");
    }
  }, state);
}

async function main() {
  const outDir = process.argv[2] || "/tmp/corvane-shots";
  fs.mkdirSync(outDir, { recursive: true });
  const rig = await startThemeRig();
  try {
    for (const width of [640, 1000]) {
      const signIn = await openPage(rig, "index.html", { width, height: 820 });
      await signIn.page.screenshot({ path: path.join(outDir, `index-${width}.png`), fullPage: true });
      await signIn.close();
      for (const [name, state] of Object.entries(STATES)) {
        const view = await openPage(rig, "client.html", { width, height: 820 });
        await dressConsole(view.page, state);
        await view.page.waitForTimeout(150); // let the 80 ms colour changes settle
        await view.page.screenshot({ path: path.join(outDir, `client-${width}-${name}.png`), fullPage: !state.settings });
        await view.close();
      }
    }
  } finally {
    await rig.close();
  }
  console.log("screenshots in " + outDir);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
