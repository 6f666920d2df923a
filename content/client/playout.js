"use strict";
// Receive path and playout buffer. (Being written.)
function process_voice_packet(message) {}
function endCallPlayout(callId) {}
