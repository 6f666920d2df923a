"use strict";
// Channel directory and channel grid. (Being written.)
let channels = {};
let channelOrder = [];
let mutedMap = {};
function ProcessDataexGroups(grps, dataOp) {}
function renderChannelGrid() {}
function updateChannelBox(id) {}
function resetChannelBoxes() {}
