"use strict";
// A dispatch-server stand-in for tests with real clients: a WebSocket server over TLS on
// 127.0.0.1, presenting the build's test certificate for localhost/127.0.0.1. The test plays
// the server through it: every connection is recorded with the batches it received.
const https = require("node:https");
const fs = require("node:fs");
const path = require("node:path");
const { WebSocketServer } = require("ws");
const { certDir } = require("./paths");

async function startTlsWsServer({ port = 0 } = {}) {
  const server = https.createServer({
    cert: fs.readFileSync(path.join(certDir, "dispatch-cert.pem")),
    key: fs.readFileSync(path.join(certDir, "dispatch-key.pem")),
  });
  const wss = new WebSocketServer({ server });
  const connections = [];
  const waiters = [];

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

  // Resolves when predicate() is truthy (checked on every connection and message).
  function waitFor(predicate, timeoutMs = 10000) {
    return new Promise((resolve, reject) => {
      const deadline = setTimeout(() => reject(new Error("timed out waiting")), timeoutMs);
      const check = () => {
        const value = predicate();
        if (value) { clearTimeout(deadline); resolve(value); } else waiters.push(check);
      };
      check();
    });
  }

  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", resolve);
  });
  return {
    port: server.address().port,
    connections,
    waitFor,
    // Waits for a message of the given "MessageID" on connection `index` (default the latest).
    waitForMessage(messageId, index = -1, timeoutMs) {
      return waitFor(() => {
        const connection = connections.at(index);
        return connection && connection.received.find((m) => m.MessageID === messageId);
      }, timeoutMs);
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
