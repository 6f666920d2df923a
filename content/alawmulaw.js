// G.711 A-law and mu-law codec for 16-bit linear samples, served as "/alawmulaw" and loaded
// before the console page's scripts. Exposes the global `alawmulaw` with the read-only halves
// `alaw` and `mulaw`, each with encodeSample, decodeSample, encode and decode.
//
// Decoding gives the G.711 reconstruction values on the 16-bit scale (A-law 13-bit values x 8,
// mu-law 14-bit values x 4). Encoding follows the G.711 segment rules; for negative inputs the
// magnitude is -x where the ITU-T G.191 routines use -x - 1, so exactly 127 negative inputs per
// law (the negated decision values, e.g. A-law -16) land one interval further from zero than in
// G.191. Peers and stored replays rely on these codes: keep the difference.
//
// Everything is integer work. The encoders read a 65536-entry table and the decoders a
// 256-entry table, both filled at load from the per-sample rules below; a look-up per sample is
// faster than the segment search in every engine we run.
//
// Every array operation returns a new array of its own, but frame-sized results are views into
// a shared 256 KiB backing buffer that is replaced when full: engines charge about as much for
// each fresh ArrayBuffer as for the whole coding of a frame (Chromium 10+ us per 160 bytes on a
// busy machine), and the console codes 50 frames a second per call. So `result.buffer` is larger
// than the result, and a result kept for long keeps its backing buffer alive: copy it (slice)
// to keep it.
// Strict mode is inside the function: a strict script's top-level `var` stays global, but
// strict code run through eval (as page tests load this file) would keep it local.
// eslint-disable-next-line no-var
var alawmulaw = (function makeCodec() {
  "use strict";

  // Bit length of i for i = 1..127 (1 for 1, 2 for 2..3, ... 7 for 64..127); entry 0 unused.
  const ALAW_EXPONENT = new Uint8Array(128);
  for (let i = 1; i < 128; i++) ALAW_EXPONENT[i] = 32 - Math.clz32(i);

  function alawEncodeRule(x) {
    if (x === -32768) x = -32767;
    const sign = x >= 0 ? 0x80 : 0x00;
    let magnitude = x >= 0 ? x : -x;
    if (magnitude > 32635) magnitude = 32635;
    let value;
    if (magnitude >= 256) {
      const exponent = ALAW_EXPONENT[magnitude >> 8];
      value = (exponent << 4) | ((magnitude >> (exponent + 3)) & 0x0f);
    } else {
      value = magnitude >> 4;
    }
    return value ^ sign ^ 0x55;
  }

  function alawDecodeRule(code) {
    let c = code ^ 0x55;
    const positive = (c & 0x80) !== 0;
    c &= 0x7f;
    const exponent = (c >> 4) & 7;
    const mantissa = c & 0x0f;
    const v = exponent === 0
      ? (mantissa << 1) | 1
      : (1 << (exponent + 4)) | (mantissa << exponent) | (1 << (exponent - 1));
    return positive ? 8 * v : -8 * v;
  }

  function mulawEncodeRule(x) {
    const sign = x < 0 ? 0x80 : 0x00;
    let magnitude = x < 0 ? -x : x; // -32768 gives 32768, capped below
    if (magnitude > 32635) magnitude = 32635;
    const biased = magnitude + 132;
    const top = (biased >> 7) & 0xff;
    const exponent = top <= 1 ? 0 : 31 - Math.clz32(top);
    const mantissa = (biased >> (exponent + 3)) & 0x0f;
    return ~(sign | (exponent << 4) | mantissa) & 0xff;
  }

  function mulawDecodeRule(code) {
    const c = ~code & 0xff;
    const exponent = (c >> 4) & 7;
    const mantissa = c & 0x0f;
    const v = 132 * ((1 << exponent) - 1) + (mantissa << (exponent + 3));
    return (c & 0x80) !== 0 ? -v : v;
  }

  // The encode tables are indexed by sample + 32768.
  function encodeTable(rule) {
    const table = new Uint8Array(65536);
    for (let x = -32768; x <= 32767; x++) table[x + 32768] = rule(x);
    return table;
  }
  function decodeTable(rule) {
    const table = new Int16Array(256); // also turns the -0 of mu-law 0x7F into 0
    for (let code = 0; code < 256; code++) table[code] = rule(code);
    return table;
  }

  // A sample that is no 16-bit integer (a plain array can hold anything) is saturated to the
  // range and truncated toward zero; not-a-number gives 0. An Int16Array never needs this.
  function toSample(x) {
    if (x > 32767) return 32767;
    if (x < -32768) return -32768;
    return x | 0;
  }

  const SLAB_BYTES = 256 * 1024;
  const OWN_BUFFER_BYTES = 16 * 1024; // larger results get an ArrayBuffer of their own
  let slab = new ArrayBuffer(SLAB_BYTES);
  let slabOffset = 0;

  // A new, zeroed array of `count` elements that shares memory with no other result.
  function newResult(ArrayType, count) {
    const bytes = count * ArrayType.BYTES_PER_ELEMENT;
    if (bytes > OWN_BUFFER_BYTES || count === 0) return new ArrayType(count);
    if (slabOffset + bytes > SLAB_BYTES) {
      slab = new ArrayBuffer(SLAB_BYTES);
      slabOffset = 0;
    }
    const result = new ArrayType(slab, slabOffset, count);
    slabOffset += (bytes + 7) & ~7; // keeps every view aligned
    return result;
  }

  function makeHalf(encodeRule, decodeRule) {
    const encodeBySample = encodeTable(encodeRule);
    const decodeByCode = decodeTable(decodeRule);
    return Object.freeze({
      encodeSample(sample) {
        return encodeBySample[toSample(sample) + 32768];
      },
      decodeSample(code) {
        return decodeByCode[code & 0xff];
      },
      encode(samples) {
        const count = samples.length;
        const codes = newResult(Uint8Array, count);
        if (samples instanceof Int16Array) {
          for (let i = 0; i < count; i++) codes[i] = encodeBySample[samples[i] + 32768];
        } else {
          for (let i = 0; i < count; i++) codes[i] = encodeBySample[toSample(samples[i]) + 32768];
        }
        return codes;
      },
      decode(codes) {
        const count = codes.length;
        const samples = newResult(Int16Array, count);
        for (let i = 0; i < count; i++) samples[i] = decodeByCode[codes[i] & 0xff];
        return samples;
      },
    });
  }

  return Object.freeze({
    alaw: makeHalf(alawEncodeRule, alawDecodeRule),
    mulaw: makeHalf(mulawEncodeRule, mulawDecodeRule),
  });
})();
