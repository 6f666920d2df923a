// Voice path benchmark, run inside the console page itself (the built client.html with this
// script appended and a stand-in socket put in front): the codec, the whole receive path per
// frame and the whole send path per frame, each next to a baseline measured in the same page.
// Results go to the bench server as JSON (POST /result) and the title becomes "bench-done".
(function runVoiceBench() {
  "use strict";
  const FRAME = 160;
  const FRAMES = 1024; // distinct frames, cycled: one repeated frame would flatter every codec
  const CALLS = 50;

  // The signal of g711_table.c: two drifting tones under a syllable envelope, plus LCG noise.
  function makeFrames() {
    const frames = [];
    let seed = 12345;
    for (let f = 0; f < FRAMES; f++) {
      const frame = new Int16Array(FRAME);
      for (let i = 0; i < FRAME; i++) {
        const t = (f * FRAME + i) / 8000;
        const envelope = 0.2 + 0.8 * (0.5 + 0.5 * Math.sin(2 * 3.14159265 * 3 * t));
        seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
        const noise = ((seed >>> 16) & 0x7fff) / 32768 - 0.5;
        const x = envelope * (0.5 * Math.sin(2 * 3.14159265 * (180 + 40 * Math.sin(t)) * t) +
          0.25 * Math.sin(2 * 3.14159265 * 1100 * t)) + 0.05 * noise;
        frame[i] = Math.trunc(x * 30000);
      }
      frames.push(frame);
    }
    return frames;
  }

  // Best of a few rounds of `iterations` calls, in microseconds per call, both as wall-clock
  // time and as CPU time of the page's main thread (read by the bench server from the kernel's
  // scheduler statistics around each round, so that a busy machine does not inflate it).
  // `body(k)` returns a number that is folded into a sink so that no engine can drop the work.
  let sink = 0;
  async function cpuMark(edge) {
    const response = await fetch("/cpu?mark=" + edge, { cache: "no-store" });
    return response.json();
  }
  async function measure(iterations, body, rounds = 3) {
    for (let k = 0; k < Math.min(iterations, 2000); k++) sink ^= body(k); // warm-up
    let wallUs = Infinity;
    let cpuUs = Infinity;
    for (let round = 0; round < rounds; round++) {
      await cpuMark("start");
      const start = performance.now();
      for (let k = 0; k < iterations; k++) sink ^= body(k);
      const wall = performance.now() - start;
      const { cpuMs } = await cpuMark("end");
      wallUs = Math.min(wallUs, wall * 1000 / iterations);
      if (cpuMs !== null) cpuUs = Math.min(cpuUs, cpuMs * 1000 / iterations);
    }
    return { wallUs, cpuUs: Number.isFinite(cpuUs) ? cpuUs : null };
  }

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }

  async function codecBench(frames) {
    const { alaw } = alawmulaw;
    const codes = frames.map((f) => alaw.encode(f));
    const n = 300000;
    return {
      encode: await measure(n, (k) => alaw.encode(frames[k & (FRAMES - 1)])[k % FRAME]),
      decode: await measure(n, (k) => alaw.decode(codes[k & (FRAMES - 1)])[k % FRAME]),
      encodeDecode: await measure(n, (k) => alaw.encode(frames[k & (FRAMES - 1)])[k % FRAME] +
        alaw.decode(codes[k & (FRAMES - 1)])[k % FRAME]),
    };
  }

  // 50 calls talking at once, paced as the server sends them (one frame per call every 20 ms),
  // every frame through the socket's message handler: JSON batch, base64, decode, float frame,
  // call lookup, recording, playout; the players' end handlers run between the bursts as they
  // would. Each frame is its own message, as the server sends them, so that the worklet path
  // posts each frame on its own (its batching across one message's frames does not help here).
  // `players` measures the players instead of the playout worklet; `idle` runs the same paced
  // loop with the same calls talking but delivers no frame: what the page's thread spends
  // anyway over that time (the meter, the boxes' timers), to be set against the others.
  async function receiveBench(frames, socket, seconds, players, idle = false) {
    await audioContext.resume();
    const wanted = playoutWorkletWanted;
    if (players) playoutWorkletWanted = () => false;
    resetPlayout(audioContext, sampleRate);
    playoutWorkletWanted = wanted;
    while (playoutMode === "loading") await new Promise((resolve) => setTimeout(resolve, 10));
    for (let c = 0; c < CALLS; c++) {
      ProcessPTTControl({ MessageID: "PTT_CONTROL", Control: 10, CallID: "call-" + c, SourceID: "r" + c, TargetID: "g" + c });
      ProcessPTTControl({ MessageID: "PTT_CONTROL", Control: 5, CallID: "call-" + c, SourceID: "r" + c, SourceName: "R" + c, TargetID: "g" + c });
    }
    // Each call numbers its own frames, as a sender does (the worklet places frames by these):
    // the 12 header bytes are whole base64 groups, so a message is the call's header text for
    // its sequence number followed by one of the payload texts.
    const payloads = [];
    for (let f = 0; f < FRAMES; f++) payloads.push(toBase64(alawmulaw.alaw.encode(frames[f])));
    const headers = [];
    const headerText = (sequence) => {
      if (headers[sequence] === undefined) {
        const bytes = new Uint8Array(12);
        bytes[0] = 0x80; bytes[1] = 106; bytes[2] = sequence >> 8; bytes[3] = sequence & 0xff;
        headers[sequence] = toBase64(bytes);
      }
      return headers[sequence];
    };
    const messageText = (f) => '[{"MessageID":"VOICE_PACKET","CallID":"call-' + (f % CALLS) + '","Data":"' +
      headerText(Math.floor(f / CALLS) & 0xffff) + payloads[f & (FRAMES - 1)] + '"}]';
    const texts = [];
    for (let f = 0; f < FRAMES; f++) texts.push(messageText(f));
    for (let f = 0; f < 2 * FRAMES * CALLS && f < 400 * CALLS; f++) headerText(Math.floor(f / CALLS)); // made before timing
    await cpuMark("start");
    let next = 0;
    let busyMs = 0;
    let delivered = 0;
    let dueAt = performance.now();
    const endAt = dueAt + seconds * 1000;
    while (performance.now() < endAt) {
      const start = performance.now();
      for (let c = 0; c < CALLS; c++) {
        if (idle) next++;
        else socket.onmessage({ data: messageText(next++) });
        await null; // the end of the message's task: its microtasks run (the worklet post)
      }
      busyMs += performance.now() - start;
      delivered += CALLS;
      dueAt += 20;
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, dueAt - performance.now())));
    }
    const { cpuMs } = await cpuMark("end");
    const mode = playoutMode;
    const counters = await readPlayoutCounters();
    const buffers = [...playoutByCall.values()];
    const queues = mode === "worklet" ? Object.keys(counters.calls).length : buffers.length;
    const discarded = queues === CALLS ? "" : "calls without a queue";
    const waiting = mode === "worklet"
      ? Object.values(counters.calls).reduce((sum, c) => sum + c.queueDelayMs / 20, 0) / Math.max(1, queues)
      : buffers.reduce((sum, b) => sum + b.chunks.length, 0) / Math.max(1, buffers.length);
    // What any receive path pays: parsing the batch and decoding its base64.
    const baseline = await measure(50000, (k) => {
      const batch = JSON.parse(texts[k & (FRAMES - 1)]);
      const binary = atob(batch[0].Data);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
      return bytes[20];
    });
    // Where the time goes: the same frames with every channel muted (parse, base64, decode,
    // float frame, lookup, recording: everything but playing), and making one chunk's buffer
    // and player alone.
    socket.onmessage({ data: JSON.stringify([{ MessageID: "DATAEX", DataType: 12, Operation: 0,
      DataObjects: Array.from({ length: CALLS }, (_, c) => ({ ID: "g" + c, Name: "Bench " + c })) }]) });
    for (let c = 0; c < CALLS; c++) if (!channels["g" + c].muted) toggleMute("g" + c);
    const withoutPlaying = await measure(20000, (k) => {
      socket.onmessage({ data: texts[k & (FRAMES - 1)] });
      if ((k & 1023) === 0) for (const recording of activeRecordings.values()) recording.chunks.length = 0;
      return 0;
    });
    for (let c = 0; c < CALLS; c++) toggleMute("g" + c);
    const floatFrame = new Float32Array(FRAME).fill(0.1);
    const chunkOnly = await measure(20000, () => {
      const audioBuffer = audioContext.createBuffer(1, FRAME, sampleRate);
      audioBuffer.copyToChannel(floatFrame, 0);
      const player = audioContext.createBufferSource();
      player.buffer = audioBuffer;
      player.connect(masterGain);
      player.onended = () => {};
      return 0;
    });
    // The worklet path's own part: one frame posted to the playout node on its own.
    const postOnly = mode !== "worklet" ? null : await measure(20000, (k) => {
      const samples = new Float32Array(FRAME);
      playoutNode.port.postMessage({ kind: "frames", keys: ["bench-post"], sequences: [k & 0xffff], samples }, [samples.buffer]);
      return 0;
    });
    for (let c = 0; c < CALLS; c++) {
      ProcessPTTControl({ MessageID: "PTT_CONTROL", Control: 7, CallID: "call-" + c });
    }
    return {
      postOnly,
      withoutPlaying,
      chunkOnly,
      // In the message handler only, and the main thread's whole CPU time over the run (end
      // handlers, timers and garbage collection included), per frame.
      handlerWallUs: busyMs * 1000 / delivered,
      mainThreadCpuUs: cpuMs === null ? null : cpuMs * 1000 / delivered,
      framesDelivered: delivered,
      seconds,
      mode,
      chunksWaitingPerCall: waiting,
      counters: counters.total,
      contextState: audioContext.state,
      note: discarded,
      baseline,
    };
  }

  // The capture worklet's quanta of 128 samples, each as the page receives it (a message event
  // carrying the quantum), while "transmitting": the handler, cut, saturate, encode, header,
  // base64, JSON, send on a real WebSocket, float copy into the own recording.
  async function sendBench(sinkSocket) {
    const QUANTUM = 128;
    const quanta = [];
    const frames = makeFrames();
    for (let q = 0; q < 1024; q++) {
      const quantum = new Float32Array(QUANTUM);
      for (let i = 0; i < QUANTUM; i++) quantum[i] = frames[(q * 13) & (FRAMES - 1)][i] / 32767;
      quanta.push(quantum);
    }
    const events = quanta.map((quantum) => new MessageEvent("message", { data: quantum }));
    ws = sinkSocket;
    recordingActive = true;
    localTxRecording = { channelName: "Bench", talker: "bench (you)", startedAt: Date.now(), chunks: [] };
    let framesSent = 0;
    const block = await measure(48000, (k) => {
      const before = sequenceNumber;
      assembleCaptureQuantum(events[k & 1023]);
      framesSent += sequenceNumber - before;
      if (localTxRecording.chunks.length > 5000) localTxRecording.chunks.length = 0;
      return 0;
    });
    const perFrame = (us) => (us === null ? null : us * QUANTUM / FRAME); // a frame takes 1.25 quanta
    recordingActive = false;
    localTxRecording = null;
    // What any send path pays: JSON for one message of the same size, and the socket's send.
    const data = toBase64(new Uint8Array(12 + FRAME).fill(0xd5));
    const baseline = await measure(40000, () => { sinkSocket.send(JSON.stringify([{ MessageID: "VOICE_PACKET", Data: data }])); return 0; });
    let live;
    try {
      live = await liveSendBench();
    } catch (error) {
      live = { error: String(error) };
    }
    return { perFrame: { wallUs: perFrame(block.wallUs), cpuUs: perFrame(block.cpuUs) }, baseline, framesSent, live };
  }

  // The same path as the engine drives it: an oscillator through the capture worklet in an
  // offline context, which renders faster than real time, so every quantum's delivery to the
  // page thread (message and event) is counted along with the handler. Main-thread CPU from the
  // start of rendering until the last frame has been sent, less that of the same rendering with
  // the oscillator unconnected (no quanta: what the offline rendering itself costs the page
  // thread), per frame.
  async function liveSendBench() {
    const seconds = 30;
    const url = URL.createObjectURL(new Blob([CAPTURE_WORKLET_SOURCE], { type: "text/javascript" }));
    const render = async (connected) => {
      const offline = new OfflineAudioContext({ numberOfChannels: 1, length: 8000 * seconds, sampleRate: 8000 });
      await offline.audioWorklet.addModule(url);
      const node = new AudioWorkletNode(offline, CAPTURE_PROCESSOR_NAME, { outputChannelCount: [1] });
      node.port.onmessage = assembleCaptureQuantum;
      const oscillator = offline.createOscillator();
      oscillator.frequency.value = 440;
      if (connected) oscillator.connect(node);
      node.connect(offline.destination);
      oscillator.start();
      const expected = connected ? Math.floor(8000 * seconds / FRAME) - 1 : 0;
      localTxRecording = { channelName: "Bench", talker: "bench (you)", startedAt: Date.now(), chunks: [] };
      recordingActive = true;
      const before = sequenceNumber;
      await cpuMark("start");
      const start = performance.now();
      await offline.startRendering();
      const deadline = performance.now() + 20000;
      while (sequenceNumber - before < expected && performance.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 5));
      }
      const wallMs = performance.now() - start;
      const { cpuMs } = await cpuMark("end");
      recordingActive = false;
      localTxRecording = null;
      return { cpuMs, wallMs, frames: sequenceNumber - before };
    };
    const idle = await render(false);
    const capturing = await render(true);
    const frames = capturing.frames;
    return { frames, seconds, idleCpuMs: idle.cpuMs, capturingCpuMs: capturing.cpuMs,
      cpuUs: idle.cpuMs === null || capturing.cpuMs === null || frames === 0 ? null
        : (capturing.cpuMs - idle.cpuMs) * 1000 / frames,
      wallUs: frames === 0 ? null : (capturing.wallMs - idle.wallMs) * 1000 / frames };
  }

  function report(results) {
    return fetch("/result", { method: "POST", body: JSON.stringify(results) })
      .finally(() => { document.title = "bench-done"; });
  }

  async function main() {
    const results = { userAgent: navigator.userAgent, isolated: self.crossOriginIsolated === true };
    try {
      const frames = makeFrames();
      results.codec = await codecBench(frames);
      results.receive = await receiveBench(frames, window.__benchSocket, 6, false);
      results.receivePlayers = await receiveBench(frames, window.__benchSocket, 6, true);
      results.receiveIdle = await receiveBench(frames, window.__benchSocket, 6, false, true);
      const sinkSocket = new window.__RealWebSocket("ws://" + location.host + "/sink");
      await new Promise((resolve, reject) => { sinkSocket.onopen = resolve; sinkSocket.onerror = reject; });
      results.send = await sendBench(sinkSocket);
      results.sink = sink;
    } catch (error) {
      results.error = String(error && error.stack || error);
    }
    await report(results);
  }

  // Runs once the console has signed in against the stand-in socket.
  function whenSignedIn() {
    if (audioContext !== null && typeof calls === "object") main();
    else setTimeout(whenSignedIn, 50);
  }
  whenSignedIn();
})();
