"use strict";
// Loads the built console page (build/content/client.html, as the shell serves it) into jsdom
// with its scripts running, for tests of page logic without layout. The page's network, timers
// and the shell bridge are stand-ins that the test drives.
const fs = require("node:fs");
const path = require("node:path");
const { JSDOM, VirtualConsole } = require("jsdom");
const { contentDir } = require("./paths");
const { installFakeClock } = require("./fake-clock");
const { installFakeWebSocket } = require("./fake-websocket");
const { signInReplies } = require("./sign-in-exchange");

// A stand-in for the shell's script bridge: records listeners and always-on-top requests; the
// test fires shell events with `bridge.fire(name, payload)`.
function makeBridge() {
  const listeners = new Map();
  const alwaysOnTop = [];
  return {
    alwaysOnTop,
    fire(name, payload = null) {
      for (const handler of listeners.get(name) || []) handler(payload);
    },
    api: {
      event: {
        listen(name, handler) {
          if (!listeners.has(name)) listeners.set(name, []);
          listeners.get(name).push(handler);
          return Promise.resolve(() => {
            const list = listeners.get(name) || [];
            const at = list.indexOf(handler);
            if (at >= 0) list.splice(at, 1);
          });
        },
        unlisten(name, handler) {
          const list = listeners.get(name) || [];
          const at = list.indexOf(handler);
          if (at >= 0) list.splice(at, 1);
        },
        emit() { return Promise.resolve(); },
      },
      window: {
        setAlwaysOnTop(flag) { alwaysOnTop.push(flag); return Promise.resolve(); },
      },
    },
  };
}

const DEFAULT_SESSION = { login: "dispatcher1", password: "secret", serveraddress: "localhost:20014" };

// options:
//   session: session-store entries (default: a signed-in dispatcher), or null for none
//   local: persistent-store entries
//   shell: true to run as inside the shell (bridge present)
//   fakeClock: true (default) to control timers with `page.clock.tick(ms)`
//   beforeParse(window): install further stand-ins (audio, media devices) before scripts run
async function loadConsole(options = {}) {
  const html = fs.readFileSync(path.join(contentDir, "client.html"), "utf8");
  const codec = fs.readFileSync(path.join(contentDir, "alawmulaw"), "utf8");
  const errors = [];
  const virtualConsole = new VirtualConsole();
  virtualConsole.on("jsdomError", (error) => errors.push(error));
  const bridge = options.shell ? makeBridge() : null;
  let clock = null;
  let sockets = null;

  const dom = new JSDOM(html, {
    url: "https://console.test/client.html",
    runScripts: "dangerously",
    pretendToBeVisual: true,
    virtualConsole,
    beforeParse(window) {
      const session = options.session === undefined ? DEFAULT_SESSION : options.session;
      for (const [k, v] of Object.entries(session || {})) window.sessionStorage.setItem(k, v);
      for (const [k, v] of Object.entries(options.local || {})) window.localStorage.setItem(k, v);
      if (options.fakeClock !== false) clock = installFakeClock(window);
      sockets = installFakeWebSocket(window);
      if (bridge) window.__CORVANE__ = bridge.api;
      window.eval(codec);
      if (options.beforeParse) options.beforeParse(window);
    },
  });
  const { window } = dom;
  await new Promise((resolve) => {
    if (window.document.readyState === "complete") resolve();
    else window.addEventListener("load", () => resolve());
  });
  // Let the load handler (AppInit) and promise callbacks run.
  await new Promise((resolve) => setImmediate(resolve));

  return {
    dom,
    window,
    document: window.document,
    clock,
    sockets,
    bridge,
    // jsdom cannot navigate: a page that sets its location reports "Not implemented:
    // navigation" here instead, which tests read as "the page tried to leave".
    errors,
    navigated() { return errors.some((e) => /navigation/i.test(String(e.message))); },
    get ws() { return sockets[sockets.length - 1]; },
    // Evaluates an expression in the page's global scope (page-wide `let` bindings included).
    eval(expression) { return window.eval(expression); },
    $(id) { return window.document.getElementById(id); },
    close() { window.close(); },
  };
}

// The handshake as a server would run it, up to the configuration's acknowledgement: the page
// is connected and has sent its "LOGIN", not yet answered. Opens the connection unless it is open.
function configure(page, options = {}) {
  const socket = page.ws;
  if (socket.readyState !== socket.constructor.OPEN) socket.serverOpen();
  const { config, ack } = signInReplies(options);
  socket.serverSend([config]);
  socket.serverSend([ack]);
  return socket;
}

// The handshake as a server would run it, up to a successful login.
// options: sampleRate, frameSize, userId (see sign-in-exchange.js).
function signIn(page, options = {}) {
  const socket = configure(page, options);
  socket.serverSend([signInReplies(options).login]);
  return socket;
}

module.exports = { loadConsole, signIn, configure, makeBridge };
