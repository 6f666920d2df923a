// Put in front of the console page's scripts by bench/voice/run.js: a signed-in session and a
// stand-in socket that answers the handshake like a server (8000 Hz, 20 ms frames), so that the
// benchmark runs on the page exactly as it is after a login. The real WebSocket stays at hand
// for the send benchmark. The answers are the tests' own (tests/lib/sign-in-exchange.js), put
// in by run.js as `SIGN_IN_REPLIES`.
/* global SIGN_IN_REPLIES */
(function installBenchSocket(replies) {
  "use strict";
  sessionStorage.setItem("login", "bench");
  sessionStorage.setItem("password", "bench");
  sessionStorage.setItem("serveraddress", "bench.invalid");
  window.__RealWebSocket = window.WebSocket;

  class BenchSocket {
    constructor(url) {
      this.url = url;
      this.readyState = BenchSocket.CONNECTING;
      this.onopen = this.onmessage = this.onerror = this.onclose = null;
      window.__benchSocket = this;
      setTimeout(() => {
        this.readyState = BenchSocket.OPEN;
        if (this.onopen) this.onopen({ type: "open" });
        this.serve([replies.config]);
      }, 0);
    }
    serve(batch) { setTimeout(() => this.onmessage({ type: "message", data: JSON.stringify(batch) }), 0); }
    send(text) {
      for (const message of JSON.parse(text)) {
        if (message.MessageID === "DEVICE_CONFIG") this.serve([replies.ack]);
        if (message.MessageID === "LOGIN") this.serve([replies.login]);
      }
    }
    close() {}
  }
  Object.assign(BenchSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.WebSocket = BenchSocket;
  // No microphone: the capture side is driven by the benchmark itself.
  if (navigator.mediaDevices) {
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("benchmark", "NotAllowedError"));
  }
})(SIGN_IN_REPLIES);
