"use strict";
// Member directory and member grid. (Being written.)
let members = {};
let memberOrder = [];
function ProcessDataexDevices(devs, dataOp) {}
function renderMemberGrid() {}
function updateMemberBox(id) {}
function resetMemberBoxes() {}
