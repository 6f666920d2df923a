"use strict";
// A signed-in console page in jsdom for the directory and floor tests: lists go in through the
// real batch loop, the grids are read back as one line per box, and the seams into transmit,
// replay and playout are replaced by recorders where a test needs to see the calls.
const { loadConsole, signIn } = require("../lib/console-page");

const OWN_ID = "OWNDEVICEOWNDEVICEOWND==";

// jsdom has PointerEvent but no pointer capture: record the captures instead.
function installPointerCapture(window) {
  window.__captures = [];
  window.Element.prototype.setPointerCapture = function setPointerCapture(pointerId) {
    window.__captures.push({ el: this, pointerId });
  };
}

async function openConsole({ local = {}, signedIn = true } = {}) {
  const page = await loadConsole({ local: { DeviceID: OWN_ID, ...local }, beforeParse: installPointerCapture });
  if (signedIn) signIn(page);
  return page;
}

function dataex(page, dataType, operation, objects) {
  page.ws.serverSend([{ MessageID: "DATAEX", DataType: dataType, Operation: operation, DataObjects: objects }]);
}
const sendGroups = (page, operation, objects) => dataex(page, 12, operation, objects);
const sendDevices = (page, operation, objects) => dataex(page, 10, operation, objects);

function sendControl(page, fields) {
  page.ws.serverSend([{ MessageID: "PTT_CONTROL", ...fields }]);
}

// One line per channel box: id|classes|name|status|controls ("DeskMic*" = active button).
function channelView(page) {
  return Array.from(page.$("ChannelGrid").children, (box) => {
    const controls = Array.from(box.querySelector(".channel-controls").children, (el) =>
      el.tagName === "BUTTON" ? el.textContent + (el.classList.contains("active") ? "*" : "") : `[${el.textContent}]`);
    return [box.dataset.id, box.className, box.querySelector(".channel-name").textContent,
      box.querySelector(".channel-status").textContent, controls.join(",")].join("|");
  });
}

// One line per radio box: id|classes|name|status.
function memberView(page) {
  return Array.from(page.$("MemberGrid").children, (box) => [box.dataset.id, box.className,
    box.querySelector(".member-name").textContent, box.querySelector(".member-status").textContent].join("|"));
}

function placeholders(page) {
  return { channels: page.$("NoChannels").style.display, members: page.$("NoMembers").style.display };
}

// Replaces the transmit operations with recorders that keep the transmit state the way the
// real ones do (one transmission at a time, "keying" on start). Each stop also notes whether
// the box of what it ends was still in its grid, to show the order "release, then remove".
function standInTransmit(page) {
  page.eval(`
    window.__tx = [];
    {
      const boxShown = (gridId, id) =>
        Array.from(document.getElementById(gridId).children).some((box) => box.dataset.id === id);
      startChannelPTT = (id) => {
        __tx.push(["startChannelPTT", id]);
        if (anyLocalTx() || !channels[id] || channels[id].isDispatch) return;
        localTxChannelId = id;
        channels[id].state = "keying";
        updateChannelBox(id);
      };
      stopChannelPTT = () => {
        if (localTxChannelId === null) return;
        const id = localTxChannelId;
        __tx.push(["stopChannelPTT", id, boxShown("ChannelGrid", id) ? "box shown" : "box gone"]);
        localTxChannelId = null;
        if (channels[id] && channels[id].state === "keying") { channels[id].state = "idle"; updateChannelBox(id); }
      };
      startPrivatePTT = (id) => {
        __tx.push(["startPrivatePTT", id]);
        if (anyLocalTx() || !members[id]) return;
        localTxPrivateId = id;
        members[id].state = "keying";
        updateMemberBox(id);
      };
      stopPrivatePTT = () => {
        if (localTxPrivateId === null) return;
        const id = localTxPrivateId;
        __tx.push(["stopPrivatePTT", id, boxShown("MemberGrid", id) ? "box shown" : "box gone"]);
        localTxPrivateId = null;
        if (members[id] && members[id].state !== "idle" && members[id].state !== "rx") {
          members[id].state = "idle"; updateMemberBox(id);
        }
      };
    }
  `);
  return () => JSON.parse(JSON.stringify(page.window.__tx));
}

// Records the calls that floor control makes into replay, playout and the private watchdog.
function recordFloorSeams(page) {
  page.eval(`
    window.__seams = [];
    startRxRecording = (callId, call, talkerName) =>
      __seams.push(["startRxRecording", callId, call.type, talkerName]);
    finalizeRecording = (callId) => __seams.push(["finalizeRecording", callId]);
    endCallPlayout = (callId) => __seams.push(["endCallPlayout", callId]);
    cancelPrivateWatchdog = () => __seams.push(["cancelPrivateWatchdog"]);
  `);
  return () => JSON.parse(JSON.stringify(page.window.__seams.splice(0)));
}

// A second page whose grids are drawn from scratch from `page`'s tables: the tables go in as its
// first lists, then every record takes its state and talker. Box-by-box updates of `page` must
// leave its grids reading exactly as these.
async function freshGridPage(page) {
  const fresh = await openConsole({ local: { cfg_muted: page.window.localStorage.getItem("cfg_muted") || "" } });
  fresh.eval(`settings.defaultChannelId = ${JSON.stringify(page.eval("settings.defaultChannelId"))}`);
  const tables = [
    { table: "channels", order: "channelOrder", update: "updateChannelBox", nameKey: "Name", send: sendGroups },
    { table: "members", order: "memberOrder", update: "updateMemberBox", nameKey: "UserName", send: sendDevices },
  ];
  for (const { table, order, update, nameKey, send } of tables) {
    const records = JSON.parse(page.eval(`JSON.stringify(${order}.map((id) =>
      ({ ID: id, ${nameKey}: ${table}[id].name, state: ${table}[id].state, talker: ${table}[id].talker })))`));
    send(fresh, 0, records);
    for (const { ID, state, talker } of records) {
      fresh.eval(`${table}[${JSON.stringify(ID)}].state = ${JSON.stringify(state)};
        ${table}[${JSON.stringify(ID)}].talker = ${JSON.stringify(talker)}; ${update}(${JSON.stringify(ID)})`);
    }
  }
  return fresh;
}

function pointer(page, type, target, pointerId = 1) {
  const event = new page.window.PointerEvent(type, { bubbles: true, cancelable: true, pointerId, button: 0 });
  target.dispatchEvent(event);
  return event;
}

function channelBox(page, id) {
  return Array.from(page.$("ChannelGrid").children).find((box) => box.dataset.id === id);
}

function memberBox(page, id) {
  return Array.from(page.$("MemberGrid").children).find((box) => box.dataset.id === id);
}

module.exports = {
  OWN_ID, openConsole, sendGroups, sendDevices, sendControl, channelView, memberView, placeholders,
  standInTransmit, recordFloorSeams, pointer, channelBox, memberBox, freshGridPage,
};
