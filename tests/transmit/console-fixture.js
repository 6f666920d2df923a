"use strict";
// A signed-in console page in jsdom with a small channel and radio list, and the capture and
// replay seams watched, for the tests of local transmit control.
const { loadConsole, signIn, configure } = require("../lib/console-page");

const CHANNELS = [
  { ID: "c1", Name: "Alpha" },
  { ID: "c2", Name: "Bravo" },
  { ID: "c9", Name: "North Dispatch" },
];
const RADIOS = [
  { ID: "d1", UserName: "1A1", UserID: "u1" },
  { ID: "d2", UserName: "2B7", UserID: "u2" },
];

function sendLists(socket) {
  socket.serverSend([
    { MessageID: "DATAEX", DataType: 12, Operation: 0, DataObjects: CHANNELS },
    { MessageID: "DATAEX", DataType: 10, Operation: 0, DataObjects: RADIOS },
  ]);
}

// jsdom has no microphone: the capture seam is replaced by a double that keeps
// `recordingActive` the way capture.js does, and the filing seam is watched.
function watchSeams(page) {
  page.eval(`
    window.__seen = { filed: [], recordingStarts: 0, recordingStops: 0 };
    {
      const fileForReal = pushReplayEntry;
      pushReplayEntry = (rec) => { __seen.filed.push(rec); fileForReal(rec); };
    }
    startRecording = () => { __seen.recordingStarts += 1; recordingActive = true; };
    stopRecording = () => {
      if (!recordingActive) return;
      __seen.recordingStops += 1;
      recordingActive = false;
    };
  `);
}

// options.signedIn === false stops after the configuration acknowledgement: connected but not
// yet signed in.
async function transmitConsole(options = {}) {
  const { signedIn = true, lists = true, ...loadOptions } = options;
  const page = await loadConsole(loadOptions);
  const socket = signedIn ? signIn(page) : configure(page);
  if (lists) sendLists(socket);
  watchSeams(page);
  return page;
}

// Every "PTT_REQUEST" the page sent, on every connection it opened.
function pttRequests(page) {
  return page.sockets.flatMap((socket) => socket.sentMessages("PTT_REQUEST"));
}

// What a refusal must leave untouched.
function snapshot(page) {
  return pageValue(page, `({
    channelTx: localTxChannelId, privateTx: localTxPrivateId, watchdog: privateWatchdog !== null,
    recording: localTxRecording && localTxRecording.channelName,
    channels: channelOrder.map((id) => [id, channels[id].state]),
    radios: Object.keys(members).sort().map((id) => [id, members[id].state]),
    banner: [document.getElementById("StatusBanner").textContent,
      document.getElementById("StatusBanner").classList.contains("show")],
  })`);
}

// A value of the page as plain data of this realm, for deep comparisons.
function pageValue(page, expression) {
  return JSON.parse(page.eval(`JSON.stringify(${expression})`));
}

function banner(page) {
  const element = page.$("StatusBanner");
  return { text: element.textContent, shown: element.classList.contains("show") };
}

function boxStatus(page, table, id) {
  return page.eval(`${table}[${JSON.stringify(id)}].statusEl.textContent`);
}

// A tenth of a second of voice per call, as capture.js appends it while frames go out.
function addVoice(page, frames = 5) {
  page.eval(`for (let i = 0; i < ${frames}; i++) localTxRecording.chunks.push(new Float32Array(160).fill(0.25));`);
}

function control(page, message) {
  page.ws.serverSend([{ MessageID: "PTT_CONTROL", ...message }]);
}

module.exports = {
  CHANNELS, RADIOS, transmitConsole, sendLists, pageValue, pttRequests, snapshot, banner, boxStatus, addVoice, control,
};
