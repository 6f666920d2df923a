"use strict";
// The instrumentation both console pages of the mouth-to-ear benchmark run before their own
// scripts (as an init script: the function's source applied to its settings).
//
// Sender: the microphone is the test signal. getUserMedia answers with a stream fed by a
// generator worklet in the page's own audio context, so the signal runs on the sender's audio
// clock; the capture's input is recorded, and a marker counts as sent where it shows there.
// Receiver: whatever is connected to the context's destination also feeds a recorder worklet,
// so the recording is the page's real output where it leaves the audio graph.
// Both: pairs of audio clock and page clock taken every 50 ms (the audio clock drifts from the
// wall clock under load), so that both ends can be put on one clock afterwards.
//
// In speech mode the sender's microphone loops the speech instead (`restartSpeech` starts it
// again at its first sample). With timing on, the console's own worklet modules get the timing
// prelude in front, and the page logs its voice sends and its posts to the playout worklet.
//
// settings: { role: "sender" | "receiver", worklets: module source text, players: bool,
//   speech: null | { samples: [16-bit values], rate }, timingPrelude: null | module text }
function earInstrument(settings) {
  const wallNow = () => performance.timeOrigin + performance.now();
  const ear = {
    role: settings.role,
    sent: [], // [marker index, context frame]
    clockPairs: [], // [getOutputTimestamp contextTime, its performanceTime as wall, currentTime, wall]
    chunks: [], // recorder chunks { firstFrame, samples }
    counters: [], // [wall, queueDelayMs, targetDelayMs]
    arrivals: [], // wall time of every voice frame handed to the receive path
    stalls: [], // [start, end] wall times of the page-thread stalls
    recorderClock: null,
    speechFrames: {}, // the speech source's { origin, restart } context frames
    timing: { sends: [], posts: [], arrivals: [] }, // Date.now() based, as the audio thread's
  };
  window.ear = ear;

  const connect = AudioNode.prototype.connect;
  const modules = new WeakMap(); // audio context -> its module loading
  let moduleUrl = null;
  function loadModule(context) {
    if (!modules.has(context)) {
      // In line behind the console's own modules where the page adds them one at a time (two
      // modules added at once to one context are not always answered in WebKitGTK).
      if (typeof window.addWorkletModule === "function") {
        modules.set(context, window.addWorkletModule(context, settings.worklets).then((added) => {
          if (!added) throw new Error("the benchmark's worklet module was not added");
        }));
        return modules.get(context);
      }
      if (moduleUrl === null) moduleUrl = URL.createObjectURL(new Blob([settings.worklets], { type: "text/javascript" }));
      modules.set(context, context.audioWorklet.addModule(moduleUrl));
    }
    return modules.get(context);
  }

  let clockContext = null;
  function watchClock(context) {
    if (clockContext !== null) return;
    clockContext = context;
    setInterval(() => {
      const t = typeof context.getOutputTimestamp === "function" ? context.getOutputTimestamp() : {};
      ear.clockPairs.push([t.contextTime || 0, t.performanceTime ? performance.timeOrigin + t.performanceTime : 0,
        context.currentTime, wallNow()]);
    }, 50);
  }

  MediaDevices.prototype.getUserMedia = async function () {
    const context = audioContext;
    watchClock(context);
    // The receiver never talks, and has no microphone: its level meter would redraw at the
    // display's rate, and that work, not the receive path's, would fill its page thread.
    if (settings.role !== "sender") throw new DOMException("no microphone on the listening console", "NotFoundError");
    await loadModule(context);
    let node;
    if (settings.speech) {
      node = new AudioWorkletNode(context, "ear-speech-source", { numberOfInputs: 0, outputChannelCount: [1],
        processorOptions: { speech: settings.speech.samples, speechRate: settings.speech.rate } });
      node.port.onmessage = (event) => {
        if (event.data.origin !== undefined) ear.speechFrames.origin = event.data.origin;
        if (event.data.restartFrame !== undefined) ear.speechFrames.restart = event.data.restartFrame;
      };
      ear.restartSpeech = () => (node.port.postMessage("restart"), true);
    } else {
      node = new AudioWorkletNode(context, "marker-source", { numberOfInputs: 0, outputChannelCount: [1] });
      node.port.onmessage = (event) => {
        if (Array.isArray(event.data)) for (const m of event.data) ear.sent.push([m.index, m.frame]);
      };
    }
    const destination = context.createMediaStreamDestination();
    destination.channelCount = 1;
    connect.call(node, destination);
    return destination.stream;
  };

  let recorder = null;
  function tap(node) {
    const context = node.context;
    watchClock(context);
    loadModule(context).then(() => {
      if (recorder === null) {
        recorder = new AudioWorkletNode(context, "ear-recorder", { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
        recorder.port.onmessage = (event) => {
          if (event.data.timing) timingAnswer(event.data.timing);
          else if (event.data.done) ear.recorderClock = event.data.clock;
          else ear.chunks.push(event.data);
        };
        connect.call(recorder, context.destination);
      }
      connect.call(node, recorder);
    });
  }
  if (settings.role === "sender") {
    // What the capture takes in is recorded too: a marker is sent when it reaches the capture,
    // whatever the path from the generator (a media stream inside the engine) added before.
    const createSource = AudioContext.prototype.createMediaStreamSource;
    AudioContext.prototype.createMediaStreamSource = function () {
      const node = createSource.apply(this, arguments);
      tap(node);
      return node;
    };
  } else {
    AudioNode.prototype.connect = function (target) {
      const result = connect.apply(this, arguments);
      if (target instanceof AudioDestinationNode) tap(this);
      return result;
    };
  }

  document.addEventListener("DOMContentLoaded", () => {
    // Today's players instead of the worklet: decided at login, which comes later.
    if (settings.players) window.playoutWorkletWanted = () => false;
    const receive = window.process_voice_packet;
    window.process_voice_packet = function () {
      ear.arrivals.push(wallNow());
      if (settings.timingPrelude) ear.timing.arrivals.push(Date.now());
      return receive.apply(this, arguments);
    };
    if (settings.timingPrelude && typeof window.addWorkletModule === "function") {
      const add = window.addWorkletModule;
      window.addWorkletModule = (context, source) => add(context, settings.timingPrelude + source);
    }
  });

  let timingAnswer = () => {};
  if (settings.timingPrelude) {
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      ear.timing.sends.push([Date.now(), typeof data === "string" ? data.length : data.byteLength || 0]);
      return send.apply(this, arguments);
    };
    const post = MessagePort.prototype.postMessage;
    MessagePort.prototype.postMessage = function (message) {
      if (message && message.kind === "frames" && message.sequences) {
        ear.timing.posts.push([Date.now(), message.sequences[0], message.sequences.length]);
      }
      return post.apply(this, arguments);
    };
  }
  // A message port's own delivery, page thread to itself (ms, performance.now()): set beside the
  // delivery to the audio thread, it tells the ports' machinery from the audio thread's schedule.
  ear.portPing = (count, everyMs) => new Promise((resolve) => {
    const channel = new MessageChannel();
    const delays = [];
    channel.port2.onmessage = (event) => {
      delays.push(performance.now() - event.data);
      if (delays.length === count) { channel.port1.close(); resolve(delays); }
    };
    let sent = 0;
    const timer = setInterval(() => {
      channel.port1.postMessage(performance.now());
      if (++sent === count) clearInterval(timer);
    }, everyMs);
  });
  // The audio thread's timing logs (the recorder shares its global scope with the playout).
  ear.readTiming = () => new Promise((resolve) => {
    if (recorder === null) { resolve(null); return; }
    const timer = setTimeout(() => resolve(null), 5000);
    timingAnswer = (logs) => { clearTimeout(timer); resolve(logs); };
    recorder.port.postMessage("timing");
  });

  ear.wall = wallNow;
  ear.record = (on) => recorder !== null && (recorder.port.postMessage(on ? "start" : "stop"), true);
  ear.recording = () => recorder !== null;
  // One call's counters when there is one call, else the total.
  const oneCall = (c) => {
    const ids = Object.keys(c.calls || {});
    return ids.length === 1 ? c.calls[ids[0]] : c.total;
  };
  ear.readCounters = async () => (typeof window.readPlayoutCounters === "function" ? window.readPlayoutCounters() : null);
  ear.sampleCounters = (everyMs) => {
    if (typeof window.readPlayoutCounters !== "function") return false;
    setInterval(() => {
      window.readPlayoutCounters().then((c) => {
        const one = oneCall(c);
        ear.counters.push([wallNow(), one.queueDelayMs, one.targetDelayMs]);
      });
    }, everyMs);
    return true;
  };
  // A long task on the page's thread, as garbage collection or a large redraw makes.
  const stall = (ms) => {
    const start = performance.now();
    while (performance.now() - start < ms) { /* busy */ }
    ear.stalls.push([performance.timeOrigin + start, wallNow()]);
  };
  ear.busy = (ms) => { stall(ms); ear.stalls.pop(); return true; };
  ear.startStalls = (ms, everyMs, firstMs) => {
    setTimeout(() => {
      stall(ms);
      setInterval(() => stall(ms), everyMs);
    }, firstMs);
    return true;
  };
  ear.latency = () => ({ base: clockContext && clockContext.baseLatency, output: clockContext && clockContext.outputLatency,
    state: clockContext && clockContext.state, sampleRate: clockContext && clockContext.sampleRate });
  // The recording in parts of at most `maxSamples` (whole contiguous chunks), as base64 of its
  // float bytes.
  ear.recordingPart = (maxSamples) => {
    const parts = [];
    let length = 0;
    const next = () => ear.chunks[0];
    while (ear.chunks.length && (length === 0 || (length + next().samples.length <= maxSamples
        && next().firstFrame === parts[0].firstFrame + length))) {
      const chunk = ear.chunks.shift();
      parts.push(chunk);
      length += chunk.samples.length;
    }
    if (!parts.length) return null;
    const all = new Float32Array(length);
    let at = 0;
    for (const p of parts) { all.set(p.samples, at); at += p.samples.length; }
    const bytes = new Uint8Array(all.buffer);
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x2000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x2000));
    return { firstFrame: parts[0].firstFrame, data: btoa(text), more: ear.chunks.length > 0 };
  };
}

module.exports = { earInstrument };
