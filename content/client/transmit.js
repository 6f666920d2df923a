"use strict";
// Local transmit control and the desk-mic input. (Being written.)
let localTxChannelId = null;
let localTxPrivateId = null;
let privateEstablished = false;
let privateWatchdog = null;
const PRIVATE_TIMEOUT_MS = 3000;
let localTxRecording = null;
function anyLocalTx() { return localTxChannelId !== null || localTxPrivateId !== null; }
function startChannelPTT(channelId) {}
function stopChannelPTT() {}
function startPrivatePTT(deviceId) {}
function stopPrivatePTT() {}
function setupF3Handler() {}
function endLocalTxOnLoss() {}
function cancelPrivateWatchdog() {}
