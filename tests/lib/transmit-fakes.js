"use strict";
// Stand-ins for the platform facilities that the settings dialog and keep-awake use (media
// device listing, screen wake lock, page visibility), installed through loadConsole's
// beforeParse. Each answers when the test says so, so that "the list has not arrived yet" and
// "the lock was refused" can be shown.

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

// navigator.mediaDevices with an enumerateDevices whose every call waits for the test:
// `answer(devices)` / `fail()` settle the oldest pending call.
function installMediaDevices(window) {
  const pending = [];
  const mediaDevices = {
    enumerateDevices() {
      const call = deferred();
      pending.push(call);
      return call.promise;
    },
    getUserMedia() { return Promise.reject(new window.DOMException("no device", "NotFoundError")); },
  };
  Object.defineProperty(window.navigator, "mediaDevices", { value: mediaDevices, configurable: true });
  return {
    get calls() { return pending.length; },
    async answer(devices) {
      pending.shift().resolve(devices.map((d) => ({ deviceId: "", label: "", groupId: "g", ...d })));
      await settle();
    },
    async fail() {
      pending.shift().reject(new window.DOMException("denied", "NotAllowedError"));
      await settle();
    },
  };
}

// navigator.wakeLock: every request waits for `grant()` or `refuse()`; a granted lock can be
// released as the system would when the page is hidden.
function installWakeLock(window) {
  const requests = [];
  const facility = {
    request(type) {
      const call = deferred();
      requests.push({ type, call });
      return call.promise;
    },
  };
  Object.defineProperty(window.navigator, "wakeLock", { value: facility, configurable: true });
  return {
    requests,
    async grant() {
      const lock = new window.EventTarget();
      lock.type = requests.at(-1).type;
      lock.released = false;
      lock.systemRelease = () => { lock.released = true; lock.dispatchEvent(new window.Event("release")); };
      requests.at(-1).call.resolve(lock);
      await settle();
      return lock;
    },
    async refuse() {
      requests.at(-1).call.reject(new window.DOMException("power saving", "NotAllowedError"));
      await settle();
    },
  };
}

// document.visibilityState under the test's control; `show()`/`hide()` fire visibilitychange.
function installVisibility(window) {
  let state = "visible";
  Object.defineProperty(window.document, "visibilityState", { get: () => state, configurable: true });
  Object.defineProperty(window.document, "hidden", { get: () => state !== "visible", configurable: true });
  const change = (next) => {
    state = next;
    window.document.dispatchEvent(new window.Event("visibilitychange"));
  };
  return { show: () => change("visible"), hide: () => change("hidden") };
}

// An audio context as far as the settings and keep-awake touch it: its output choice and its
// suspended state. `sinkResult` decides how setSinkId answers ("ok" or "refuse").
function makeAudioContextDouble(window, { sinkResult = "ok", state = "running" } = {}) {
  const context = {
    state,
    sinkCalls: [],
    resumeCalls: 0,
    setSinkId(id) {
      context.sinkCalls.push(id);
      return sinkResult === "ok" ? Promise.resolve()
        : Promise.reject(new window.DOMException("no such output", "NotFoundError"));
    },
    resume() {
      context.resumeCalls += 1;
      context.state = "running";
      return Promise.resolve();
    },
  };
  return context;
}

// Lets promise callbacks of the page run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

module.exports = { installMediaDevices, installWakeLock, installVisibility, makeAudioContextDouble, settle };
