"use strict";
// A WebSocket stand-in for page logic tests. The test plays the server: it opens the
// connection, sends batches, closes it, and reads what the page sent.
function installFakeWebSocket(window) {
  const sockets = [];

  class FakeWebSocket {
    constructor(url) {
      this.url = url;
      this.readyState = FakeWebSocket.CONNECTING;
      this.sentText = [];
      this.onopen = this.onmessage = this.onerror = this.onclose = null;
      sockets.push(this);
    }
    send(text) {
      if (this.readyState !== FakeWebSocket.OPEN) return;
      this.sentText.push(String(text));
    }
    close() { /* the page never closes the connection itself */ this.closedByPage = true; }

    // Every message the page sent, parsed: one batch (array) per send.
    get sent() { return this.sentText.map((text) => JSON.parse(text)); }
    // The message objects the page sent, flattened, optionally of one "MessageID".
    sentMessages(messageId) {
      const all = this.sent.flat();
      return messageId ? all.filter((m) => m.MessageID === messageId) : all;
    }
    serverOpen() {
      this.readyState = FakeWebSocket.OPEN;
      if (this.onopen) this.onopen({ type: "open" });
    }
    // Sends a batch: an array (or any value, given as raw text when a string is passed).
    serverSend(batchOrText) {
      const data = typeof batchOrText === "string" ? batchOrText : JSON.stringify(batchOrText);
      if (this.onmessage) this.onmessage({ type: "message", data });
    }
    serverSendBinary(bytes = new Uint8Array([1, 2, 3])) {
      if (this.onmessage) this.onmessage({ type: "message", data: bytes.buffer });
    }
    serverError() { if (this.onerror) this.onerror({ type: "error" }); }
    serverClose(code = 1006) {
      this.readyState = FakeWebSocket.CLOSED;
      if (this.onclose) this.onclose({ type: "close", code, reason: "", wasClean: code === 1000 });
    }
  }
  FakeWebSocket.CONNECTING = 0;
  FakeWebSocket.OPEN = 1;
  FakeWebSocket.CLOSING = 2;
  FakeWebSocket.CLOSED = 3;

  window.WebSocket = FakeWebSocket;
  return sockets;
}

module.exports = { installFakeWebSocket };
