"use strict";
// The channel table and grid: the four list operations, dispatch channels, mute and the
// desk-mic pairing, and lists that are broken.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  openConsole, sendGroups, sendControl, channelView, placeholders, standInTransmit, pointer, channelBox,
} = require("./directory-fixture");

const LIST = [{ ID: "c1", Name: "Alpha" }, { ID: "c2", Name: "Bravo" }, { ID: "c3", Name: "Charlie" }];
const idle = (id, name) => `${id}|channel|${name}||Mute,DeskMic`;

test("channel list operations", async (t) => {
  const cases = [
    {
      name: "an add for a known id keeps its place and resets it to idle",
      before: (page) => sendControl(page, { Control: 5, SourceID: "r9", SourceName: "24A1", TargetID: "c2", CallID: "k1" }),
      op: 1, objects: [{ ID: "c2", Name: "Bravo 2" }, { ID: "c4", Name: "Delta" }],
      grid: [idle("c1", "Alpha"), idle("c2", "Bravo 2"), idle("c3", "Charlie"), idle("c4", "Delta")],
    },
    {
      name: "a change takes the new name and keeps the state; an unknown id adds nothing",
      before: (page) => sendControl(page, { Control: 5, SourceID: "r9", SourceName: "24A1", TargetID: "c2", CallID: "k1" }),
      op: 3, objects: [{ ID: "c2", Name: "Bravo Two" }, { ID: "c9", Name: "Nine" }],
      grid: [idle("c1", "Alpha"), "c2|channel rx|Bravo Two|RX \u00A024A1|Mute,DeskMic", idle("c3", "Charlie")],
    },
    {
      name: "an initialize list replaces the table and sets the order",
      op: 0, objects: [{ ID: "c3", Name: "Charlie" }, { ID: "c5", Name: "Echo" }, { ID: "c1", Name: "Alpha" }],
      grid: [idle("c3", "Charlie"), idle("c5", "Echo"), idle("c1", "Alpha")],
    },
    {
      name: "removing the paired channel clears the pairing and stores the empty text",
      paired: "c2", op: 2, objects: [{ ID: "c2" }, { ID: "zz" }],
      grid: [idle("c1", "Alpha"), idle("c3", "Charlie")], stored: "",
    },
    {
      name: "a change into a dispatch name makes the box listen-only and clears the pairing",
      paired: "c1", op: 3, objects: [{ ID: "c1", Name: "North DISPATCH" }],
      grid: ["c1|channel listen-only|North DISPATCH|Monitoring|Mute,[Listen Only]", idle("c2", "Bravo"), idle("c3", "Charlie")],
      stored: "",
    },
    {
      name: "the pairing stays while its channel stays an ordinary channel",
      paired: "c3", op: 3, objects: [{ ID: "c1", Name: "Redispatched" }],
      grid: ["c1|channel listen-only|Redispatched|Monitoring|Mute,[Listen Only]", idle("c2", "Bravo"),
        "c3|channel selected|Charlie||Mute,DeskMic*"],
      stored: "c3",
    },
    {
      name: "an unknown operation changes no record",
      op: 7, objects: [{ ID: "c1", Name: "Gone?" }],
      grid: [idle("c1", "Alpha"), idle("c2", "Bravo"), idle("c3", "Charlie")],
    },
    {
      name: "an empty initialize list empties the grid and shows the placeholder again",
      paired: "c1", op: 0, objects: [], grid: [], stored: "", placeholder: "block",
    },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const page = await openConsole();
      sendGroups(page, 0, LIST);
      if (row.paired) page.eval(`setDefaultChannel(${JSON.stringify(row.paired)})`);
      if (row.before) row.before(page);
      sendGroups(page, row.op, row.objects);
      assert.deepEqual(channelView(page), row.grid);
      assert.equal(placeholders(page).channels, row.placeholder || "none");
      if ("stored" in row) {
        assert.equal(page.window.localStorage.getItem("cfg_defaultChannelId"), row.stored);
        assert.equal(page.eval("settings.defaultChannelId"), row.stored);
      }
      page.close();
    });
  }
});

test("a change that takes dispatch out of a name makes the channel holdable and pairable", async () => {
  const page = await openConsole();
  const transmissions = standInTransmit(page);
  sendGroups(page, 0, [{ ID: "c1", Name: "Dispatch" }]);
  pointer(page, "pointerdown", channelBox(page, "c1"));
  page.eval('setDefaultChannel("c1")');
  assert.deepEqual(transmissions(), []);
  assert.equal(page.eval("settings.defaultChannelId"), "");

  sendGroups(page, 3, [{ ID: "c1", Name: "Patrol" }]);
  channelBox(page, "c1").querySelector(".deskmic-btn").click();
  pointer(page, "pointerdown", channelBox(page, "c1"), 2);
  assert.deepEqual(channelView(page), ["c1|channel selected keying|Patrol|Keying…|Mute,DeskMic*"]);
  assert.deepEqual(transmissions(), [["startChannelPTT", "c1"]]);
  page.close();
});

test("the desk-mic pairing is cleared by the first batch that lacks its channel", async () => {
  const page = await openConsole({ local: { cfg_defaultChannelId: "c7" } });
  page.eval('settings.defaultChannelId = "c7"'); // as loaded at start-up
  sendGroups(page, 1, [{ ID: "c1", Name: "Alpha" }]);
  assert.equal(page.eval("settings.defaultChannelId"), "");
  assert.equal(page.window.localStorage.getItem("cfg_defaultChannelId"), "");

  // An id that names no channel yet is stored all the same and survives if it arrives in time.
  page.eval('setDefaultChannel("c8")');
  assert.equal(page.window.localStorage.getItem("cfg_defaultChannelId"), "c8");
  sendGroups(page, 1, [{ ID: "c8", Name: "Hotel" }]);
  assert.deepEqual(channelView(page), [idle("c1", "Alpha"), "c8|channel selected|Hotel||Mute,DeskMic*"]);
  page.close();
});

test("desk-mic buttons move and clear the pairing; a dispatch channel is refused", async () => {
  const page = await openConsole();
  sendGroups(page, 0, [...LIST, { ID: "d1", Name: "dispatch" }]);
  const deskButton = (id) => channelBox(page, id).querySelector(".deskmic-btn");

  deskButton("c1").click();
  deskButton("c3").click();
  assert.deepEqual(channelView(page).slice(0, 3),
    [idle("c1", "Alpha"), idle("c2", "Bravo"), "c3|channel selected|Charlie||Mute,DeskMic*"]);
  assert.equal(page.window.localStorage.getItem("cfg_defaultChannelId"), "c3");

  page.eval('setDefaultChannel("d1")');
  assert.equal(page.eval("settings.defaultChannelId"), "c3");
  assert.equal(page.$("StatusBanner").textContent,
    "Dispatch channels are listen-only and cannot be paired to the desk mic.");
  assert.ok(page.$("StatusBanner").classList.contains("show"));
  page.clock.tick(4000);
  assert.ok(!page.$("StatusBanner").classList.contains("show"));

  deskButton("c3").click();
  assert.equal(page.eval("settings.defaultChannelId"), "");
  assert.equal(page.window.localStorage.getItem("cfg_defaultChannelId"), "");
  assert.deepEqual(channelView(page).slice(0, 3), [idle("c1", "Alpha"), idle("c2", "Bravo"), idle("c3", "Charlie")]);
  page.close();
});

test("mute is kept per channel id in cfg_muted and survives the channel's return", async (t) => {
  await t.test("toggling writes the whole map and a returning channel is muted again", async () => {
    const page = await openConsole({ local: { cfg_muted: '{"gone":true}' } });
    sendGroups(page, 0, LIST);
    const muteButton = (id) => channelBox(page, id).querySelector(".mute-btn");
    muteButton("c2").click();
    muteButton("c3").click();
    muteButton("c3").click();
    assert.deepEqual(JSON.parse(page.window.localStorage.getItem("cfg_muted")), { gone: true, c2: true });
    assert.equal(channelView(page)[1], "c2|channel muted|Bravo||Muted,DeskMic");
    assert.ok(muteButton("c2").classList.contains("muted"));

    sendGroups(page, 2, [{ ID: "c2" }]);
    sendGroups(page, 1, [{ ID: "c2", Name: "Bravo" }]);
    assert.equal(channelView(page)[2], "c2|channel muted|Bravo||Muted,DeskMic");
    page.close();
  });

  const stored = [
    { text: '{"c1":true}', muted: ["c1"] },
    { text: "not json", muted: [] },
    { text: "null", muted: [] },
    { text: "[true]", muted: [] },
    { text: '{"c1":false,"c2":true}', muted: ["c2"] },
  ];
  for (const { text, muted } of stored) {
    await t.test(`a stored ${JSON.stringify(text)} mutes ${JSON.stringify(muted)}`, async () => {
      const page = await openConsole({ local: { cfg_muted: text } });
      sendGroups(page, 0, LIST);
      assert.deepEqual(JSON.parse(page.eval("JSON.stringify(channelOrder.filter((id) => channels[id].muted))")), muted);
      channelBox(page, "c3").querySelector(".mute-btn").click();
      assert.deepEqual(Object.keys(JSON.parse(page.window.localStorage.getItem("cfg_muted"))), [...muted, "c3"]);
      page.close();
    });
  }
});

test("isDispatchName finds dispatch in any case, anywhere, also inside a word", async () => {
  const page = await openConsole({ signedIn: false });
  const cases = [
    ["Dispatch", true], ["NORTH DISPATCH 1", true], ["redispatched", true], ["dIsPaTcH", true],
    ["dis patch", false], ["Dispatcher".slice(0, 7), false], ["", false], [null, false], [undefined, false],
  ];
  for (const [name, expected] of cases) {
    assert.equal(page.window.isDispatchName(name), expected, `isDispatchName(${JSON.stringify(name)})`);
  }
  page.close();
});

test("broken channel lists are skipped without harm", async () => {
  const page = await openConsole();
  sendGroups(page, 0, LIST);
  page.eval('setDefaultChannel("c1")');
  const before = channelView(page);

  for (const objects of ["undefined", "null", '"c1"', '{"ID":"c9"}']) {
    page.eval(`ProcessDataexGroups(${objects}, 0)`);
  }
  page.ws.serverSend([{ MessageID: "DATAEX", DataType: 12, Operation: 0 }]);
  assert.deepEqual(channelView(page), before);
  assert.equal(page.eval("settings.defaultChannelId"), "c1");

  // Bad elements are passed over; the good ones in the same list still count.
  sendGroups(page, 1, [null, 5, [], { ID: 7, Name: "Seven" }, { ID: "", Name: "Empty" }, { ID: "c8", Name: 8 },
    { Name: "No id" }, { ID: "c4", Name: "Delta" }, { ID: "c5" }]);
  assert.deepEqual(channelView(page), [...before, idle("c4", "Delta"), "c5|channel|||Mute,DeskMic"]);
  sendGroups(page, 3, [{ ID: "c4", Name: { text: "x" } }, { ID: "c5", Name: "Echo" }]);
  assert.deepEqual(channelView(page).slice(3), [idle("c4", "Delta"), idle("c5", "Echo")]);
  page.close();
});

test("channel names are shown as text, never as markup", async () => {
  const page = await openConsole();
  const name = '<img src=x onerror="window.__pwned=1"><b>Bold</b>';
  sendGroups(page, 0, [{ ID: "c1", Name: name }]);
  sendControl(page, { Control: 5, SourceID: "r9", SourceName: "<i>24A1</i>", TargetID: "c1", CallID: "k" });
  const box = channelBox(page, "c1");
  assert.equal(box.querySelector(".channel-name").textContent, name);
  assert.equal(box.querySelector(".talker").textContent, "<i>24A1</i>");
  assert.equal(box.querySelectorAll("img, b, i").length, 0);
  page.close();
});
