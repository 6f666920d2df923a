"use strict";
// Local transmit control on the console page (jsdom, fake socket and clock): starts and stops
// of channel key-ups and 1:1 calls, their refusals, the 3-second 1:1 watchdog and the end of a
// transmission cut by a connection loss.
const test = require("node:test");
const assert = require("node:assert/strict");
const { signIn } = require("../lib/console-page");
const {
  transmitConsole, pageValue, pttRequests, snapshot, banner, boxStatus, addVoice, control,
} = require("./console-fixture");

const NO_ANSWER_D1 = "No 1:1 response from 1A1 — returning to normal group communication.";
const request = (Destination, Type) => ({ MessageID: "PTT_REQUEST", Destination, Type });

test("a refused start sends nothing, shows nothing and changes nothing", async (t) => {
  const cases = [
    { name: "before the login", options: { signedIn: false }, act: 'startChannelPTT("c1")' },
    { name: "radio before the login", options: { signedIn: false }, act: 'startPrivatePTT("d1")' },
    { name: "after the connection closed", setup: (p) => p.ws.serverClose(1006), act: 'startChannelPTT("c1")' },
    { name: "while the socket is closing", setup: (p) => { p.ws.readyState = 2; }, act: 'startPrivatePTT("d1")' },
    { name: "second channel while keying", setup: 'startChannelPTT("c1")', act: 'startChannelPTT("c2")' },
    { name: "same channel pressed again", setup: 'startChannelPTT("c1")', act: 'startChannelPTT("c1")' },
    { name: "radio while keying a channel", setup: 'startChannelPTT("c1")', act: 'startPrivatePTT("d1")' },
    { name: "channel while calling a radio", setup: 'startPrivatePTT("d1")', act: 'startChannelPTT("c1")' },
    { name: "another radio while calling one", setup: 'startPrivatePTT("d1")', act: 'startPrivatePTT("d2")' },
    { name: "dispatch channel", act: 'startChannelPTT("c9")' },
    { name: "unknown channel", act: 'startChannelPTT("c404")' },
    { name: "channel id that is a built-in property name", act: 'startChannelPTT("constructor")' },
    { name: "unknown radio", act: 'startPrivatePTT("d404")' },
    { name: "radio id that is a built-in property name", act: 'startPrivatePTT("toString")' },
    { name: "a channel id given to the 1:1 start", act: 'startPrivatePTT("c1")' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await transmitConsole(c.options);
      try {
        if (typeof c.setup === "function") c.setup(page);
        else if (c.setup) page.eval(c.setup);
        const before = snapshot(page);
        const requestsBefore = pttRequests(page).length;
        const startsBefore = page.eval("__seen.recordingStarts");
        page.eval(c.act);
        assert.deepEqual(snapshot(page), before);
        assert.equal(pttRequests(page).length, requestsBefore);
        assert.equal(page.eval("__seen.recordingStarts"), startsBefore);
      } finally { page.close(); }
    });
  }
});

test("a stop that finds nothing of its kind sends nothing and ends nothing", async (t) => {
  const cases = [
    { name: "channel stop while idle", act: "stopChannelPTT()" },
    { name: "1:1 stop while idle", act: "stopPrivatePTT()" },
    { name: "desk-mic release while idle", act: "deskMicUp()" },
    { name: "channel stop during a 1:1 call", setup: 'startPrivatePTT("d1")', act: "stopChannelPTT()" },
    { name: "desk-mic release during a 1:1 call", setup: 'startPrivatePTT("d1")', act: "deskMicUp()" },
    { name: "1:1 stop while keying a channel", setup: 'startChannelPTT("c1")', act: "stopPrivatePTT()" },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await transmitConsole();
      try {
        if (c.setup) page.eval(c.setup);
        const before = snapshot(page);
        const requestsBefore = pttRequests(page).length;
        page.eval(c.act);
        assert.deepEqual(snapshot(page), before);
        assert.equal(pttRequests(page).length, requestsBefore);
        assert.equal(page.eval("__seen.filed.length"), 0);
      } finally { page.close(); }
    });
  }
});

test("holding and releasing a channel box: keying, Type 2, then Type 3 and the recording filed", async () => {
  const page = await transmitConsole();
  try {
    const startedAt = page.clock.now();
    page.eval('startChannelPTT("c2")');
    assert.deepEqual(pttRequests(page), [request("c2", 2)]);
    assert.deepEqual(Object.keys(pttRequests(page)[0]), ["MessageID", "Destination", "Type"]);
    assert.equal(page.eval("channels.c2.state"), "keying");
    assert.equal(boxStatus(page, "channels", "c2"), "Keying…");
    assert.equal(page.eval("anyLocalTx()"), true);
    assert.equal(page.eval("__seen.recordingStarts"), 1);
    addVoice(page);

    page.clock.tick(800);
    page.eval("stopChannelPTT()");
    assert.deepEqual(pttRequests(page), [request("c2", 2), request("c2", 3)]);
    assert.equal(page.eval("channels.c2.state"), "idle");
    assert.equal(page.eval("anyLocalTx()"), false);
    assert.equal(page.eval("__seen.recordingStops"), 1);
    const filed = page.eval("__seen.filed");
    assert.equal(filed.length, 1);
    assert.deepEqual({ ...filed[0], chunks: filed[0].chunks.length },
      { channelName: "Bravo", talker: "dispatcher1 (you)", startedAt, chunks: 5 });
    assert.equal(page.eval("localTxRecording"), null);
  } finally { page.close(); }
});

test("a channel the server shows as \"tx\" keeps showing it after the release", async () => {
  const page = await transmitConsole();
  try {
    const own = page.eval("getDeviceID()");
    page.eval('startChannelPTT("c1")');
    control(page, { Control: 10, SourceID: own, SourceName: "dispatcher1", TargetID: "c1", CallID: "g1" });
    control(page, { Control: 5, SourceID: own, SourceName: "dispatcher1", TargetID: "c1", CallID: "g1" });
    assert.equal(page.eval("channels.c1.state"), "tx");
    page.eval("stopChannelPTT()");
    assert.deepEqual(pttRequests(page).at(-1), request("c1", 3));
    assert.equal(page.eval("channels.c1.state"), "tx");
    assert.equal(boxStatus(page, "channels", "c1"), "TX — Transmitting");
  } finally { page.close(); }
});

test("a 1:1 call: Calling…, Type 0; its release sends Type 1 and returns the radio to Online, also from tx", async (t) => {
  for (const answered of [false, true]) {
    await t.test(answered ? "answered (tx)" : "unanswered (keying)", async () => {
      const page = await transmitConsole();
      try {
        const own = page.eval("getDeviceID()");
        page.eval('startPrivatePTT("d1")');
        assert.deepEqual(pttRequests(page), [request("d1", 0)]);
        assert.equal(page.eval("members.d1.state"), "keying");
        assert.equal(boxStatus(page, "members", "d1"), "Calling…");
        assert.equal(page.eval("privateEstablished"), false);
        addVoice(page);
        if (answered) {
          control(page, { Control: 1, SourceID: own, SourceName: "dispatcher1", TargetID: "d1", CallID: "p1" });
          assert.equal(page.eval("members.d1.state"), "tx");
        }
        page.clock.tick(1000);
        page.eval("stopPrivatePTT()");
        assert.deepEqual(pttRequests(page), [request("d1", 0), request("d1", 1)]);
        assert.equal(page.eval("members.d1.state"), "idle");
        assert.equal(boxStatus(page, "members", "d1"), "Online");
        assert.deepEqual(pageValue(page, "__seen.filed.map((r) => [r.channelName, r.talker])"),
          [["1:1 — 1A1", "dispatcher1 (you)"]]);
        page.clock.tick(10000);
        assert.equal(pttRequests(page).length, 2, "no watchdog release after the call ended");
        assert.notEqual(banner(page).text, NO_ANSWER_D1);
      } finally { page.close(); }
    });
  }
});

test("the 1:1 watchdog gives up an unanswered call after 3000 ms, then shows its banner", async () => {
  const page = await transmitConsole();
  try {
    page.eval('startPrivatePTT("d1")');
    addVoice(page);
    page.clock.tick(2999);
    assert.equal(pttRequests(page).length, 1);
    assert.equal(page.eval("localTxPrivateId"), "d1");

    page.clock.tick(1);
    assert.deepEqual(pttRequests(page), [request("d1", 0), request("d1", 1)]);
    assert.equal(page.eval("localTxPrivateId"), null);
    assert.equal(page.eval("members.d1.state"), "idle");
    assert.equal(page.eval("__seen.filed.length"), 1);
    assert.equal(page.eval("__seen.recordingStops"), 1);
    assert.deepEqual(banner(page), { text: NO_ANSWER_D1, shown: true });
    // No channel is keyed in the call's place.
    assert.equal(page.eval("localTxChannelId"), null);
    page.clock.tick(4999);
    assert.equal(banner(page).shown, true);
    page.clock.tick(1);
    assert.equal(banner(page).shown, false);
  } finally { page.close(); }
});

test("what cancels the 1:1 watchdog, and what does not", async (t) => {
  const cases = [
    { name: "the release of the box", answer: () => "stopPrivatePTT()", callsAfter: 2, callingAfter: null },
    { name: "a private enter from the console to the radio",
      answer: (own) => ({ Control: 9, SourceID: own, TargetID: "d1", CallID: "p1" }), callsAfter: 1, callingAfter: "d1" },
    { name: "a private enter from the radio",
      answer: (own) => ({ Control: 9, SourceID: "d1", TargetID: own, CallID: "p1" }), callsAfter: 1, callingAfter: "d1" },
    { name: "an own press towards the radio",
      answer: (own) => ({ Control: 1, SourceID: own, SourceName: "dispatcher1", TargetID: "d1", CallID: "p2" }),
      callsAfter: 1, callingAfter: "d1" },
    { name: "not a private enter with another radio",
      answer: (own) => ({ Control: 9, SourceID: own, TargetID: "d2", CallID: "p3" }), callsAfter: 2, callingAfter: null,
      fires: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await transmitConsole();
      try {
        page.eval('startPrivatePTT("d1")');
        page.clock.tick(1000);
        const answer = c.answer(page.eval("getDeviceID()"));
        if (typeof answer === "string") page.eval(answer); else control(page, answer);
        page.clock.tick(10000);
        assert.equal(pttRequests(page).length, c.callsAfter);
        assert.equal(page.eval("localTxPrivateId"), c.callingAfter);
        assert.equal(banner(page).text === NO_ANSWER_D1, Boolean(c.fires));
      } finally { page.close(); }
    });
  }
});

test("the watchdog of an ended call never ends the next call early", async () => {
  const page = await transmitConsole();
  try {
    page.eval('startPrivatePTT("d1")');
    page.clock.tick(1000);
    page.eval("stopPrivatePTT()");
    page.clock.tick(1000);
    page.eval('startPrivatePTT("d2")');
    page.clock.tick(2999); // 5 s after the first start: its watchdog would long have fired
    assert.equal(page.eval("localTxPrivateId"), "d2");
    page.clock.tick(1);
    assert.equal(page.eval("localTxPrivateId"), null);
    assert.equal(banner(page).text, "No 1:1 response from 2B7 — returning to normal group communication.");
  } finally { page.close(); }
});

test("a connection loss during a transmission files nothing and sends nothing, also later", async (t) => {
  for (const kind of [{ start: 'startChannelPTT("c1")', release: "stopChannelPTT()" },
    { start: 'startPrivatePTT("d1")', release: "stopPrivatePTT()" }]) {
    await t.test(kind.start, async () => {
      const page = await transmitConsole();
      try {
        page.eval(kind.start);
        addVoice(page);
        const first = page.ws;
        first.serverClose(1006);
        assert.equal(first.sentMessages("PTT_REQUEST").length, 1, "no release on the lost connection");
        assert.equal(page.eval("anyLocalTx()"), false);
        assert.equal(page.eval("privateWatchdog"), null);
        assert.equal(page.eval("localTxRecording"), null);
        assert.equal(page.eval("recordingActive"), false);
        assert.equal(page.eval("__seen.recordingStops"), 1);
        assert.deepEqual(pageValue(page, "[channels.c1.state, members.d1.state]"), ["idle", "idle"]);

        page.clock.tick(5000); // the reconnect
        assert.notEqual(page.ws, first);
        signIn(page);
        page.eval(kind.release); // the box is let go only now
        page.clock.tick(10000);
        assert.equal(page.ws.sentMessages("PTT_REQUEST").length, 0);
        assert.equal(page.eval("__seen.filed.length"), 0);
        assert.notEqual(banner(page).text, NO_ANSWER_D1);
      } finally { page.close(); }
    });
  }
});

test("a directory batch that takes away the target of a transmission sends its release at once", async (t) => {
  const cases = [
    { name: "keyed channel removed", start: 'startChannelPTT("c2")', type: 12, op: 2, objects: [{ ID: "c2" }],
      release: request("c2", 3) },
    // Every path that turns the keyed channel into a dispatch channel ends the transmission.
    { name: "keyed channel renamed into a dispatch channel by an initialize list", start: 'startChannelPTT("c2")',
      type: 12, op: 0, objects: [{ ID: "c1", Name: "Alpha" }, { ID: "c2", Name: "Bravo Dispatch" }],
      release: request("c2", 3) },
    { name: "keyed channel renamed into a dispatch channel by an add", start: 'startChannelPTT("c2")',
      type: 12, op: 1, objects: [{ ID: "c2", Name: "dispatch" }], release: request("c2", 3) },
    { name: "keyed channel renamed into a dispatch channel by a change", start: 'startChannelPTT("c2")',
      type: 12, op: 3, objects: [{ ID: "c2", Name: "Redispatched" }], release: request("c2", 3) },
    { name: "called radio removed", start: 'startPrivatePTT("d1")', type: 10, op: 2, objects: [{ ID: "d1" }],
      release: request("d1", 1) },
    { name: "called radio renamed into a hidden name", start: 'startPrivatePTT("d1")', type: 10, op: 3,
      objects: [{ ID: "d1", UserName: "Dispatcher Kim", UserID: "u1" }], release: request("d1", 1) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await transmitConsole();
      try {
        page.eval(c.start);
        addVoice(page);
        page.ws.serverSend([{ MessageID: "DATAEX", DataType: c.type, Operation: c.op, DataObjects: c.objects }]);
        assert.deepEqual(pttRequests(page).slice(1), [c.release]);
        assert.equal(page.eval("anyLocalTx()"), false);
        assert.equal(page.eval("__seen.recordingStops"), 1);
        assert.equal(page.eval("__seen.filed.length"), 1);
        page.clock.tick(10000);
        assert.equal(pttRequests(page).length, 2);
      } finally { page.close(); }
    });
  }
});
