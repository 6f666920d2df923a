"use strict";
// Settings dialog, persistence, always-on-top pin and keep-awake. (Being written.)
const settings = { micId: "", speakerId: "", defaultChannelId: "" };
function openSettings() {}
function closeSettings() {}
function saveSettings() {}
function applySpeakerSetting() {}
function setupPinButton() {}
function setupKeepAlive() {}
