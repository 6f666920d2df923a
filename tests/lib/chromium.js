"use strict";
// Debian's Chromium driven by playwright-core. Never a downloaded browser.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { startSessionBus } = require("./session-bus");

const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  // Voice tests: a fake microphone, granted without a prompt, and audio allowed to start.
  "--use-fake-device-for-media-stream",
  "--use-fake-ui-for-media-stream",
  "--autoplay-policy=no-user-gesture-required",
];

// Chromium talks to the session bus too; it gets a private one that lives as long as the browser:
// close() resolves once both are gone.
async function launchChromium(extraArgs = []) {
  const busDir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-chromium-"));
  let bus = null;
  const stopBus = async () => {
    await bus?.stop();
    fs.rmSync(busDir, { recursive: true, force: true });
  };
  let browser;
  try {
    bus = await startSessionBus(busDir);
    browser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: [...CHROMIUM_ARGS, ...extraArgs],
      env: { ...process.env, ...bus.env },
    });
  } catch (error) {
    await stopBus();
    throw error;
  }
  const close = browser.close.bind(browser);
  browser.close = async (...args) => {
    try {
      await close(...args);
    } finally {
      await stopBus();
    }
  };
  return browser;
}

// A page context whose TLS checks accept the test certificate of tests/lib/tls-ws-server.js.
async function newTestContext(browser, options = {}) {
  return browser.newContext({ ignoreHTTPSErrors: true, ...options });
}

module.exports = { launchChromium, newTestContext, CHROMIUM_ARGS };
