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

// Plays the dispatch server's side of the handshake on the newest connection of a
// tests/lib/tls-ws-server.js server, up to a successful login; `withLogin` (e.g. the first
// directory batches) goes out in the same batch as the "LOGIN_RESPONSE". Resolves once the page
// shows it is connected.
async function signInAtTestServer(server, page, { connectionsBefore = 0, withLogin = [], timeoutMs } = {}) {
  await server.waitFor(() => server.connections.length > connectionsBefore, timeoutMs);
  const index = server.connections.length - 1;
  const connection = server.connections[index];
  connection.send([{ MessageID: "SERVER_CONFIG", VoipPort: 20015, AudioSampleRate: 8000,
    AudioBitRate: 64000, AudioFrameSize: 20 }]);
  const deviceConfig = await server.waitForMessage("DEVICE_CONFIG", index, timeoutMs);
  connection.send([{ MessageID: "CONFIG_SERVER_RESPONSE_ACK" }]);
  await server.waitForMessage("LOGIN", index, timeoutMs);
  connection.send([{ MessageID: "LOGIN_RESPONSE", Response: 0, UserID: "u-1" }, ...withLogin]);
  await page.waitForFunction(() => document.getElementById("ConnText").textContent === "Connected",
    null, { timeout: timeoutMs });
  return { connection, deviceConfig };
}

module.exports = { openConsolePage, signInAtTestServer };
