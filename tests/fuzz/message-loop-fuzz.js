"use strict";
// A fixed-seed fuzz of the console page's message loop in jsdom: batches of valid, odd and
// mutated server messages of every kind, interleaved with presses on the boxes, the desk mic,
// mute and pairing clicks, microphone blocks, connection losses and clock steps. After every
// batch the page must hold its invariants (see `pageProblems`). The run is cut into episodes of
// a fresh page each, so that a failure can be replayed and shrunk from its episode's start.
const { loadConsole, signIn } = require("../lib/console-page");
const { serverConfig, configAck, loginResponse } = require("../lib/sign-in-exchange");
const { installFakeAudio } = require("../lib/fake-audio");
const { OWN_ID, freshGridPage } = require("../directory/directory-fixture");

const EPISODE_BATCHES = 100;

function random(seed) { // mulberry32: a fixed seed gives the same run every time
  let state = seed | 0;
  const next = () => {
    state = (state + 0x6d2b79f5) | 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n) => Math.floor(next() * n);
  const pick = (list) => list[int(list.length)];
  const chance = (p) => next() < p;
  return { next, int, pick, chance };
}

// ---- What the server may say ------------------------------------------------------------

// Markup in any of these must stay text: the page never makes an x-evil element, an element of
// the class "evil" or an element with an onerror attribute.
const EVIL = ["<x-evil>Echo</x-evil>", '<img class="evil" src="x" onerror="window.__pwned = 1">'];
const CHANNEL_IDS = ["c0", "c1", "c2", "c3", "c4", "__proto__", "constructor", "1"];
const DEVICE_IDS = ["d0", "d1", "d2", "d3", OWN_ID, "__proto__", "7"];
const CALL_IDS = ["k0", "k1", "k2", "k3", "1", "10", "__proto__", "", 5];
const CHANNEL_NAMES = ["Alpha", "Bravo", "North Dispatch", "dispatch", "Golf 2", "", ...EVIL, null, 42];
const RADIO_NAMES = ["1A1", "24A1", "24a01", " 24A1 ", "3B7", "76E1", "Dispatcher", "77A1", "", ...EVIL, null];
const TALKERS = ["24A1", "Bob", "", ...EVIL, undefined, 7];
const ODD_VALUES = [null, 0, -1, 1e9, "x", "", [], {}, true, "0", EVIL[0], 3.5];
const ODD_TEXTS = ["not json", "{}", "null", "42", '"text"', "[]", "[null, 1, \"x\", [], {}]", "[{\"MessageID\": 5}]",
  "[" + "[".repeat(200) + "]".repeat(201)];

function voiceData(g) {
  const kind = g.pick(["good", "good", "good", "short", "long", "header", "tiny", "bad", "empty"]);
  const payload = { good: 160, short: 50, long: 400, header: 0, tiny: -7 }[kind];
  if (kind === "bad") return "@@not base64@@";
  if (kind === "empty") return "";
  const bytes = Buffer.alloc(12 + payload);
  bytes[0] = 0x80;
  bytes[1] = 106;
  for (let i = 12; i < bytes.length; i++) bytes[i] = (i * 37 + g.int(256)) & 0xff;
  return bytes.toString("base64");
}

function anyServerConfig(g, usable) {
  const rate = usable ? g.pick([8000, 8000, 16000, "8000"]) : g.pick([undefined, 0, "8k", 1e9, 1000, 11025, -8000, null]);
  return serverConfig({ AudioSampleRate: rate, AudioFrameSize: usable ? 20 : g.pick([20, 0, "20", 1e6]) });
}

function groupObject(g) { return { ID: g.pick(CHANNEL_IDS), Name: g.pick(CHANNEL_NAMES) }; }
function deviceObject(g) { return { ID: g.pick(DEVICE_IDS), UserName: g.pick(RADIO_NAMES), UserID: "u" + g.int(5) }; }

function validMessage(g) {
  const kind = g.pick(["config", "ack", "login", "nack", "groups", "groups", "devices", "devices",
    "control", "control", "control", "control", "pttresponse", "voice", "voice", "voice", "voice", "unknown"]);
  switch (kind) {
    case "config": return anyServerConfig(g, g.chance(0.7));
    case "ack": return configAck();
    case "login": return loginResponse({ Response: g.chance(0.95) ? 0 : g.pick([3, "7", null]) });
    case "nack": return g.chance(0.1) ? { MessageID: "CONFIG_SERVER_RESPONSE_NACK", Reason: g.pick(["busy", ...EVIL]) }
      : configAck();
    case "groups":
    case "devices": {
      const make = kind === "groups" ? groupObject : deviceObject;
      const operation = g.pick([0, 1, 1, 2, 3, 3, 4, "1", null]);
      const count = g.int(operation === 0 ? 6 : 3) + (operation === 0 ? 0 : 1);
      return { MessageID: "DATAEX", DataType: kind === "groups" ? 12 : 10, Operation: operation,
        DataObjects: Array.from({ length: count }, () => make(g)) };
    }
    case "control": {
      const control = g.pick([0, 1, 2, 3, 5, 5, 6, 7, 9, 10, 10, 4, 8, 11]);
      const group = [5, 6, 7, 10].includes(control);
      return { MessageID: "PTT_CONTROL", Control: control, SourceID: g.pick(DEVICE_IDS), SourceName: g.pick(TALKERS),
        TargetID: group ? g.pick(CHANNEL_IDS) : g.pick(DEVICE_IDS), CallID: g.pick(CALL_IDS) };
    }
    case "pttresponse": return { MessageID: "PTT_RESPONSE", Destination: g.pick(DEVICE_IDS), Response: 0, Type: 0 };
    case "voice": {
      const message = { MessageID: "VOICE_PACKET", Data: voiceData(g) };
      if (g.chance(0.7)) message.CallID = g.pick(CALL_IDS);
      return message;
    }
    default: return { MessageID: g.pick(["HELLO", "voice_packet", "", undefined]), Data: "AAAA" };
  }
}

function mutate(g, message) {
  const copy = JSON.parse(JSON.stringify(message));
  const keys = Object.keys(copy);
  const key = g.pick(keys);
  if (g.chance(0.3)) delete copy[key];
  else copy[key] = g.pick(ODD_VALUES);
  if (Array.isArray(copy.DataObjects) && copy.DataObjects.length && g.chance(0.5)) {
    copy.DataObjects[g.int(copy.DataObjects.length)] = g.pick([null, 5, "c1", [], { ID: 7 }, { ID: "c1", Name: {} }]);
  }
  return copy;
}

// ---- What the dispatcher and the world do -----------------------------------------------

function randomAction(g, shell) {
  const roll = g.next();
  if (roll < 0.4) {
    const length = 1 + g.int(4);
    const batch = Array.from({ length }, () => (g.chance(0.2) ? mutate(g, validMessage(g)) : validMessage(g)));
    return { t: "server", batch };
  }
  if (roll < 0.42) return g.chance(0.8) ? { t: "raw", text: g.pick(ODD_TEXTS) } : { t: "binary" };
  if (roll < 0.62) {
    // Mostly a box that is there (by its place in the grid), sometimes one by id that may not be.
    const grid = g.chance(0.6) ? "channel" : "radio";
    const where = g.chance(0.8) ? { index: g.int(8) } : { id: grid === "channel" ? g.pick(CHANNEL_IDS) : g.pick(DEVICE_IDS) };
    return { t: "pointer", type: g.pick(["pointerdown", "pointerdown", "pointerup", "pointerup", "pointercancel"]), grid,
      ...where, pointerId: 1 + g.int(2),
      part: grid === "channel" ? g.pick(["box", "box", "box", "name", "mute", "deskmic"]) : "box" };
  }
  if (roll < 0.7) return { t: "deskmic", down: g.chance(0.5) };
  if (roll < 0.71) return shell ? { t: "deskmic", down: false } : { t: "blur" };
  if (roll < 0.75) return { t: "click", index: g.int(8), part: g.pick(["mute", "deskmic", "deskmic"]) };
  if (roll < 0.76) return { t: "replay", index: g.int(10) };
  if (roll < 0.81) return { t: "tick", ms: g.pick([1, 20, 100, 1000, 3000, 5000, 6000]), audio: g.pick([0, 0.02, 0.1, 1]) };
  // The page's thread held up while the audio runs on: players end unseen until a later tick.
  if (roll < 0.84) return { t: "stall", audio: g.pick([0.05, 0.25]) };
  if (roll < 0.94) return { t: "capture", blocks: 1 + g.int(3) };
  if (roll < 0.965) return { t: "handshake" };
  if (roll < 0.975) return { t: "open" };
  if (roll < 0.985) return { t: "error" };
  if (roll < 0.992) return { t: "close", code: g.pick([1000, 1006, 1011, 4000]) };
  return { t: "tick", ms: 5000, audio: 0.5 };
}

function randomBatch(g, shell) {
  return Array.from({ length: 1 + g.int(6) }, () => randomAction(g, shell));
}

// ---- Running --------------------------------------------------------------------------

function settle() { return new Promise((resolve) => setImmediate(resolve)); }

const CAPTURE_BLOCK = Array.from({ length: 2048 }, (_, i) => Math.sin(i / 9) * 0.5);

// Odd episodes run without an audio worklet, so that both playouts meet the fuzz: the worklet's
// processor (run by the fake engine as `tick` renders) and the players.
async function openFuzzPage(shell, players) {
  let audio = null;
  const page = await loadConsole({
    shell,
    local: { DeviceID: OWN_ID },
    beforeParse(window) {
      audio = installFakeAudio(window, players ? { worklet: "missing" } : {});
      window.Element.prototype.setPointerCapture = () => {};
    },
  });
  page.audio = audio;
  // Throws inside the message handlers are caught by the batch loop; the fuzz wants to see them.
  page.eval(`
    window.__handlerErrors = [];
    for (const [name, handler] of serverMessageHandlers) {
      serverMessageHandlers.set(name, (message) => {
        try { handler(message); } catch (error) {
          __handlerErrors.push(name + ": " + (error && error.stack || error));
          throw error;
        }
      });
    }
  `);
  page.eval(PAGE_CHECK);
  return page;
}

// The box an action names: by its place in the grid, or by id.
function boxOf(page, grid, where) {
  const boxes = Array.from(page.$(grid === "channel" ? "ChannelGrid" : "MemberGrid").children);
  if (where.index !== undefined) return boxes.length ? boxes[where.index % boxes.length] : null;
  return boxes.find((box) => box.dataset.id === where.id) || null;
}

function partOf(box, part) {
  if (!box || part === "box") return box;
  if (part === "name") return box.querySelector(".channel-name");
  if (part === "mute") return box.querySelector(".mute-btn");
  return box.querySelector(".deskmic-btn");
}

function openSocket(page) {
  const socket = page.ws;
  if (socket && socket.readyState === 0) socket.serverOpen();
  return socket && socket.readyState === 1 ? socket : null;
}

function apply(page, action) {
  const { window } = page;
  switch (action.t) {
    case "server": { const s = openSocket(page); if (s) s.serverSend(action.batch); break; }
    case "raw": { const s = openSocket(page); if (s) s.serverSend(action.text); break; }
    case "binary": { const s = openSocket(page); if (s) s.serverSendBinary(); break; }
    case "pointer": {
      const target = partOf(boxOf(page, action.grid, action), action.part);
      if (target) {
        target.dispatchEvent(new window.PointerEvent(action.type, { bubbles: true, cancelable: true,
          pointerId: action.pointerId, button: 0 }));
      }
      break;
    }
    case "deskmic":
      if (page.bridge) page.bridge.fire(action.down ? "deskmic-down" : "deskmic-up");
      else window.dispatchEvent(new window.KeyboardEvent(action.down ? "keydown" : "keyup", { key: "F3", bubbles: true, cancelable: true }));
      break;
    case "blur": window.dispatchEvent(new window.FocusEvent("blur")); break;
    case "click": {
      const target = partOf(boxOf(page, "channel", action), action.part);
      if (target) target.click();
      break;
    }
    case "replay": {
      const buttons = page.document.querySelectorAll(".replay-play");
      if (buttons.length) buttons[action.index % buttons.length].click();
      break;
    }
    case "tick":
      page.clock.tick(action.ms);
      if (action.audio && page.audio.context) page.audio.render(action.audio);
      break;
    case "stall":
      if (page.audio.context) page.audio.render(action.audio, { runEnded: false });
      break;
    case "capture":
      if (page.audio.context) for (let b = 0; b < action.blocks; b++) page.audio.capture(CAPTURE_BLOCK);
      break;
    case "handshake": if (openSocket(page)) signIn(page); break;
    case "open": openSocket(page); break;
    case "error": if (page.ws && page.ws.readyState !== 3) page.ws.serverError(); break;
    case "close": if (page.ws && page.ws.readyState !== 3) page.ws.serverClose(action.code); break;
    default: throw new Error("unknown action " + action.t);
  }
}

// The page's own tables against its grids and each other. Runs inside the page; returns a list
// of problems (empty when all is well).
const PAGE_CHECK = `
window.__check = () => {
  const problems = [];
  const own = (table, id) => Object.prototype.hasOwnProperty.call(table, id);
  if (localTxChannelId !== null && localTxPrivateId !== null) problems.push("two local transmissions");
  if ((localTxRecording !== null) !== anyLocalTx()) problems.push("own recording without its transmission, or the reverse");
  if (!anyLocalTx() && recordingActive) problems.push("microphone connected without a transmission");
  if (wsConnected && !isWsOpen()) problems.push("signed in without an open connection");
  if (document.querySelector("x-evil, .evil, [onerror]") || window.__pwned) problems.push("markup from the server became an element");
  const limit = 120 * sampleRate; // two minutes: a recording is filed and continued beyond it
  for (const [callId, recording] of activeRecordings) {
    if (!own(calls, callId)) problems.push("receive recording outlives its call " + callId);
    if (replaySampleCount(recording.chunks) > limit) problems.push("receive recording over its bound");
  }
  if (localTxRecording && replaySampleCount(localTxRecording.chunks) > limit) problems.push("own recording over its bound");
  for (const [callId, buffer] of playoutByCall) {
    if (!own(calls, callId) && !buffer.isPlaying) problems.push("playout buffer outlives its call " + callId);
    if (buffer.chunks.length > buffer.framesCount + 1) problems.push("playout buffer over its bound");
  }
  if (unmatchedPlayout && unmatchedPlayout.chunks.length > unmatchedPlayout.framesCount + 1) problems.push("unmatched playout over its bound");
  // No overlap: the players of one call sound one after the other, never two at once.
  for (const buffer of [...playoutByCall.values(), unmatchedPlayout]) {
    if (!buffer) continue;
    const spans = buffer.chunks.filter((p) => p.startAt !== null)
      .map((p) => [p.endAt - p.buffer.duration, p.endAt]).sort((a, b) => a[0] - b[0]);
    for (let i = 1; i < spans.length; i++) {
      if (spans[i][0] < spans[i - 1][1] - 1e-9) problems.push("two frames of one call overlap");
    }
  }
  // The worklet: one segment at a time per call (so no overlap), a queue within its bound and
  // consistent, and no call's queue outliving its call unless it is playing out its end.
  const mixer = playoutNode && playoutNode.processor ? playoutNode.processor.mixer : null;
  if (mixer) {
    for (const [key, queue] of mixer.calls) {
      const held = queue.slotSequence.filter((s) => s >= 0).length;
      if (held !== queue.held || held > 11) problems.push("worklet queue inconsistent or over its bound: " + key);
      if (queue.segmentAt > queue.segmentLength) problems.push("worklet segment overrun: " + key);
      if (key !== "" && !own(calls, key) && !queue.ended) problems.push("worklet queue outlives its call " + key);
    }
  }
  if (replayLog.length > REPLAY_MAX) problems.push("replay log over ten");
  for (const id of channelOrder) {
    const r = channels[id];
    if (r.state === "keying" && localTxChannelId !== id) problems.push("channel keying without a key-up: " + id);
  }
  if (localTxChannelId !== null && (!own(channels, localTxChannelId) || channels[localTxChannelId].isDispatch)) {
    problems.push("transmitting on a channel that is gone or listen-only");
  }
  if (localTxPrivateId !== null && !own(members, localTxPrivateId)) problems.push("calling a radio that is gone");
  // Grids against their tables, box by box.
  const channelBoxes = Array.from(document.getElementById("ChannelGrid").children);
  if (channelBoxes.map((b) => b.dataset.id).join("\\u0001") !== channelOrder.join("\\u0001")) problems.push("channel grid order");
  else channelBoxes.forEach((box, i) => {
    const r = channels[channelOrder[i]];
    const status = r.state === "rx" ? "RX \\u00A0" + r.talker : r.state === "tx" ? "TX — Transmitting"
      : r.state === "keying" ? "Keying…" : r.isDispatch ? "Monitoring" : "";
    if (box.querySelector(".channel-name").textContent !== r.name) problems.push("channel name " + r.id);
    if (box.querySelector(".channel-status").textContent !== status) problems.push("channel status " + r.id);
    for (const [cls, on] of [["listen-only", r.isDispatch], ["muted", r.muted], ["rx", r.state === "rx"],
      ["tx", r.state === "tx"], ["keying", r.state === "keying"], ["selected", settings.defaultChannelId === r.id]]) {
      if (box.classList.contains(cls) !== on) problems.push("channel class " + cls + " " + r.id);
    }
    if (!!box.querySelector(".deskmic-btn") === r.isDispatch) problems.push("channel controls " + r.id);
  });
  const memberBoxes = Array.from(document.getElementById("MemberGrid").children);
  if (memberBoxes.map((b) => b.dataset.id).join("\\u0001") !== memberOrder.join("\\u0001")) problems.push("member grid order");
  else memberBoxes.forEach((box, i) => {
    const r = members[memberOrder[i]];
    const status = r.state === "rx" ? "RX — " + (r.talker || r.name) : r.state === "tx" ? "1:1 TX"
      : r.state === "keying" ? "Calling…" : "Online";
    if (box.querySelector(".member-name").textContent !== r.name) problems.push("member name " + r.id);
    if (box.querySelector(".member-status").textContent !== status) problems.push("member status " + r.id);
  });
  // Hidden exactly while its grid has boxes (before the first list it has no inline display).
  if ((document.getElementById("NoChannels").style.display === "none") !== channelOrder.length > 0) problems.push("channel placeholder");
  if ((document.getElementById("NoMembers").style.display === "none") !== memberOrder.length > 0) problems.push("member placeholder");
  return JSON.stringify(problems);
};`;

// Every start request is followed by its own stop before anything else is requested on that
// connection; a connection that closed may end on a start (the loss ended it without a word).
// On the open connection a pending start is exactly the transmission the page holds. Read
// incrementally: what a socket sent before the last check has been checked.
const requestState = new WeakMap(); // socket -> { read, pending }

function requestProblems(page) {
  const problems = [];
  for (const socket of page.sockets) {
    let state = requestState.get(socket);
    if (!state) requestState.set(socket, (state = { read: 0, pending: null }));
    for (; state.read < socket.sentText.length; state.read++) {
      const text = socket.sentText[state.read];
      if (!text.includes('"PTT_REQUEST"')) continue;
      for (const m of JSON.parse(text)) {
        if (m.MessageID !== "PTT_REQUEST") continue;
        if (m.Type === 0 || m.Type === 2) {
          if (state.pending) problems.push(`start ${JSON.stringify(m)} while ${JSON.stringify(state.pending)} is open`);
          state.pending = m;
        } else {
          const { pending } = state;
          if (!pending || pending.Destination !== m.Destination || pending.Type + 1 !== m.Type) {
            problems.push(`stop ${JSON.stringify(m)} without its start`);
          }
          state.pending = null;
        }
      }
    }
    if (socket === page.ws && socket.readyState === 1) {
      const held = page.eval("localTxChannelId !== null ? [localTxChannelId, 2] : localTxPrivateId !== null ? [localTxPrivateId, 0] : null");
      const open = state.pending ? [state.pending.Destination, state.pending.Type] : null;
      if (JSON.stringify(held) !== JSON.stringify(open)) {
        problems.push(`requests leave ${JSON.stringify(open)} open while the page holds ${JSON.stringify(held)}`);
      }
    }
    if (socket.closedByPage) problems.push("the page closed its connection");
  }
  return problems;
}

async function checkPage(page, { fullGrids = false } = {}) {
  const problems = JSON.parse(page.eval("__check()"));
  problems.push(...requestProblems(page));
  for (const error of page.errors) problems.push("uncaught: " + (error.detail && error.detail.stack || error.message));
  for (const error of page.eval("__handlerErrors.splice(0)")) problems.push("handler threw: " + error);
  if (fullGrids && problems.length === 0) {
    const fresh = await freshGridPage(page);
    for (const grid of ["ChannelGrid", "MemberGrid"]) {
      if (page.$(grid).innerHTML !== fresh.$(grid).innerHTML) problems.push(grid + " differs from one drawn from scratch");
    }
    fresh.close();
  }
  return problems;
}

// Runs one episode's batches on a fresh page; stops at the first batch that breaks an
// invariant and reports it.
async function runEpisode(shell, batches, players = false) {
  const page = await openFuzzPage(shell, players);
  try {
    for (let index = 0; index < batches.length; index++) {
      for (const action of batches[index]) {
        try {
          apply(page, action);
        } catch (error) {
          return { index, problems: ["thrown into the test: " + (error.stack || error)] };
        }
      }
      await settle();
      const problems = await checkPage(page, { fullGrids: index === batches.length - 1 });
      if (problems.length) return { index, problems };
    }
    return null;
  } finally {
    page.close();
  }
}

// Makes a failing episode small: drops earlier batches, then single actions, then single
// messages, as long as the episode still fails (with any problem). Time-limited.
async function shrink(shell, batches, failure, deadlineMs = 60000, players = false) {
  const until = Date.now() + deadlineMs;
  let best = batches.slice(0, failure.index + 1);
  let bestFailure = failure;
  const attempt = async (candidate) => {
    if (Date.now() > until) return false;
    const result = await runEpisode(shell, candidate, players);
    if (!result) return false;
    best = candidate.slice(0, result.index + 1);
    bestFailure = result;
    return true;
  };
  for (let i = 0; i < best.length - 1 && Date.now() < until;) {
    if (!(await attempt([...best.slice(0, i), ...best.slice(i + 1)]))) i++;
  }
  for (let b = 0; b < best.length && Date.now() < until; b++) {
    for (let a = 0; a < best[b].length && Date.now() < until;) {
      const candidate = best.map((batch, k) => (k === b ? [...batch.slice(0, a), ...batch.slice(a + 1)] : batch))
        .filter((batch) => batch.length);
      if (best[b].length > 1 && await attempt(candidate)) continue;
      const action = best[b][a];
      if (action && action.t === "server" && action.batch.length > 1) {
        let removed = false;
        for (let m = 0; m < action.batch.length && !removed; m++) {
          const smaller = { ...action, batch: action.batch.filter((_, k) => k !== m) };
          removed = await attempt(best.map((batch, k) => (k === b ? batch.map((x, j) => (j === a ? smaller : x)) : batch)));
        }
        if (removed) continue;
      }
      a++;
    }
  }
  return { batches: best, failure: bestFailure };
}

// Runs `total` batches from `seed` in episodes of EPISODE_BATCHES. Resolves with null, or with
// the seed, the failing batch's number and a shrunk episode that still fails.
// `from` skips the episodes before that batch number (they are still drawn, so the rest is the
// same run): a long run can be split into ranges that run side by side.
async function fuzz({ seed, total, from = 0, onProgress = () => {}, shrinkMs = 60000 }) {
  const g = random(seed);
  let done = 0;
  for (let episode = 0; done < total; episode++) {
    const shell = g.chance(0.5);
    const count = Math.min(EPISODE_BATCHES, total - done);
    const batches = [];
    // Most episodes start signed in with lists, so that calls and transmissions happen.
    if (g.chance(0.85)) {
      batches.push([{ t: "handshake" }, { t: "server", batch: [
        { MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: Array.from({ length: 5 }, () => groupObject(g)) },
        { MessageID: "DATAEX", DataType: 10, Operation: 0, DataObjects: Array.from({ length: 5 }, () => deviceObject(g)) }] }]);
    }
    while (batches.length < count) batches.push(randomBatch(g, shell));
    if (done < from) {
      done += count;
      continue;
    }
    const players = episode % 2 === 1;
    const failure = await runEpisode(shell, batches, players);
    if (failure) {
      const small = await shrink(shell, batches, failure, shrinkMs, players);
      return { seed, episode, batch: done + failure.index + 1, shell, players, problems: small.failure.problems,
        minimal: small.batches };
    }
    done += count;
    onProgress(done);
  }
  return null;
}

function describeFailure(result) {
  return [
    `fuzz seed ${result.seed}: batch ${result.batch} (episode ${result.episode}, ${result.shell ? "inside the shell" : "plain page"}, ${result.players ? "players" : "worklet"}) broke:`,
    ...result.problems.map((p) => "  - " + p),
    `minimal failing episode (${result.minimal.length} batches, the last one fails):`,
    JSON.stringify(result.minimal, null, 1),
  ].join("\n");
}

module.exports = { fuzz, describeFailure, runEpisode };
