"use strict";
// Connection to the dispatch server: handshake, status chip, banner, teardown and reconnect.
// (Being written; the other page scripts call the names declared here.)

let ws = null;
let wsConnected = false;
let intentionalClose = false;
let reconnectTimer = null;
let bufferSamplesCount = 0;
let udpPacketBuffer = null;
let currentFrame = null;
let currentBufferIndex = 0;
let ssrc = 0;

function showBanner(text, autoHideMs) {}
function hideBanner() {}
function getDeviceID() { return ""; }
function sendMessage(message) {}
function AppInit() {}
function isWsOpen() { return ws !== null && ws.readyState === WebSocket.OPEN; }
