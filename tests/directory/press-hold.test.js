"use strict";
// Press-and-hold on channel and radio boxes: where a press counts, what a release ends, and a
// hold that lasts through batches which rebuild the grid under it.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  openConsole, sendGroups, sendDevices, standInTransmit, pointer, channelBox, memberBox,
} = require("./directory-fixture");

const CHANNELS = [{ ID: "c1", Name: "Alpha" }, { ID: "c2", Name: "Bravo" }, { ID: "d1", Name: "Dispatch" }];

async function pressPage() {
  const page = await openConsole();
  sendGroups(page, 0, CHANNELS);
  sendDevices(page, 0, [{ ID: "r1", UserName: "1A1" }, { ID: "r2", UserName: "2B2" }]);
  return { page, transmissions: standInTransmit(page) };
}

// Watches a grid and reports every element that was taken out of it, also for a moment.
function detachments(page, grid) {
  const removed = [];
  const observer = new page.window.MutationObserver((records) => {
    for (const record of records) removed.push(...record.removedNodes);
  });
  observer.observe(grid, { childList: true });
  return () => { for (const record of observer.takeRecords()) removed.push(...record.removedNodes); return removed; };
}

test("where a press on a box counts", async () => {
  const cases = [
    { target: (page) => channelBox(page, "c1"), starts: [["startChannelPTT", "c1"]] },
    { target: (page) => channelBox(page, "c1").querySelector(".channel-name"), starts: [["startChannelPTT", "c1"]] },
    { target: (page) => channelBox(page, "c1").querySelector(".mute-btn"), starts: [], free: true },
    { target: (page) => channelBox(page, "c1").querySelector(".deskmic-btn"), starts: [], free: true },
    { target: (page) => channelBox(page, "d1"), starts: [], free: true },
    { target: (page) => channelBox(page, "d1").querySelector(".badge"), starts: [], free: true },
    { target: (page) => memberBox(page, "r2"), starts: [["startPrivatePTT", "r2"]] },
    { target: (page) => memberBox(page, "r2").querySelector("circle"), starts: [["startPrivatePTT", "r2"]] },
  ];
  for (const [index, row] of cases.entries()) {
    const { page, transmissions } = await pressPage();
    const target = row.target(page);
    const event = pointer(page, "pointerdown", target, 7);
    const box = target.closest(".channel, .member");
    assert.deepEqual(transmissions(), row.starts, `row ${index}`);
    assert.equal(event.defaultPrevented, !row.free, `row ${index}: default action`);
    assert.deepEqual(page.window.__captures.map((c) => [c.el, c.pointerId]), row.free ? [] : [[box, 7]], `row ${index}`);
    page.close();
  }
});

test("a release ends only the transmission on its own box", async () => {
  const { page, transmissions } = await pressPage();
  pointer(page, "pointerdown", channelBox(page, "c1"), 1);
  pointer(page, "pointerdown", channelBox(page, "c2"), 2); // refused: c1 is on air
  pointer(page, "pointerup", channelBox(page, "c2"), 2);
  assert.deepEqual(transmissions(), [["startChannelPTT", "c1"], ["startChannelPTT", "c2"]]);
  pointer(page, "pointerup", channelBox(page, "c1"), 1);
  assert.deepEqual(transmissions().slice(2), [["stopChannelPTT", "c1", "box shown"]]);

  // A channel keyed some other way (the desk mic) ends on a release on its box as well.
  page.eval('startChannelPTT("c2")');
  pointer(page, "pointercancel", channelBox(page, "c2"), 3);
  page.eval('startPrivatePTT("r1")');
  pointer(page, "pointerup", memberBox(page, "r2"), 4);
  pointer(page, "pointerup", memberBox(page, "r1"), 4);
  assert.deepEqual(transmissions().slice(3), [["startChannelPTT", "c2"], ["stopChannelPTT", "c2", "box shown"],
    ["startPrivatePTT", "r1"], ["stopPrivatePTT", "r1", "box shown"]]);
  page.close();
});

test("a press whose release never arrived does not end a later transmission", async () => {
  const { page, transmissions } = await pressPage();
  pointer(page, "pointerdown", channelBox(page, "c1"), 1); // its release is lost
  page.eval("stopChannelPTT()");
  page.eval('startChannelPTT("c1")'); // the desk mic keys the same channel
  pointer(page, "pointerdown", page.$("AppHeader"), 1);
  pointer(page, "pointerup", page.$("AppHeader"), 1);
  assert.deepEqual(transmissions(), [["startChannelPTT", "c1"], ["stopChannelPTT", "c1", "box shown"], ["startChannelPTT", "c1"]]);
  assert.equal(page.eval("localTxChannelId"), "c1");
  page.close();
});

test("a held channel box stays the same element through rebuilds, and the release ends its transmission", async () => {
  const { page, transmissions } = await pressPage();
  const held = channelBox(page, "c2");
  const removed = detachments(page, page.$("ChannelGrid"));
  pointer(page, "pointerdown", held, 5);
  sendGroups(page, 0, [{ ID: "c0", Name: "Zero" }, { ID: "c3", Name: "Charlie" }, { ID: "c2", Name: "Bravo" },
    { ID: "c1", Name: "Alpha" }]);
  sendGroups(page, 1, [{ ID: "c2", Name: "Bravo" }, { ID: "c4", Name: "Delta" }]);
  sendGroups(page, 3, [{ ID: "c2", Name: "Bravo (held)" }]);
  assert.equal(channelBox(page, "c2"), held);
  assert.ok(!removed().includes(held), "the held box was never taken out of the grid");
  assert.deepEqual(Array.from(page.$("ChannelGrid").children, (box) => box.dataset.id), ["c0", "c3", "c2", "c1", "c4"]);

  pointer(page, "pointerup", page.$("MemberGrid"), 5); // the pointer is elsewhere by now
  assert.deepEqual(transmissions(), [["startChannelPTT", "c2"], ["stopChannelPTT", "c2", "box shown"]]);
  page.close();
});

test("a held radio box stays put while radios sort in around it, and the release ends the call", async () => {
  const { page, transmissions } = await pressPage();
  const held = memberBox(page, "r2");
  const removed = detachments(page, page.$("MemberGrid"));
  pointer(page, "pointerdown", held, 5);
  sendDevices(page, 1, [{ ID: "r0", UserName: "1A0" }, { ID: "r3", UserName: "3C3" }, { ID: "r4", UserName: "2B1" }]);
  sendDevices(page, 3, [{ ID: "r2", UserName: "9Z9" }, { ID: "r1", UserName: "50A1" }]);
  assert.equal(memberBox(page, "r2"), held);
  assert.ok(!removed().includes(held), "the held box was never taken out of the grid");
  assert.deepEqual(Array.from(page.$("MemberGrid").children, (box) => box.dataset.id), ["r0", "r4", "r3", "r2", "r1"]);

  pointer(page, "pointerup", page.document.body, 5);
  assert.deepEqual(transmissions(), [["startPrivatePTT", "r2"], ["stopPrivatePTT", "r2", "box shown"]]);
  pointer(page, "pointerup", held, 5); // nothing left to end
  assert.equal(transmissions().length, 2);
  page.close();
});

test("a list that takes away the held channel, or makes it listen-only, ends the transmission first", async () => {
  const cases = [
    { op: 0, objects: [{ ID: "c1", Name: "Alpha" }], view: ["c1"] },
    { op: 2, objects: [{ ID: "c2" }], view: ["c1", "d1"] },
    { op: 3, objects: [{ ID: "c2", Name: "Bravo dispatch" }], view: ["c1", "c2", "d1"] },
  ];
  for (const row of cases) {
    const { page, transmissions } = await pressPage();
    pointer(page, "pointerdown", channelBox(page, "c2"), 1);
    sendGroups(page, row.op, row.objects);
    assert.deepEqual(transmissions(), [["startChannelPTT", "c2"], ["stopChannelPTT", "c2", "box shown"]], `operation ${row.op}`);
    assert.deepEqual(Array.from(page.$("ChannelGrid").children, (box) => box.dataset.id), row.view);
    pointer(page, "pointerup", page.document.body, 1);
    assert.equal(transmissions().length, 2);
    page.close();
  }
  const { page } = await pressPage();
  pointer(page, "pointerdown", channelBox(page, "c2"), 1);
  sendGroups(page, 3, [{ ID: "c2", Name: "Bravo dispatch" }]);
  assert.equal(channelBox(page, "c2").className, "channel listen-only");
  assert.equal(channelBox(page, "c2").querySelector(".channel-status").textContent, "Monitoring");
  page.close();
});
