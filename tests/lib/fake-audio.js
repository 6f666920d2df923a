"use strict";
// Stand-ins for the Web Audio API, the microphone and display frames, installed through
// loadConsole's beforeParse, for tests of the voice path in jsdom. The audio clock stands
// still until the test moves it; players that reach their end on the clock get their end
// handlers run as the clock passes them (or later, when the test asks for that).
//
//   const audio = installFakeAudio(window, { micIds: ["mic-a"], micRefused: false });
//   audio.context            the page's audio context once made (null before)
//   audio.advance(seconds)   moves the clock and runs due end handlers, in end order
//   audio.advance(s, {runEnded: false}) moves it only; audio.runEnded() runs them later
//   audio.players            every one-shot player made, in order
//   audio.capture(samples)   hands one 2048-sample block to a connected block processor
//   audio.micRequests        the getUserMedia constraints asked for
//   audio.levels             the analyser's time-domain bytes (128 = silence)
//   audio.frame()            runs the pending requestAnimationFrame callbacks once

function installFakeAudio(window, options = {}) {
  const state = {
    context: null,
    contexts: [],
    players: [],
    micRequests: [],
    streams: [],
    micSources: [],
    processors: [],
    levels: new Uint8Array(512).fill(128),
    frameCallbacks: [],
    micIds: options.micIds || ["default-mic"],
    micRefused: options.micRefused || false,
    holdMic: false,
  };

  class FakeNode {
    constructor(context, kind) {
      this.context = context;
      this.kind = kind;
      this.outputs = new Set();
    }
    connect(destination) {
      this.outputs.add(destination);
      return destination;
    }
    disconnect(destination) {
      if (destination === undefined) { this.outputs.clear(); return; }
      if (!this.outputs.has(destination)) {
        throw new window.DOMException("not connected", "InvalidAccessError");
      }
      this.outputs.delete(destination);
    }
  }

  class FakeAudioBuffer {
    constructor(channels, length, sampleRate) {
      if (!(length >= 1) || !(sampleRate >= 3000 && sampleRate <= 768000)) {
        throw new window.DOMException("bad buffer", "NotSupportedError");
      }
      this.numberOfChannels = channels;
      this.length = length;
      this.sampleRate = sampleRate;
      this.duration = length / sampleRate;
      this.data = Array.from({ length: channels }, () => new Float32Array(length));
    }
    getChannelData(channel) { return this.data[channel]; }
    copyToChannel(source, channel, start = 0) { this.data[channel].set(source, start); }
  }

  class FakePlayer extends FakeNode {
    constructor(context) {
      super(context, "player");
      this.buffer = null;
      this.onended = null;
      this.startAt = null; // when asked for
      this.endAt = null; // on the clock: a start time already past starts at once
      this.ended = false;
      state.players.push(this);
    }
    start(when = 0) {
      if (this.startAt !== null) throw new window.DOMException("started twice", "InvalidStateError");
      this.startAt = when;
      this.endAt = Math.max(when, this.context.currentTime) + this.buffer.duration;
    }
    stop() {
      if (this.startAt === null) throw new window.DOMException("not started", "InvalidStateError");
      this.endAt = Math.min(this.endAt, this.context.currentTime);
    }
    get samples() { return this.buffer.getChannelData(0); }
  }

  class FakeAudioContext {
    constructor(contextOptions = {}) {
      const rate = contextOptions.sampleRate === undefined ? 48000 : contextOptions.sampleRate;
      if (!(rate >= 3000 && rate <= 768000)) {
        throw new window.DOMException("rate out of range", "NotSupportedError");
      }
      this.sampleRate = rate;
      this.currentTime = 0;
      this.state = "suspended";
      this.resumeCalls = 0;
      this.destination = new FakeNode(this, "destination");
      state.context = this;
      state.contexts.push(this);
    }
    resume() { this.resumeCalls++; this.state = "running"; return Promise.resolve(); }
    createGain() {
      const node = new FakeNode(this, "gain");
      node.gain = { value: 1 };
      return node;
    }
    createBuffer(channels, length, rate) { return new FakeAudioBuffer(channels, length, rate); }
    createBufferSource() { return new FakePlayer(this); }
    createMediaStreamSource(stream) {
      const node = new FakeNode(this, "mic-source");
      node.mediaStream = stream;
      state.micSources.push(node);
      return node;
    }
    createAnalyser() {
      const node = new FakeNode(this, "analyser");
      node.fftSize = 2048;
      node.getByteTimeDomainData = (target) => target.set(state.levels.subarray(0, target.length));
      return node;
    }
    createScriptProcessor(bufferSize, inputs, outputs) {
      const node = new FakeNode(this, "processor");
      Object.assign(node, { bufferSize, numberOfInputs: inputs, numberOfOutputs: outputs, onaudioprocess: null });
      state.processors.push(node);
      return node;
    }
  }

  function makeStream(deviceId) {
    const track = { kind: "audio", deviceId, stopped: false, stop() { this.stopped = true; } };
    const stream = { id: "stream-" + (state.streams.length + 1), deviceId, getTracks: () => [track], track };
    state.streams.push(stream);
    return stream;
  }

  // With `holdMic` set, each request waits until the test answers it (answerMic(index)).
  const heldAnswers = [];
  const mediaDevices = {
    getUserMedia(constraints) {
      if (state.holdMic) {
        return new Promise((resolve, reject) => {
          heldAnswers.push(() => answerRequest(constraints).then(resolve, reject));
        });
      }
      return answerRequest(constraints);
    },
    enumerateDevices() {
      return Promise.resolve(state.micIds.map((deviceId) => ({ kind: "audioinput", deviceId, label: deviceId, groupId: "g" })));
    },
  };

  function answerRequest(constraints) {
    state.micRequests.push(JSON.parse(JSON.stringify(constraints))); // plain, this realm
    const audio = constraints && constraints.audio;
    if (state.micRefused || !audio) {
      return Promise.reject(new window.DOMException("refused", "NotAllowedError"));
    }
    const exact = audio.deviceId && audio.deviceId.exact;
    if (exact !== undefined && !state.micIds.includes(exact)) {
      return Promise.reject(new window.DOMException("no such device", "OverconstrainedError"));
    }
    if (state.micIds.length === 0) return Promise.reject(new window.DOMException("none", "NotFoundError"));
    return Promise.resolve(makeStream(exact !== undefined ? exact : state.micIds[0]));
  }

  window.AudioContext = FakeAudioContext;
  Object.defineProperty(window.navigator, "mediaDevices", { value: mediaDevices, configurable: true });
  window.requestAnimationFrame = (callback) => { state.frameCallbacks.push(callback); return state.frameCallbacks.length; };
  window.cancelAnimationFrame = () => {};

  function runEnded() {
    const context = state.context;
    if (!context) return;
    for (;;) {
      const due = state.players
        .filter((p) => !p.ended && p.endAt !== null && p.endAt <= context.currentTime + 1e-9)
        .sort((a, b) => a.endAt - b.endAt)[0];
      if (!due) break;
      due.ended = true;
      if (due.onended) due.onended({ type: "ended", target: due });
    }
  }

  return {
    get context() { return state.context; },
    get contexts() { return state.contexts; },
    get players() { return state.players; },
    get micRequests() { return state.micRequests; },
    get streams() { return state.streams; },
    get processors() { return state.processors; },
    get levels() { return state.levels; },
    set micIds(ids) { state.micIds = ids; },
    set micRefused(flag) { state.micRefused = flag; },
    set holdMic(flag) { state.holdMic = flag; },
    answerMic(index) { heldAnswers[index](); },
    // Players started and not yet ended.
    sounding() { return state.players.filter((p) => p.startAt !== null && !p.ended); },
    advance(seconds, { runEnded: run = true } = {}) {
      state.context.currentTime += seconds;
      if (run) runEnded();
    },
    runEnded,
    // Hands a block to the page's block processor when the microphone feeds it and the
    // processor is connected to the output, as the engine would.
    capture(samples) {
      const context = state.context;
      const processor = findProcessor();
      if (!processor || !processor.onaudioprocess || !processor.outputs.has(context.destination)) return false;
      if (!state.micSources.some((source) => source.outputs.has(processor))) return false;
      const block = Float32Array.from(samples);
      processor.onaudioprocess({ inputBuffer: { getChannelData: () => block, length: block.length } });
      return true;
    },
    // Calls the processor's handler even when unconnected: a block the engine had queued.
    deliverLateBlock(samples) {
      const processor = findProcessor();
      const block = Float32Array.from(samples);
      if (processor && processor.onaudioprocess) processor.onaudioprocess({ inputBuffer: { getChannelData: () => block } });
    },
    frame() {
      const callbacks = state.frameCallbacks.splice(0);
      for (const callback of callbacks) callback(0);
    },
  };

  // The newest block processor: the one made for the current microphone.
  function findProcessor() { return state.processors.at(-1) || null; }
}

module.exports = { installFakeAudio };
