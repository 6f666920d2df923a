"use strict";
// The member table and grid: which names are callsigns, the natural callsign order, the list
// operations, the box and its radio icon.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  OWN_ID, openConsole, sendDevices, sendControl, memberView, placeholders, standInTransmit, pointer, memberBox,
} = require("./directory-fixture");

const online = (id, name) => `${id}|member|${name}|Online`;
const names = (page) => memberView(page).map((line) => line.split("|")[2]);

test("callsigns and other names", async () => {
  const page = await openConsole({ signedIn: false });
  const callsigns = [
    ["1A1", [1, "A", 1]], ["1A100", [1, "A", 100]], ["32Z7", [32, "Z", 7]], ["76E1", [76, "E", 1]],
    ["43D32", [43, "D", 32]], ["24a1", [24, "A", 1]], ["24A01", [24, "A", 1]], ["9Q000", [9, "Q", 0]],
    [" 24A1\t", [24, "A", 1]], ["\u00A05B5 ", [5, "B", 5]],
  ];
  const others = ["0A1", "01A1", "77A1", "100A1", "1A", "1A1234", "1AB1", "24 A1", "A1", "24-A1", "", "Dispatch 1",
    "24A1x", "2\u0661A1", null, undefined, 24];
  for (const [name, key] of callsigns) {
    assert.equal(page.window.isHiddenRadio(name), false, `${JSON.stringify(name)} is a callsign`);
    assert.deepEqual(JSON.parse(page.window.JSON.stringify(page.window.callsignKey(name))), key, JSON.stringify(name));
  }
  for (const name of others) {
    assert.equal(page.window.isHiddenRadio(name), true, `${JSON.stringify(name)} is no callsign`);
    assert.equal(page.window.callsignKey(name), null, JSON.stringify(name));
  }
  page.close();
});

test("radios are listed in natural callsign order, equal keys in their previous order", async () => {
  const page = await openConsole();
  sendDevices(page, 0, ["24A10", "76E1", "24B1", "24A2", "3B7", "24A1"].map((name, i) => ({ ID: `d${i}`, UserName: name })));
  assert.deepEqual(names(page), ["3B7", "24A1", "24A2", "24A10", "24B1", "76E1"]);

  // Ties: arrival order first, then whatever order the grid already had.
  sendDevices(page, 1, [{ ID: "t1", UserName: "24a01" }, { ID: "t2", UserName: " 24A1 " }, { ID: "t3", UserName: "24A001" }]);
  assert.deepEqual(memberView(page).slice(1, 5).map((line) => line.split("|")[0]), ["d5", "t1", "t2", "t3"]);
  sendDevices(page, 3, [{ ID: "d5", UserName: "24A1" }, { ID: "t1", UserName: "24A2" }]);
  assert.deepEqual(memberView(page).slice(1, 6).map((line) => line.split("|").slice(0, 3).join("|")),
    ["d5|member|24A1", "t2|member| 24A1 ", "t3|member|24A001", "t1|member|24A2", "d3|member|24A2"]);
  page.close();
});

test("device list operations", async (t) => {
  const LIST = [{ ID: "d1", UserName: "1A1", UserID: "u1" }, { ID: "d2", UserName: "2B2", UserID: "u2" }];
  const cases = [
    { name: "the console's own device is never listed", op: 1, objects: [{ ID: OWN_ID, UserName: "3C3" }],
      grid: [online("d1", "1A1"), online("d2", "2B2")] },
    { name: "an add with a hidden name leaves a listed radio under its old name and lists no new one", op: 1,
      objects: [{ ID: "d1", UserName: "Dispatcher" }, { ID: "d3" }, { ID: "d4", UserName: "77A1" }],
      grid: [online("d1", "1A1"), online("d2", "2B2")] },
    { name: "an add for a listed radio resets it to Online", op: 1, objects: [{ ID: "d2", UserName: "2B2" }],
      before: (page) => sendControl(page, { Control: 1, SourceID: "d2", SourceName: "Unit", TargetID: OWN_ID, CallID: "p" }),
      grid: [online("d1", "1A1"), online("d2", "2B2")] },
    { name: "a change to another callsign moves the radio and keeps its state", op: 3,
      objects: [{ ID: "d1", UserName: "5A1" }],
      before: (page) => sendControl(page, { Control: 1, SourceID: "d1", SourceName: "", TargetID: OWN_ID, CallID: "p" }),
      grid: [online("d2", "2B2"), "d1|member rx|5A1|RX — 1A1"] }, // the talker was named at the press
    { name: "a change into a hidden name takes the radio off the grid", op: 3,
      objects: [{ ID: "d1", UserName: "Supervisor" }], grid: [online("d2", "2B2")] },
    { name: "a change into a callsign does not list an unknown radio", op: 3,
      objects: [{ ID: "d7", UserName: "7G7" }], grid: [online("d1", "1A1"), online("d2", "2B2")] },
    { name: "a remove drops known radios and ignores unknown ones", op: 2, objects: [{ ID: "d2" }, { ID: "zz" }],
      grid: [online("d1", "1A1")] },
    { name: "an initialize list replaces the table; names keep their blanks", op: 0,
      objects: [{ ID: "d9", UserName: " 9Z9 " }, { ID: "d2", UserName: "2b2" }],
      grid: [online("d2", "2b2"), online("d9", " 9Z9 ")] },
    { name: "an empty initialize list shows the placeholder again", op: 0, objects: [], grid: [], placeholder: "block" },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const page = await openConsole();
      sendDevices(page, 0, LIST);
      if (row.before) row.before(page);
      sendDevices(page, row.op, row.objects);
      assert.deepEqual(memberView(page), row.grid);
      assert.equal(placeholders(page).members, row.placeholder || "none");
      page.close();
    });
  }
});

test("removing or hiding the radio being called ends the call first", async () => {
  for (const [op, objects] of [[2, [{ ID: "d1" }]], [3, [{ ID: "d1", UserName: "Dispatch" }]], [0, [{ ID: "d2", UserName: "2B2" }]]]) {
    const page = await openConsole();
    const transmissions = standInTransmit(page);
    sendDevices(page, 0, [{ ID: "d1", UserName: "1A1" }, { ID: "d2", UserName: "2B2" }]);
    pointer(page, "pointerdown", memberBox(page, "d1"));
    sendDevices(page, op, objects);
    assert.deepEqual(transmissions(), [["startPrivatePTT", "d1"], ["stopPrivatePTT", "d1", "box shown"]], `operation ${op}`);
    assert.deepEqual(memberView(page), [online("d2", "2B2")]);
    page.close();
  }
});

test("a radio box: icon, name, tooltip and status line", async () => {
  const page = await openConsole();
  const name = '<b onmouseover="x()">12C3</b>';
  sendDevices(page, 0, [{ ID: "d1", UserName: "12C3" }]);
  sendDevices(page, 1, [{ ID: "d1", UserName: "12C3" }]);
  const box = memberBox(page, "d1");
  assert.equal(box.title, "Press and hold for 1:1 communication with 12C3");
  assert.deepEqual(Array.from(box.children, (el) => el.getAttribute("class")), ["radio-icon", "member-info"]);
  assert.deepEqual(Array.from(box.children[1].children, (el) => el.className), ["member-name", "member-status"]);

  const icon = box.children[0];
  assert.equal(icon.namespaceURI, "http://www.w3.org/2000/svg");
  assert.deepEqual(Object.fromEntries(Array.from(icon.attributes, (a) => [a.name, a.value])), {
    class: "radio-icon", viewBox: "0 0 24 24", fill: "none", stroke: "currentColor", "stroke-width": "2",
    "stroke-linecap": "round", "stroke-linejoin": "round",
  });
  assert.deepEqual(Array.from(icon.children, (el) => [el.localName, ...Array.from(el.attributes, (a) => `${a.name}=${a.value}`)]), [
    ["line", "x1=16", "y1=2", "x2=16", "y2=7"],
    ["rect", "x=7", "y=7", "width=10", "height=15", "rx=2"],
    ["line", "x1=10", "y1=11", "x2=14", "y2=11"],
    ["circle", "cx=12", "cy=16.5", "r=2"],
  ]);

  const states = [
    [{ Control: 1, SourceID: "d1", SourceName: name, TargetID: OWN_ID, CallID: "p" }, `d1|member rx|12C3|RX — ${name}`],
    [{ Control: 2, CallID: "p" }, "d1|member|12C3|Online"],
    [{ Control: 1, SourceID: OWN_ID, SourceName: "me", TargetID: "d1", CallID: "p" }, "d1|member tx|12C3|1:1 TX"],
  ];
  for (const [control, line] of states) {
    sendControl(page, control);
    assert.deepEqual(memberView(page), [line]);
  }
  assert.equal(box.querySelectorAll("b").length, 0);
  page.eval('members.d1.state = "keying"; updateMemberBox("d1")');
  assert.deepEqual(memberView(page), ["d1|member keying|12C3|Calling…"]);
  page.close();
});

test("broken device lists are skipped without harm", async () => {
  const page = await openConsole();
  sendDevices(page, 0, [{ ID: "d1", UserName: "1A1" }]);
  for (const objects of ["undefined", "null", "{}", '"d1"']) page.eval(`ProcessDataexDevices(${objects}, 0)`);
  assert.deepEqual(memberView(page), [online("d1", "1A1")]);

  sendDevices(page, 1, [null, "d2", [{ ID: "d3", UserName: "3A3" }], { ID: 4, UserName: "4A4" },
    { ID: "d5", UserName: 55 }, { ID: "d6", UserName: "6A6", UserID: 6 }]);
  assert.deepEqual(memberView(page), [online("d1", "1A1"), online("d6", "6A6")]);
  assert.equal(page.eval("members.d6.userId"), "");
  sendDevices(page, 3, [{ ID: "d1", UserName: ["1A1"] }]);
  assert.deepEqual(memberView(page), [online("d1", "1A1"), online("d6", "6A6")]);
  page.close();
});
