"use strict";
// Screenshots of both pages for looking at the theme by eye (not a test; nothing is compared):
//   CORVANE_BUILD_DIR=/tmp/build-x node tests/theme/take-screenshots.js /tmp/shots
// writes <page>-<width>-<state>.png for the widths 640 and 1000.
const fs = require("node:fs");
const path = require("node:path");
const { startThemeRig, openPage } = require("./theme-page");

const CHANNELS = [
  { ID: "c1", Name: "Fire Ops 1" },
  { ID: "c2", Name: "EMS Tac 2" },
  { ID: "c3", Name: "Dispatch North" },
  { ID: "c4", Name: "Police Main" },
  { ID: "c5", Name: "Harbour Patrol and Coastal Rescue Coordination Channel" },
];
const RADIOS = ["3B7", "24A1", "24A2", "24A10", "24B1", "76E1"].map((name, i) => ({ ID: "m" + i, UserName: name, UserID: "u" + i }));
const REPLAYS = [
  { channelName: "EMS Tac 2", talker: "24A1", seconds: 4.2 },
  { channelName: "Fire Ops 1", talker: "dispatcher1 (you)", seconds: 2.8 },
  { channelName: "1:1 — 76E1", talker: "dispatcher1 (you)", seconds: 1.4 },
];

// Per state: call states to set on channel and radio records, and what else is on screen.
const STATES = {
  idle: { replays: false },
  receiving: { channels: { c2: ["rx", "24A1"], c4: ["rx", "3B7"] }, radios: { m2: ["rx", ""] }, replays: true },
  transmitting: { channels: { c1: ["tx", ""] }, replays: true, playing: 1, meter: "72%",
    banner: "No 1:1 response from 24A1 — returning to normal group communication." },
  settings: { replays: true, settings: true },
};

// Drives the page's own functions (directories, replay log, banner, dialog) so the pictures show
// the boxes exactly as the page scripts build them; only the socket stays silent.
async function dressConsole(page, state) {
  await page.evaluate(({ s, channelList, radioList, replays }) => {
    ProcessDataexGroups(channelList, 0);
    ProcessDataexDevices(radioList, 0);
    setDefaultChannel("c1");
    if (!channels.c4.muted) toggleMute("c4");
    for (const [id, [callState, talker]] of Object.entries(s.channels || {})) {
      Object.assign(channels[id], { state: callState, talker });
      updateChannelBox(id);
    }
    for (const [id, [callState, talker]] of Object.entries(s.radios || {})) {
      Object.assign(members[id], { state: callState, talker });
      updateMemberBox(id);
    }
    document.getElementById("ConnDot").className = "status-dot connected";
    document.getElementById("ConnText").textContent = "Connected";
    document.getElementById("UserBadge").textContent = "dispatcher1";
    if (s.replays) {
      sampleRate = 8000;
      replays.forEach((r, i) => pushReplayEntry({ channelName: r.channelName, talker: r.talker,
        startedAt: Date.now() - (i + 1) * 95000, chunks: [new Float32Array(Math.round(r.seconds * 8000))] }));
    }
    if (s.playing !== undefined) markReplayButton(document.querySelectorAll(".replay-play")[s.playing], true);
    if (s.meter) document.getElementById("MicMeterFill").style.width = s.meter;
    if (s.banner) showBanner(s.banner, 0);
    if (s.settings) openSettings();
  }, { s: state, channelList: CHANNELS, radioList: RADIOS, replays: REPLAYS });
}

// As inside the shell: the bridge is present, so the pin button shows.
async function withShellBridge(page) {
  await page.addInitScript(() => {
    window.__CORVANE__ = {
      event: { listen: () => Promise.resolve(() => {}), unlisten() {}, emit: () => Promise.resolve() },
      window: { setAlwaysOnTop: () => Promise.resolve() },
    };
  });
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
        const view = await openPage(rig, "client.html", { width, height: 820, beforeLoad: withShellBridge });
        await dressConsole(view.page, state);
        // The boxes' 80 ms colour changes have ended.
        await view.page.waitForFunction(() => !document.getAnimations().some((a) => /color$/.test(a.transitionProperty)));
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
