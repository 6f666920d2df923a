"use strict";
// The dispatch server's half of the sign-in exchange, the one copy every harness plays (jsdom in
// console-page.js, real sockets in tls-ws-server.js, the voice benchmark's page): the
// configuration on open, its acknowledgement after "DEVICE_CONFIG", the answer after "LOGIN".
// Tests of odd exchanges (an unasked answer, an unusable configuration) build them from the
// same pieces.

function serverConfig(overrides = {}) {
  return { MessageID: "SERVER_CONFIG", VoipPort: 20015, AudioSampleRate: 8000, AudioBitRate: 64000,
    AudioFrameSize: 20, ...overrides };
}

function configAck() {
  return { MessageID: "CONFIG_SERVER_RESPONSE_ACK" };
}

function loginResponse(overrides = {}) {
  return { MessageID: "LOGIN_RESPONSE", Response: 0, UserID: "u-1", ...overrides };
}

// The three replies of a successful sign-in, each one a message.
function signInReplies({ sampleRate = 8000, frameSize = 20, userId = "u-1" } = {}) {
  return {
    config: serverConfig({ AudioSampleRate: sampleRate, AudioFrameSize: frameSize }),
    ack: configAck(),
    login: loginResponse({ UserID: userId }),
  };
}

module.exports = { serverConfig, configAck, loginResponse, signInReplies };
