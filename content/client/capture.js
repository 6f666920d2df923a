"use strict";
// Audio set-up at login, the microphone, the frame assembler and the outgoing voice frames,
// and the microphone level meter.
//
// Gives the other scripts: sampleRate, audioContext, masterGain, recordingActive, initAudio,
//   acquireMic, startRecording, stopRecording, resizeFrameAssembler, addWorkletModule.
// Takes from them: session.js showBanner, SESSION_VOICE_HEADER_BYTES, bufferSamplesCount, ssrc,
//   sendMessage; transmit.js localTxChannelId, stopChannelPTT, localTxPrivateId, stopPrivatePTT,
//   localTxRecording; settings.js applySpeakerSetting, settings; playout.js resetPlayout; replay.js
//   newRecordingFrame.

// Frames sent since the page loaded; only its low 16 bits go on the wire, and it runs on across
// connections, SSRCs and transmissions so that the server never sees a number repeat early.
let sequenceNumber = 0;
let sampleRate = 0;
let audioContext = null;
let masterGain = null;
let recordingActive = false;

let micStream = null;
let microphone_stream = null;
let micAnalyser = null;
// The capture node: the audio worklet that hands over every render quantum, or the block
// processor where the engine has no audio worklet. Its output is silence.
let audio_processor_node = null;

// Frames must leave as they fill: the block processor's 2048-sample blocks sent a transmission
// in bursts of 12 or 13 frames every 256 ms, more than a receiver's playout buffer holds. The
// worklet hands over each 128-sample render quantum (16 ms at 8000 Hz); the fallback uses the
// smallest block that every engine accepts.
const CAPTURE_FALLBACK_BLOCK_SAMPLES = 256;
const CAPTURE_PROCESSOR_NAME = "corvane-capture";
// Runs on the audio thread. Each quantum of input channel 0 is copied (the engine reuses its
// arrays) and its buffer transferred, so the page thread receives it without another copy.
// Without a connected input there is nothing to hand over; "stop" lets the node be collected.
const CAPTURE_WORKLET_SOURCE = `
class CorvaneCapture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.running = true;
    this.port.onmessage = () => { this.running = false; };
  }
  process(inputs) {
    const channels = inputs[0];
    if (channels !== undefined && channels.length > 0) {
      const quantum = channels[0].slice();
      this.port.postMessage(quantum, [quantum.buffer]);
    }
    return this.running;
  }
}
registerProcessor("${CAPTURE_PROCESSOR_NAME}", CorvaneCapture);
`;
const MIC_ANALYSER_SIZE = 512;
const MIC_UNAVAILABLE_TEXT = "Could not access a microphone. Check permissions and Settings.";
const VOICE_VERSION_BYTE = 0x80; // RTP version 2, no padding, extension or contributors
const VOICE_PAYLOAD_KIND = 106;

// Microphone requests are numbered; a stream that arrives after the stream of a newer request
// has been put in place is released unused, so the latest choice wins whatever the order.
let micRequestSerial = 0;
let micAppliedSerial = 0;
// The worklet module, loaded once into the one audio context: resolves true when the capture
// processor is registered, false when the engine has no audio worklet or the module failed.
let captureWorkletLoading = null;
// The page's worklet modules (capture here, playout in playout.js) are added to the audio
// context one after the other: in WebKitGTK 2.50 a console page that added both at once now and
// then never got an answer for one of them, and then never took its microphone or signed in.
let workletModuleChain = Promise.resolve();

// ---- Audio set-up -----------------------------------------------------------------------

function initAudio() {
  sampleRate = Number.parseInt(sessionStorage.getItem("AudioSampleRate"), 10) || 0;
  if (audioContext === null) {
    try {
      audioContext = new AudioContext({ sampleRate });
    } catch (error) {
      // A rate the engine refuses: no voice at all, said where the dispatcher looks.
      showBanner(MIC_UNAVAILABLE_TEXT);
      return;
    }
    masterGain = audioContext.createGain();
    masterGain.gain.value = 1;
    masterGain.connect(audioContext.destination);
    applySpeakerSetting();
  }
  resetPlayout(audioContext, sampleRate);
  acquireMic();
}

// ---- Microphone -------------------------------------------------------------------------

async function acquireMic() {
  if (audioContext === null) return;
  const serial = ++micRequestSerial;
  const chosen = settings.micId;
  let stream;
  try {
    stream = await requestMicStream(chosen ? { deviceId: { exact: chosen } } : true);
  } catch (firstError) {
    // The chosen device is gone or refused: any input is better than none, without a word.
    try {
      stream = await requestMicStream(true);
    } catch (secondError) {
      if (serial > micAppliedSerial) showBanner(MIC_UNAVAILABLE_TEXT);
      return;
    }
  }
  const worklet = await loadCaptureWorklet();
  if (serial < micAppliedSerial) {
    stopMicStream(stream); // a later request (another choice in the settings) has taken over
    return;
  }

  let nodes;
  try {
    nodes = makeMicNodes(stream, worklet);
  } catch (error) {
    stopMicStream(stream);
    showBanner(MIC_UNAVAILABLE_TEXT); // the previous microphone stays as it was
    return;
  }
  teardownMic();
  micAppliedSerial = serial;
  micStream = stream;
  microphone_stream = nodes.source;
  micAnalyser = nodes.analyser;
  audio_processor_node = nodes.processor;
  watchMicTracks(stream);
  startMeterLoop();
}

function requestMicStream(audio) {
  return navigator.mediaDevices.getUserMedia({ audio });
}

function makeMicNodes(stream, worklet) {
  const source = audioContext.createMediaStreamSource(stream);
  const analyser = audioContext.createAnalyser();
  analyser.fftSize = MIC_ANALYSER_SIZE;
  source.connect(analyser);
  // Unconnected until a transmission starts; the engine runs it only while it is connected.
  const processor = (worklet && makeCaptureWorkletNode()) || makeCaptureBlockProcessor();
  return { source, analyser, processor };
}

function loadCaptureWorklet() {
  if (captureWorkletLoading === null) {
    captureWorkletLoading = (async () => {
      if (!audioContext.audioWorklet || typeof AudioWorkletNode !== "function") return false;
      return addWorkletModule(audioContext, CAPTURE_WORKLET_SOURCE);
    })();
  }
  return captureWorkletLoading;
}

// Adds a module made from text in the page (the served content stays as it is) once the modules
// asked for before it are in; resolves whether it was added.
function addWorkletModule(context, source) {
  const added = workletModuleChain.then(async () => {
    const url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
    try {
      await context.audioWorklet.addModule(url);
      return true;
    } catch (error) {
      return false;
    } finally {
      URL.revokeObjectURL(url);
    }
  });
  workletModuleChain = added;
  return added;
}

// Null when the engine refuses the node after all; the block processor then stands in.
function makeCaptureWorkletNode() {
  let node;
  try {
    // One input channel, down-mixed like the block processor's.
    node = new AudioWorkletNode(audioContext, CAPTURE_PROCESSOR_NAME, {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1],
      channelCount: 1, channelCountMode: "explicit", channelInterpretation: "speakers",
    });
  } catch (error) {
    return null;
  }
  node.port.onmessage = assembleCaptureQuantum;
  return node;
}

function makeCaptureBlockProcessor() {
  const processor = audioContext.createScriptProcessor(CAPTURE_FALLBACK_BLOCK_SAMPLES, 1, 1);
  processor.onaudioprocess = assembleCaptureBlock;
  return processor;
}

function assembleCaptureQuantum(event) {
  assembleFrames(event.data);
}

function assembleCaptureBlock(event) {
  assembleFrames(event.inputBuffer.getChannelData(0));
}

function releaseCaptureNode(node) {
  if (node.port) {
    node.port.onmessage = null;
    node.port.postMessage("stop");
  } else {
    node.onaudioprocess = null;
  }
}

// A microphone that goes away (unplugged, disabled) ends its track. A transmission under way
// must not go on sending silence with no word to the dispatcher: it ends as a release would,
// and the console takes whatever input there is, or says that there is none.
function watchMicTracks(stream) {
  for (const track of stream.getTracks()) {
    track.addEventListener("ended", () => micTrackEnded(stream));
  }
}

// The engine's audio service came back after it ended: the output may wait to be resumed, and
// the microphone's stream, even if it did not end, delivers nothing any more.
function retakeMicrophone() {
  if (audioContext === null) return; // not signed in yet: the login takes it
  if (audioContext.state === "suspended") audioContext.resume().catch(() => {});
  acquireMic();
}

function micTrackEnded(stream) {
  if (stream !== micStream) return; // already replaced or released
  teardownMic();
  acquireMic();
}

function stopMicStream(stream) {
  for (const track of stream.getTracks()) track.stop();
}

function teardownMic() {
  // End a transmission first, while its nodes are still known, so that it disconnects them.
  if (localTxChannelId !== null) stopChannelPTT();
  else if (localTxPrivateId !== null) stopPrivatePTT();
  if (recordingActive) stopRecording();

  if (micStream !== null) stopMicStream(micStream);
  if (microphone_stream !== null) disconnectAudioNode(microphone_stream);
  if (audio_processor_node !== null) releaseCaptureNode(audio_processor_node);
  micStream = null;
  microphone_stream = null;
  audio_processor_node = null;
}

function disconnectAudioNode(node, destination) {
  try {
    if (destination === undefined) node.disconnect();
    else node.disconnect(destination);
  } catch (error) {
    // Nodes that are no longer connected: nothing left to undo.
  }
}

// ---- Connecting around a transmission ---------------------------------------------------

function startRecording() {
  if (audioContext === null || microphone_stream === null) return;
  audioContext.resume().catch(() => {});
  microphone_stream.connect(audio_processor_node);
  // The processor writes nothing: this connection only makes the engine run it.
  audio_processor_node.connect(audioContext.destination);
  recordingActive = true;
}

function stopRecording() {
  if (!recordingActive) return;
  recordingActive = false;
  if (microphone_stream !== null && audio_processor_node !== null) {
    disconnectAudioNode(microphone_stream, audio_processor_node);
  }
  if (audio_processor_node !== null && audioContext !== null) {
    disconnectAudioNode(audio_processor_node, audioContext.destination);
  }
}

// ---- Frames -----------------------------------------------------------------------------

// The frame being filled and the packet it is sent in; sized by each usable configuration.
let udpPacketBuffer = null;
let currentFrame = null;
let currentBufferIndex = 0;

function resizeFrameAssembler(samples) {
  udpPacketBuffer = new Uint8Array(SESSION_VOICE_HEADER_BYTES + samples);
  currentFrame = new Int16Array(samples);
  currentBufferIndex = 0;
}

// Cuts the captured samples (a render quantum, or a fallback block) into frames of
// `bufferSamplesCount` and sends each frame as soon as it is full. The write position carries
// over between calls and transmissions; only a new configuration resets it.
function assembleFrames(block) {
  // The engine may still deliver samples it queued before the disconnect.
  if (!recordingActive) return;
  const frame = currentFrame;
  const frameSamples = bufferSamplesCount;
  if (frame === null || frame.length !== frameSamples || frameSamples < 1) return;
  let position = currentBufferIndex;
  for (let i = 0; i < block.length; i++) {
    frame[position++] = captureSampleToPcm16(block[i]);
    if (position === frameSamples) {
      position = 0;
      currentBufferIndex = 0;
      process_microphone_frame();
    }
  }
  currentBufferIndex = position;
}

// x * 32767 truncated toward zero, saturated to the 16-bit range: a clipped peak must stay a
// peak of the same sign (wrapping turns 1.5 into -16386, a loud crack). Not-a-number gives 0.
function captureSampleToPcm16(x) {
  const scaled = x * 32767;
  if (scaled >= 32767) return 32767;
  if (scaled <= -32768) return -32768;
  return scaled | 0;
}

function process_microphone_frame() {
  const packet = udpPacketBuffer;
  const frame = currentFrame;
  packet[0] = VOICE_VERSION_BYTE;
  packet[1] = VOICE_PAYLOAD_KIND;
  sequenceNumber++;
  packet[2] = (sequenceNumber >>> 8) & 0xff;
  packet[3] = sequenceNumber & 0xff;
  packet[8] = (ssrc >>> 24) & 0xff;
  packet[9] = (ssrc >>> 16) & 0xff;
  packet[10] = (ssrc >>> 8) & 0xff;
  packet[11] = ssrc & 0xff;
  packet.set(alawmulaw.alaw.encode(frame), 12);
  sendMessage({ MessageID: "VOICE_PACKET", Data: voiceBytesToBase64(packet) });

  if (localTxRecording) {
    // The replay keeps the samples as captured, before A-law coding.
    const copy = newRecordingFrame(localTxRecording, frame.length);
    for (let i = 0; i < frame.length; i++) copy[i] = frame[i] / 32767;
    localTxRecording.chunks.push(copy);
  }
}

function voiceBytesToBase64(bytes) {
  if (typeof bytes.toBase64 === "function") return bytes.toBase64();
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x2000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x2000));
  }
  return btoa(text);
}

// ---- Level meter ------------------------------------------------------------------------

// The meter asks for display frames only while it has something to show: a microphone and a
// page on the screen. A frame that finds the level unchanged leaves the bar alone, so a quiet
// microphone costs the engine no style, layout or paint work.
let meterFrameRequest = 0; // the pending display-frame request; 0 while the meter rests
let meterShownPercent = -1;
let meterWatchesVisibility = false;
const meterLevels = new Uint8Array(MIC_ANALYSER_SIZE);

function startMeterLoop() {
  if (!meterWatchesVisibility) {
    meterWatchesVisibility = true;
    document.addEventListener("visibilitychange", startMeterLoop);
  }
  if (meterFrameRequest === 0 && meterHasWork()) meterFrameRequest = requestAnimationFrame(drawMicLevel);
}

function meterHasWork() {
  return micAnalyser !== null && micStream !== null && !document.hidden;
}

function drawMicLevel() {
  meterFrameRequest = 0;
  if (!meterHasWork()) return; // rests until the next microphone or the page is shown again
  micAnalyser.getByteTimeDomainData(meterLevels);
  let peak = 0;
  for (let i = 0; i < meterLevels.length; i++) {
    const distance = meterLevels[i] > 128 ? meterLevels[i] - 128 : 128 - meterLevels[i];
    if (distance > peak) peak = distance;
  }
  const percent = micMeterPercent(peak);
  if (percent !== meterShownPercent) {
    meterShownPercent = percent;
    const fill = document.getElementById("MicMeterFill");
    fill.style.width = percent + "%";
    fill.parentNode.setAttribute("aria-valuenow", String(percent));
  }
  meterFrameRequest = requestAnimationFrame(drawMicLevel);
}

// Peak distance from silence (0..128) to the bar's width: 130 % of the peak, at most 100.
// Integer arithmetic so that a half (32 of 128 gives 32.5) rounds up exactly.
function micMeterPercent(peakDistance) {
  return Math.min(100, Math.floor((peakDistance * 130 * 2 + 128) / 256));
}
