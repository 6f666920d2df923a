"use strict";
// Floor control and the call map. (Being written.)
let calls = {};
function ProcessPTTControl(message) {}
function clearCallMap() { calls = {}; }
