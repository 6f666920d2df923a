"use strict";
// Channel directory and channel grid. (Being written.)
let channels = {};
let channelOrder = [];
let mutedMap = {};
function ProcessDataexGroups(grps, dataOp) {}
function renderChannelGrid() {}
function updateChannelBox(id) {}
function resetChannelBoxes() {}
function setDefaultChannel(id) {}
function toggleMute(id) {}
function isDispatchName(name) { return /dispatch/i.test(name || ""); }
