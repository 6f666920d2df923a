"use strict";
// Audio set-up, microphone capture and outgoing voice frames. (Being written.)
let sequenceNumber = 0;
let sampleRate = 0;
let audioContext = null;
let masterGain = null;
let recordingActive = false;
function initAudio() {}
function startRecording() {}
function stopRecording() {}
function acquireMic() {}
function teardownMic() {}
