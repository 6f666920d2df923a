"use strict";
// Floor control: every "PTT_CONTROL" on group and private calls, the call map and its key
// order, the answer to incoming private calls, and the teardown on a lost connection.
const test = require("node:test");
const assert = require("node:assert/strict");
const {
  OWN_ID, openConsole, sendGroups, sendDevices, sendControl, channelView, memberView, standInTransmit,
  recordFloorSeams,
} = require("./directory-fixture");

const ME = OWN_ID;
const CH_IDLE = "c1|channel|Alpha||Mute,DeskMic";
const RADIO_IDLE = "d1|member|1A1|Online";

async function floorPage() {
  const page = await openConsole();
  sendGroups(page, 0, [{ ID: "c1", Name: "Alpha" }]);
  sendDevices(page, 0, [{ ID: "d1", UserName: "1A1" }]);
  const transmissions = standInTransmit(page);
  const seams = recordFloorSeams(page);
  const callMap = () => JSON.parse(page.eval("JSON.stringify(calls)"));
  return { page, transmissions, seams, callMap };
}

// Group events on channel c1 (call "g"), private events with radio d1 (call "p").
const group = (Control, SourceID, extra = {}) => ({ Control, SourceID, SourceName: SourceID === ME ? "me" : "Unit 7",
  TargetID: "c1", CallID: "g", ...extra });
const priv = (Control, SourceID, extra = {}) => ({ Control, SourceID, SourceName: SourceID === ME ? "me" : "Unit 7",
  TargetID: SourceID === ME ? "d1" : ME, CallID: "p", ...extra });

test("group and private calls drive the boxes", async (t) => {
  const cases = [
    {
      name: "another device talks on a channel: rx with the talker, release and end to idle",
      steps: [
        [group(10, "r7"), CH_IDLE, []],
        [group(5, "r7"), "c1|channel rx|Alpha|RX \u00A0Unit 7|Mute,DeskMic", [["startRxRecording", "g", "group", "Unit 7"]]],
        [group(6, "r7"), CH_IDLE, [["finalizeRecording", "g"]]],
        [group(7, "r7"), CH_IDLE, [["finalizeRecording", "g"], ["endCallPlayout", "g"]]],
      ],
      calls: {},
    },
    {
      name: "the console keys: own press is tx, a release while still keyed is keying, the end is idle",
      keyChannel: true,
      steps: [
        [group(10, "r7"), "c1|channel keying|Alpha|Keying…|Mute,DeskMic", []],
        [group(5, ME), "c1|channel tx|Alpha|TX — Transmitting|Mute,DeskMic", []],
        [group(6, ME), "c1|channel keying|Alpha|Keying…|Mute,DeskMic", [["finalizeRecording", "g"]]],
        [group(5, "r7"), "c1|channel rx|Alpha|RX \u00A0Unit 7|Mute,DeskMic", [["startRxRecording", "g", "group", "Unit 7"]]],
        [group(7, "r7"), CH_IDLE, [["finalizeRecording", "g"], ["endCallPlayout", "g"]]],
      ],
      calls: {},
    },
    {
      name: "a press without an enter makes the group record; a nameless talker is Unknown",
      steps: [
        [group(5, "r7", { SourceName: "" }), "c1|channel rx|Alpha|RX \u00A0Unknown|Mute,DeskMic",
          [["startRxRecording", "g", "group", ""]]],
        [group(5, "r8", { SourceName: undefined }), "c1|channel rx|Alpha|RX \u00A0Unknown|Mute,DeskMic",
          [["startRxRecording", "g", "group", ""]]],
      ],
      calls: { g: { channelId: "c1", peerId: null, type: "group", talking: true, talkerId: "r8", talkerName: "", isTx: false } },
    },
    {
      name: "two presses without a release start a new recording each",
      steps: [
        [group(5, "r7"), "c1|channel rx|Alpha|RX \u00A0Unit 7|Mute,DeskMic", [["startRxRecording", "g", "group", "Unit 7"]]],
        [group(5, "r8", { SourceName: "Unit 8" }), "c1|channel rx|Alpha|RX \u00A0Unit 8|Mute,DeskMic",
          [["startRxRecording", "g", "group", "Unit 8"]]],
        [group(6, "r8"), CH_IDLE, [["finalizeRecording", "g"]]],
      ],
      calls: { g: { channelId: "c1", peerId: null, type: "group", talking: false, talkerId: "r8", talkerName: "Unit 8", isTx: false } },
    },
    {
      name: "a radio calls the console: rx with its name as fall-back talker, then idle",
      steps: [
        [priv(9, "d1"), RADIO_IDLE, []],
        [priv(1, "d1", { SourceName: "" }), "d1|member rx|1A1|RX — 1A1", [["startRxRecording", "p", "private", ""]]],
        [priv(2, "d1"), RADIO_IDLE, [["finalizeRecording", "p"]]],
        [priv(3, "d1"), RADIO_IDLE, [["finalizeRecording", "p"], ["endCallPlayout", "p"]]],
      ],
      calls: {},
    },
    {
      name: "the console calls a radio: an own press is tx and answers the call; a release is keying",
      callRadio: true,
      steps: [
        [priv(1, ME), "d1|member tx|1A1|1:1 TX", [["cancelPrivateWatchdog"]]],
        [priv(2, ME), "d1|member keying|1A1|Calling…", [["finalizeRecording", "p"]]],
        [priv(3, ME), RADIO_IDLE, [["finalizeRecording", "p"], ["endCallPlayout", "p"]]],
      ],
      established: true,
      calls: {},
    },
    {
      name: "a private press before any enter takes its peer from SourceID",
      steps: [[priv(1, "d1"), "d1|member rx|1A1|RX — Unit 7", [["startRxRecording", "p", "private", "Unit 7"]]]],
      calls: { p: { channelId: null, peerId: "d1", type: "private", talking: true, talkerId: "d1", talkerName: "Unit 7", isTx: false } },
    },
    {
      name: "an existing record's kind wins over the Control value",
      steps: [
        [group(10, "r7"), CH_IDLE, []],
        [group(1, "r7"), "c1|channel rx|Alpha|RX \u00A0Unit 7|Mute,DeskMic", [["startRxRecording", "g", "group", "Unit 7"]]],
        [priv(9, "d1"), RADIO_IDLE, []],
        [priv(5, "d1"), "d1|member rx|1A1|RX — Unit 7", [["startRxRecording", "p", "private", "Unit 7"]]],
      ],
      calls: {
        g: { channelId: "c1", peerId: null, type: "group", talking: true, talkerId: "r7", talkerName: "Unit 7", isTx: false },
        p: { channelId: null, peerId: "d1", type: "private", talking: true, talkerId: "d1", talkerName: "Unit 7", isTx: false },
      },
    },
    {
      name: "a release or end of an unknown call and Controls 4, 8, absent or not a number change nothing",
      steps: [
        [group(6, "r7", { CallID: "nope" }), CH_IDLE, []],
        [group(7, "r7", { CallID: "nope" }), CH_IDLE, []],
        [group(4, "r7"), CH_IDLE, []],
        [group(8, "r7"), CH_IDLE, []],
        [group(undefined, "r7"), CH_IDLE, []],
        [group("5", "r7"), CH_IDLE, []],
        [group(-5, "r7"), CH_IDLE, []],
        [group(11, "r7"), CH_IDLE, []],
      ],
      calls: {},
    },
  ];
  for (const row of cases) {
    await t.test(row.name, async () => {
      const { page, seams, callMap } = await floorPage();
      if (row.keyChannel) page.eval('startChannelPTT("c1")');
      if (row.callRadio) page.eval('startPrivatePTT("d1")');
      for (const [index, [control, box, expectedSeams]] of row.steps.entries()) {
        sendControl(page, control);
        const shown = control.CallID === "p" ? memberView(page)[0] : channelView(page)[0];
        assert.equal(shown, box, `step ${index + 1}`);
        assert.deepEqual(seams(), expectedSeams, `step ${index + 1}`);
      }
      assert.deepEqual(callMap(), row.calls);
      assert.equal(page.eval("privateEstablished"), Boolean(row.established));
      assert.deepEqual(page.ws.sentMessages("PTT_RESPONSE"), []);
      page.close();
    });
  }
});

test("a private call is answered at once, whoever opens it, and makes no record", async () => {
  const { page, callMap } = await floorPage();
  sendControl(page, { Control: 0, SourceID: "d1", SourceName: "1A1", TargetID: ME, CallID: "p" });
  sendControl(page, { Control: 0, SourceID: ME, TargetID: "d1", CallID: "q" });
  sendControl(page, { Control: 0, TargetID: "d1", CallID: "r" }); // nobody to answer
  const sent = page.ws.sentText.filter((text) => text.includes("PTT_RESPONSE"));
  assert.deepEqual(sent, [
    '[{"MessageID":"PTT_RESPONSE","Destination":"d1","Response":0,"Type":0}]',
    `[{"MessageID":"PTT_RESPONSE","Destination":"${ME}","Response":0,"Type":0}]`,
  ]);
  assert.deepEqual(callMap(), {});
  assert.deepEqual(memberView(page), [RADIO_IDLE]);
  page.close();
});

test("a private enter for the radio being called answers the call before any press", async () => {
  const { page, seams } = await floorPage();
  page.eval('startPrivatePTT("d1")');
  sendControl(page, priv(9, "d5")); // another radio's call: not ours
  assert.equal(page.eval("privateEstablished"), false);
  sendControl(page, priv(9, ME, { CallID: "p2" }));
  assert.equal(page.eval("privateEstablished"), true);
  assert.deepEqual(seams(), [["cancelPrivateWatchdog"]]);
  assert.deepEqual(memberView(page), ["d1|member keying|1A1|Calling…"]);
  assert.deepEqual(JSON.parse(page.eval("JSON.stringify(calls.p2)")),
    { channelId: null, peerId: "d1", type: "private", talking: false, talkerId: "", talkerName: "", isTx: false });
  page.close();
});

test("an own press answers a 1:1 call only when the radio is listed", async () => {
  const { page, seams } = await floorPage();
  sendDevices(page, 0, [{ ID: "d2", UserName: "2B2" }]);
  page.eval('localTxPrivateId = "d1"'); // the radio left the list while being called
  sendControl(page, priv(1, ME));
  assert.equal(page.eval("privateEstablished"), false);
  assert.deepEqual(seams(), []);
  assert.equal(page.eval("calls.p.peerId"), "d1");
  page.close();
});

test("calls on channels and radios that are not listed are still tracked and recorded", async () => {
  const { page, seams, callMap } = await floorPage();
  sendControl(page, group(5, "r7", { TargetID: "c9" }));
  sendControl(page, priv(1, "d9"));
  assert.deepEqual(seams(), [["startRxRecording", "g", "group", "Unit 7"], ["startRxRecording", "p", "private", "Unit 7"]]);
  assert.deepEqual(Object.keys(callMap()), ["g", "p"]);
  assert.deepEqual([channelView(page)[0], memberView(page)[0]], [CH_IDLE, RADIO_IDLE]);
  page.close();
});

test("the call map keeps the key order of a page-script object", async () => {
  const { page } = await floorPage();
  for (const callId of ["b", "10", "2", "a", "4294967295", "007", "__proto__", "constructor"]) {
    sendControl(page, group(10, "r7", { CallID: callId }));
  }
  sendControl(page, group(10, "r7", { CallID: "b" })); // a new record keeps the key's place
  sendControl(page, group(7, "r7", { CallID: "a" }));
  sendControl(page, group(10, "r7", { CallID: "a" })); // removed and entered again: at the end
  assert.deepEqual(Array.from(page.eval("Object.keys(calls)")),
    ["2", "10", "b", "4294967295", "007", "__proto__", "constructor", "a"]);
  assert.equal(page.eval('calls["__proto__"].type'), "group");
  page.close();
});

test("a lost connection empties the call map and turns every box idle", async () => {
  const { page, callMap } = await floorPage();
  sendGroups(page, 1, [{ ID: "c2", Name: "Bravo" }]);
  sendControl(page, group(5, "r7"));
  sendControl(page, group(5, ME, { TargetID: "c2", CallID: "g2" }));
  sendControl(page, priv(1, "d1"));
  page.ws.serverClose(1006);
  assert.deepEqual(callMap(), {});
  assert.deepEqual(channelView(page), [CH_IDLE, "c2|channel|Bravo||Mute,DeskMic"]);
  assert.deepEqual(memberView(page), [RADIO_IDLE]);
  assert.deepEqual(JSON.parse(page.eval("JSON.stringify([channels.c1.talker, members.d1.talker])")), ["", ""]);
  page.close();
});
