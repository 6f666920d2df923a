"use strict";
// Debian's Chromium driven by playwright-core. Never a downloaded browser.
const { chromium } = require("playwright-core");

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

async function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

// A page context whose TLS checks accept the test certificate of tests/lib/tls-ws-server.js.
async function newTestContext(browser, options = {}) {
  return browser.newContext({ ignoreHTTPSErrors: true, ...options });
}

module.exports = { launchChromium, newTestContext, CHROMIUM_ARGS };
