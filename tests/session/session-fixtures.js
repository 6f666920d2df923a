"use strict";
// Small helpers shared by the session tests.

// The "DEVICE_CONFIG" exactly as the console must write it, with the values that are drawn at
// random taken from what it sent.
function expectedDeviceConfigText({ ssrc, sessionId, deviceId, login, password }) {
  return "[{" +
    `"MessageID":"DEVICE_CONFIG","Ssrc":${ssrc},"AppName":"ApiClientWEB","VersionName":"5.5",` +
    `"VersionCode":1,"AudioCodec":1,"VoiceOverTcp":true,"Password":${JSON.stringify(password)},` +
    `"DeviceData":{"SessionID":${JSON.stringify(sessionId)},"ID":${JSON.stringify(deviceId)},` +
    '"DeviceDescription":"MANUFACTURER=BRENLO;MODEL=APIClientWEB;SERIAL=123456789;OSVERSION=5.0",' +
    `"Login":${JSON.stringify(login)},"AvatarHash":"","StatusID":"AAAAAAAAAAAAAAAAAAAAAA=="}` +
    "}]";
}

// Replaces page-wide hook functions of the other page scripts with recorders once the scripts
// have run, but before the load event runs AppInit (this listener is registered first). Opening
// a connection is recorded as "connect".
function recordHooksBeforeLoad(names, calls, { throwing = [] } = {}) {
  return (window) => {
    window.addEventListener("load", () => {
      const PlainWebSocket = window.WebSocket;
      window.WebSocket = class extends PlainWebSocket {
        constructor(url) {
          calls.push("connect");
          super(url);
        }
      };
      for (const name of names) {
        window[name] = (...args) => {
          calls.push(name);
          if (throwing.includes(name)) throw new Error(`${name} failed`);
          return undefined;
        };
      }
    });
  };
}

// Replaces hook functions of a loaded page with recorders.
function recordHooks(page, names, calls) {
  for (const name of names) {
    page.window[name] = (...args) => { calls.push([name, ...args]); };
  }
}

function bannerState(page) {
  const banner = page.$("StatusBanner");
  return { text: banner.textContent, shown: banner.classList.contains("show") };
}

function chipState(page) {
  return { dot: page.$("ConnDot").className, text: page.$("ConnText").textContent };
}

module.exports = {
  expectedDeviceConfigText, recordHooksBeforeLoad, recordHooks, bannerState, chipState,
};
