"use strict";
// Layout of both pages at the window widths that matter: the 640px start width, either side of
// the 900px switch, and a wide screen.
const test = require("node:test");
const assert = require("node:assert/strict");
const { startThemeRig, openPage, addFixture, styleOf, rectOf } = require("./theme-page");

const FIXTURE = {
  channels: [
    { id: "c1", name: "Fire Ops 1" },
    { id: "c2", name: "HarbourPatrolCoastalRescueCoordinationChannelNorthSector" },
    { id: "c3", name: "Dispatch North", classes: ["listen-only"], status: "Monitoring" },
  ],
  members: [{ id: "m1", name: "3B7" }, { id: "m2", name: "24A1 " + "UNIT".repeat(20) }],
  replays: [{ line1: "Harbour Patrol and Coastal Rescue Coordination Channel — ".repeat(4) + "24A1", line2: "10:41:07 · 4.2s" }],
  into: "grids",
};

let rig;

test.before(async () => { rig = await startThemeRig(); }, { timeout: 120000 });
test.after(async () => { await rig?.close(); });

// Grid tracks: as many as fit at the minimum width, sharing the rest equally.
async function gridTracks(page, id) {
  return page.evaluate((gridId) => {
    const grid = document.getElementById(gridId);
    const style = getComputedStyle(grid);
    return { width: grid.clientWidth, gap: parseFloat(style.columnGap),
      tracks: style.gridTemplateColumns.split(" ").map(parseFloat) };
  }, id);
}

function assertTracks({ width, gap, tracks }, min, label) {
  const fit = Math.floor((width + gap) / (min + gap));
  assert.equal(tracks.length, fit, `${label}: ${fit} columns in ${width}px`);
  for (const t of tracks) assert.ok(t >= min && Math.abs(t - tracks[0]) < 0.5, `${label}: ${tracks.join(" ")}`);
}

const CONSOLE_CASES = [
  { width: 640, narrow: true },
  { width: 900, narrow: true },
  { width: 901, narrow: false },
  { width: 1000, narrow: false },
];

for (const c of CONSOLE_CASES) {
  test(`console at ${c.width}px: ${c.narrow ? "one column, title hidden" : "replay panel 320px at the side"}`, async () => {
    const view = await openPage(rig, "client.html", { width: c.width });
    try {
      await addFixture(view.page, FIXTURE);
      const channels = await rectOf(view.page, "#ChannelsColumn");
      const replay = await rectOf(view.page, "#ReplayPanel");
      const title = await styleOf(view.page, ".app-title", ["display"]);
      const meter = await rectOf(view.page, ".meter");
      const main = await styleOf(view.page, "#MainArea", ["padding-left", "row-gap"]);
      if (c.narrow) {
        assert.ok(replay.top >= channels.bottom + 12, `replay panel below the channels: ${JSON.stringify({ replay, channels })}`);
        assert.deepEqual([replay.left, replay.width], [channels.left, channels.width], "replay panel at full width");
        assert.equal(title.display, "none");
        assert.equal((await styleOf(view.page, ".spacer", ["display"])).display, "none");
        assert.equal(meter.width, 90);
        assert.deepEqual([main["padding-left"], main["row-gap"]], ["12px", "12px"]);
        assertTracks(await gridTracks(view.page, "ChannelGrid"), 160, "channels");
        assertTracks(await gridTracks(view.page, "MemberGrid"), 135, "radios");
      } else {
        assert.equal(replay.width, 320);
        assert.equal(replay.top, channels.top, "side by side");
        assert.equal(replay.left, channels.right + 16);
        assert.notEqual(title.display, "none");
        assert.equal(meter.width, 120);
        assertTracks(await gridTracks(view.page, "ChannelGrid"), 190, "channels");
        assertTracks(await gridTracks(view.page, "MemberGrid"), 150, "radios");
      }
      // Whatever the width, long texts stay inside their boxes: the channel name wraps, the
      // radio name and the replay line are cut on one line.
      const fits = await view.page.evaluate(() => {
        const q = (s) => document.querySelector(s);
        const inside = (inner, outer) => inner.getBoundingClientRect().right <= outer.getBoundingClientRect().right + 0.5;
        const name = q('.channel[data-id="c2"] .channel-name');
        const radio = q('.member[data-id="m2"] .member-name');
        const line = q(".replay-line1");
        return {
          channelNameWraps: name.getBoundingClientRect().height > 30 && inside(name, name.closest(".channel")),
          radioNameCut: radio.getBoundingClientRect().height < 20 && radio.scrollWidth > radio.clientWidth
            && getComputedStyle(radio).textOverflow === "ellipsis" && inside(radio.closest(".member"), q("#MemberGrid")),
          replayLineCut: line.scrollWidth > line.clientWidth && getComputedStyle(line).textOverflow === "ellipsis"
            && inside(q(".replay-play"), q("#ReplayPanel")),
          noSidewaysScroll: document.documentElement.scrollWidth <= window.innerWidth,
        };
      });
      assert.deepEqual(fits, { channelNameWraps: true, radioNameCut: true, replayLineCut: true, noSidewaysScroll: true });
    } finally {
      await view.close();
    }
  });
}

test("console at 1600px: main area 1500px wide and centred; header stays on top when scrolled", async () => {
  const view = await openPage(rig, "client.html", { width: 1600, height: 200 });
  try {
    const radios = Array.from({ length: 60 }, (_, i) => ({ id: "r" + i, name: `${i + 1}A1` }));
    await addFixture(view.page, { ...FIXTURE, members: radios });
    const main = await rectOf(view.page, "#MainArea");
    assert.equal(main.width, 1500);
    const viewWidth = await view.page.evaluate(() => document.documentElement.clientWidth);
    assert.ok(Math.abs(main.left - (viewWidth - main.right)) <= 1, "centred");
    await view.page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await view.page.evaluate(() => window.scrollY) > 200, "scrolled by more than a window");
    assert.equal((await rectOf(view.page, "#AppHeader")).top, 0);
  } finally {
    await view.close();
  }
});

test("sign-in page: panel centred both ways, and not cut off in a short window", async () => {
  for (const { width, height } of [{ width: 1000, height: 820 }, { width: 640, height: 820 }, { width: 640, height: 420 }]) {
    const view = await openPage(rig, "index.html", { width, height });
    try {
      const box = await rectOf(view.page, ".box");
      const footer = await rectOf(view.page, ".login-footer");
      const logo = await rectOf(view.page, ".login-logo");
      const size = `${width}x${height}`;
      assert.equal(box.width, 420, size);
      assert.ok(Math.abs(box.left - (width - box.right)) <= 1, `${size}: centred across`);
      assert.deepEqual([logo.width, logo.height], [180, 180], size);
      assert.equal(footer.top, box.bottom + 28, size);
      if (footer.bottom + 40 <= height) {
        assert.ok(Math.abs(box.top - (height - footer.bottom)) <= 1, `${size}: centred down`);
      } else {
        assert.equal(box.top, 40, `${size}: starts at the top padding`);
      }
    } finally {
      await view.close();
    }
  }
});
