"use strict";
// A dispatch-server stand-in for tests with real clients: a WebSocket server over TLS on
// 127.0.0.1, presenting the build's test certificate for localhost/127.0.0.1. The test plays
// the server through it: every connection is recorded with the batches it received.
const https = require("node:https");
const fs = require("node:fs");
const path = require("node:path");
const { WebSocketServer } = require("ws");
const { certDir } = require("./paths");
const { signInReplies } = require("./sign-in-exchange");

async function startTlsWsServer({ port = 0 } = {}) {
  const server = https.createServer({
    cert: fs.readFileSync(path.join(certDir, "dispatch-cert.pem")),
    key: fs.readFileSync(path.join(certDir, "dispatch-key.pem")),
  });
  const wss = new WebSocketServer({ server });
  const connections = [];
  const waiters = [];
  let roundTrips = 0;

  wss.on("connection", (socket) => {
    const connection = {
      socket,
      received: [], // message objects, flattened from the batches
      send(batch) { socket.send(typeof batch === "string" ? batch : JSON.stringify(batch)); },
      close(code = 1000) { socket.close(code); },
      terminate() { socket.terminate(); },
    };
    socket.on("message", (data, isBinary) => {
      if (isBinary) return;
      try {
        const batch = JSON.parse(data.toString());
        for (const message of Array.isArray(batch) ? batch : [batch]) connection.received.push(message);
      } catch { connection.received.push({ unparsable: data.toString() }); }
      notify();
    });
    connections.push(connection);
    notify();
  });

  function notify() {
    for (const waiter of waiters.splice(0)) waiter();
  }

  // Resolves when predicate() is truthy (checked on every connection and message). `what` names
  // the state in the time-out's message; by default the predicate's own text does.
  function waitFor(predicate, timeoutMs = 10000, what = `${predicate}`.replace(/\s+/g, " ")) {
    return new Promise((resolve, reject) => {
      const deadline = setTimeout(() => reject(new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)), timeoutMs);
      const check = () => {
        const value = predicate();
        if (value) { clearTimeout(deadline); resolve(value); } else waiters.push(check);
      };
      check();
    });
  }

  // Waits for a message of the given "MessageID" on connection `index` (default the latest).
  function waitForMessage(messageId, index = -1, timeoutMs) {
    return waitFor(() => {
      const connection = connections.at(index);
      return connection && connection.received.find((m) => m.MessageID === messageId);
    }, timeoutMs, `a "${messageId}" on connection ${index}`);
  }

  await new Promise((resolve, reject) => {
    server.once("error", (error) => {
      wss.close();
      reject(error);
    });
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    port: server.address().port,
    connections,
    waitFor,
    waitForMessage,
    // Plays the server's side of the sign-in exchange on the newest connection, once there are
    // more than `connectionsBefore`, up to a successful login; `withLogin` (e.g. the first
    // directory batches) goes out in the same batch as the "LOGIN_RESPONSE". Resolves once that
    // batch is sent, with the connection and the "DEVICE_CONFIG" it received.
    async signIn({ connectionsBefore = 0, withLogin = [], timeoutMs, ...replyOptions } = {}) {
      await waitFor(() => connections.length > connectionsBefore, timeoutMs, `connection ${connectionsBefore + 1}`);
      const index = connections.length - 1;
      const connection = connections[index];
      const replies = signInReplies(replyOptions);
      connection.send([replies.config]);
      const deviceConfig = await waitForMessage("DEVICE_CONFIG", index, timeoutMs);
      connection.send([replies.ack]);
      await waitForMessage("LOGIN", index, timeoutMs);
      connection.send([replies.login, ...withLogin]);
      return { connection, deviceConfig };
    },
    // A round trip on `connection`: the server offers a 1:1 call, which the console answers at
    // once with a "PTT_RESPONSE" and nothing else. The console handles the offer after all that
    // reached it before, and its answer travels behind all it sent before: once the answer is
    // here, a check that nothing (more) came can end.
    async roundTrip(connection, timeoutMs) {
      const callerId = `round-trip-${++roundTrips}`;
      connection.send([{ MessageID: "PTT_CONTROL", Control: 0, SourceID: callerId }]);
      await waitFor(() => connection.received.some((m) => m.MessageID === "PTT_RESPONSE" && m.Destination === callerId),
        timeoutMs, `the answer to the round trip ${callerId}`);
    },
    close: () => new Promise((resolve) => {
      for (const client of wss.clients) client.terminate();
      wss.close();
      server.closeAllConnections();
      server.close(() => resolve());
    }),
  };
}

module.exports = { startTlsWsServer };
