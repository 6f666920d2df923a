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
//   audio.capture(samples)   hands the samples to the connected capture node: to an audio
//                            worklet node in 128-sample quanta, to a block processor as one block
//   audio.micRequests        the getUserMedia constraints asked for
//   audio.endTrack(stream)   the device goes away: its track ends ("ended" event)
//   options.worklet          "ok" (default), "missing" (no audio worklet), "fails" (the
//                            module does not load) or "refuses" (the module loads, but making
//                            the node throws)
//   audio.levels             the analyser's time-domain bytes (128 = silence)
//   audio.frame()            runs the pending requestAnimationFrame callbacks once
//   audio.pendingFrames      how many requestAnimationFrame callbacks wait for the next frame
//   audio.render(seconds)    runs the audio thread: the processors of the worklet modules the
//                            page loaded (their very text, in a sandbox) render the whole
//                            128-sample quanta due by then (the rest carries over to the next
//                            call), each node's output kept in node.rendered; the clock moves
//                            with them. A node's port messages reach its processor at once.
//   audio.render(s, {runEnded: false}) the same, the players' end handlers left for later
//   audio.moduleText(url)    the text of a loaded worklet module

const vm = require("node:vm");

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
    workletModules: [],
    modulesLoading: 0, // addModule calls not yet settled
    mostModulesLoading: 0, // the most that were at once
    worklet: options.worklet || "ok",
    micIds: options.micIds || ["default-mic"],
    micRefused: options.micRefused || false,
    holdMic: false,
    renderDue: 0, // samples asked of render() and not yet rendered (less than a quantum)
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

  // The message port of a worklet node, page side: what the page posts is kept, and handed to
  // the node's processor where its module's text could be run.
  class FakePort {
    constructor() { this.onmessage = null; this.posted = []; this.peer = null; }
    postMessage(message) {
      this.posted.push(message);
      if (this.peer && this.peer.onmessage) this.peer.onmessage({ data: message });
    }
  }

  class FakeWorkletNode extends FakeNode {
    constructor(context, name, nodeOptions = {}) {
      super(context, "worklet");
      if (state.worklet === "refuses") throw new window.DOMException("refused", "NotSupportedError");
      if (!context.registeredProcessors.has(name)) {
        throw new window.DOMException("no processor " + name, "InvalidStateError");
      }
      this.processorName = name;
      this.options = nodeOptions;
      this.port = new FakePort();
      this.rendered = [];
      this.alive = true;
      this.processor = null;
      const made = context.processorClasses.get(name);
      if (made) {
        const node = this;
        made.sandbox.nextPort = { onmessage: null, postMessage(message) { if (node.port.onmessage) node.port.onmessage({ data: message }); } };
        this.processor = new made.processorClass(nodeOptions);
        this.port.peer = this.processor.port;
      }
      state.processors.push(this);
    }
  }

  // The audio thread's global scope for a module's text: what AudioWorkletGlobalScope offers.
  function runModule(context, source) {
    const sandbox = { nextPort: null, sampleRate: context.sampleRate, console };
    Object.defineProperty(sandbox, "currentFrame", { get: () => Math.round(context.currentTime * context.sampleRate) });
    sandbox.AudioWorkletProcessor = class {
      constructor() { this.port = sandbox.nextPort; }
    };
    sandbox.registerProcessor = (name, processorClass) => {
      context.processorClasses.set(name, { processorClass, sandbox });
    };
    vm.runInNewContext(source, sandbox);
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
      this.registeredProcessors = new Set();
      this.processorClasses = new Map(); // name -> { processorClass, sandbox }
      if (state.worklet !== "missing") {
        this.audioWorklet = {
          addModule: (url) => {
            state.workletModules.push(url);
            if (state.worklet === "fails") return Promise.reject(new window.DOMException("load", "AbortError"));
            state.mostModulesLoading = Math.max(state.mostModulesLoading, ++state.modulesLoading);
            // The processors the module registers, read from its text.
            return Promise.all(blobReads).then(() => {
              const source = blobTexts.get(url) || "";
              for (const match of source.matchAll(/registerProcessor\("([^"]+)"/g)) this.registeredProcessors.add(match[1]);
              runModule(this, source);
            }).finally(() => state.modulesLoading--);
          },
        };
      }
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

  // jsdom has no object URLs; the worklet module's text is kept under its URL.
  const blobTexts = new Map();
  const blobReads = [];
  window.URL.createObjectURL = (blob) => {
    const url = "blob:fake/" + (blobTexts.size + 1);
    blobTexts.set(url, "");
    blobReads.push(blob.text().then((text) => blobTexts.set(url, text)));
    return url;
  };
  window.URL.revokeObjectURL = () => {};

  function makeStream(deviceId) {
    const listeners = [];
    const track = {
      kind: "audio", deviceId, stopped: false, readyState: "live",
      stop() { this.stopped = true; this.readyState = "ended"; }, // no "ended" event, as in engines
      addEventListener(type, listener) { if (type === "ended") listeners.push(listener); },
      removeEventListener(type, listener) {
        const at = listeners.indexOf(listener);
        if (at >= 0) listeners.splice(at, 1);
      },
      end() {
        this.readyState = "ended";
        for (const listener of listeners.slice()) listener({ type: "ended", target: track });
      },
    };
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
  if (state.worklet !== "missing") window.AudioWorkletNode = FakeWorkletNode;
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
    get pendingFrames() { return state.frameCallbacks.length; },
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
    get workletModules() { return state.workletModules; },
    get mostModulesLoading() { return state.mostModulesLoading; },
    moduleText(url) { return blobTexts.get(url); },
    // Renders quanta of 128 samples for `seconds` on every live processor with an output
    // connected; the clock moves by each quantum.
    render(seconds, { runEnded: run = true } = {}) {
      const context = state.context;
      state.renderDue += seconds * context.sampleRate;
      for (; state.renderDue >= 128 - 1e-6; state.renderDue -= 128) {
        for (const node of state.processors) {
          if (node.kind !== "worklet" || !node.processor || !node.alive || node.outputs.size === 0) continue;
          const out = new Float32Array(128);
          node.alive = node.processor.process([], [[out]], {}) !== false;
          node.rendered.push(out);
        }
        state.context.currentTime += 128 / context.sampleRate;
        if (run) runEnded();
      }
    },
    // Resolves once the module texts handed to createObjectURL have been read.
    blobsRead() { return Promise.all(blobReads); },
    endTrack(stream) { stream.track.end(); },
    // Hands samples to the page's capture node when the microphone feeds it and the node is
    // connected to the output, as the engine would: a worklet node gets them in render
    // quanta of 128 (the last one may be shorter), a block processor as one block.
    capture(samples) {
      const context = state.context;
      const node = findProcessor();
      if (!node || !node.outputs.has(context.destination)) return false;
      if (!state.micSources.some((source) => source.outputs.has(node))) return false;
      return deliver(node, samples);
    },
    // Calls the node's handler even when unconnected: samples the engine had queued.
    deliverLateBlock(samples) {
      const node = findProcessor();
      if (node) deliver(node, samples);
    },
    frame() {
      const callbacks = state.frameCallbacks.splice(0);
      for (const callback of callbacks) callback(0);
    },
  };

  // The newest capture node: the one made for the current microphone.
  function findProcessor() { return state.processors.at(-1) || null; }

  function deliver(node, samples) {
    const all = Float32Array.from(samples);
    if (node.kind === "worklet") {
      if (!node.port.onmessage) return false;
      for (let at = 0; at < all.length; at += 128) node.port.onmessage({ data: all.slice(at, at + 128) });
      return true;
    }
    if (!node.onaudioprocess) return false;
    node.onaudioprocess({ inputBuffer: { getChannelData: () => all, length: all.length } });
    return true;
  }
}

module.exports = { installFakeAudio };
