"use strict";
// The grids are kept up to date box by box; after any run of batches they must read exactly as
// a grid drawn from scratch from the same tables. The scratch grid is drawn by a fresh page
// that receives the final tables as its first lists.
const test = require("node:test");
const assert = require("node:assert/strict");
const { openConsole, sendGroups, sendDevices, sendControl, freshGridPage } = require("./directory-fixture");

function random(seed) { // mulberry32: a fixed seed gives the same run every time
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const CHANNEL_NAMES = ["Alpha", "Bravo", "North Dispatch", "<b>Echo</b>", "dispatch", "Fox", "Golf 2", ""];
const RADIO_NAMES = ["1A1", "24A1", "24a01", " 24A1 ", "24A10", "24A2", "3B7", "76E1", "Dispatcher", "77A1", "5C5", "5c005"];

function randomBatch(next, pick, ids, names, nameKey) {
  const op = pick([0, 1, 1, 1, 2, 2, 3, 3, 3, 5]);
  const count = op === 0 ? Math.floor(next() * ids.length) : 1 + Math.floor(next() * 3);
  const objects = [];
  for (let i = 0; i < count; i++) objects.push({ ID: pick(ids), [nameKey]: pick(names) });
  return { op, objects };
}

for (const grid of ["ChannelGrid", "MemberGrid"]) {
  test(`${grid}: box-by-box updates end exactly as a grid drawn from scratch`, async (t) => {
    for (const seed of [1, 2, 3]) {
      await t.test(`seed ${seed}`, async () => {
        const next = random(seed);
        const pick = (list) => list[Math.floor(next() * list.length)];
        const page = await openConsole();
        const ids = Array.from({ length: 10 }, (_, i) => `x${i}`);
        for (let step = 1; step <= 60; step++) {
          if (grid === "ChannelGrid") {
            const { op, objects } = randomBatch(next, pick, ids, CHANNEL_NAMES, "Name");
            sendGroups(page, op, objects);
            const roll = next();
            if (roll < 0.15) page.eval(`toggleMute(${JSON.stringify(pick(ids))})`);
            else if (roll < 0.3) page.eval(`setDefaultChannel(${JSON.stringify(pick([...ids, ""]))})`);
            else if (roll < 0.45) sendControl(page, { Control: 5, SourceID: "r", SourceName: pick(RADIO_NAMES), TargetID: pick(ids), CallID: `k${step}` });
          } else {
            const { op, objects } = randomBatch(next, pick, ids, RADIO_NAMES, "UserName");
            sendDevices(page, op, objects);
            if (next() < 0.3) sendControl(page, { Control: 1, SourceID: pick(ids), SourceName: "", TargetID: "me", CallID: `k${step}` });
          }
          if (step % 10 !== 0) continue;
          const fresh = await freshGridPage(page);
          assert.equal(page.$(grid).innerHTML, fresh.$(grid).innerHTML, `seed ${seed}, step ${step}`);
          fresh.close();
        }
        page.close();
      });
    }
  });
}
