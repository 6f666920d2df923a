"use strict";
// The console page in real Chromium, signed in: the session store filled as the sign-in page
// would fill it, then client.html opened from the static server.
const { newTestContext } = require("./chromium");

// Opens client.html in a fresh context whose session store names `serverAddress`.
async function openConsolePage(browser, siteUrl, { serverAddress, login = "dispatcher1",
  password = "secret", initScripts = [] }) {
  const context = await newTestContext(browser);
  await context.addInitScript(({ address, user, secret }) => {
    sessionStorage.setItem("login", user);
    sessionStorage.setItem("password", secret);
    sessionStorage.setItem("serveraddress", address);
  }, { address: serverAddress, user: login, secret: password });
  for (const script of initScripts) await context.addInitScript(script);
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error));
  await page.goto(`${siteUrl}/client.html`);
  return { context, page, pageErrors };
}

// The server's side of the sign-in exchange (tls-ws-server.js `signIn`, same options), then
// waits until the page shows it is connected.
async function signInAtTestServer(server, page, options = {}) {
  const signedIn = await server.signIn(options);
  await page.waitForFunction(() => document.getElementById("ConnText").textContent === "Connected",
    null, { timeout: options.timeoutMs });
  return signedIn;
}

module.exports = { openConsolePage, signInAtTestServer };
