"use strict";
// The G.711 codec script, checked exhaustively against reference routines written here from
// ITU-T G.191 (g711.c: alaw_compress/expand, ulaw_compress/expand), which take 16-bit
// left-justified samples. Where Python 3.11 is present, its audioop module cross-checks the
// references themselves: lin2alaw equals G.191 A-law for every input and both of its decoders
// are exact (its lin2ulaw is not G.191 and is not used).
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { spawnSync } = require("node:child_process");
const { repoDir } = require("../lib/paths");

function loadCodec() {
  const source = fs.readFileSync(path.join(repoDir, "content", "alawmulaw.js"), "utf8");
  // In this realm, so that the typed arrays it returns pass instanceof checks here.
  vm.runInThisContext(source, { filename: "alawmulaw.js" });
  return globalThis.alawmulaw;
}
const { alaw, mulaw } = loadCodec();

// --- G.191 reference routines -------------------------------------------------------------
function g191AlawCompress(x) {
  let ix = x < 0 ? ~x >> 4 : x >> 4; // one's complement: magnitude -x - 1 for negatives
  if (ix > 15) {
    let exponent = 1;
    while (ix > 16 + 15) { ix >>= 1; exponent++; }
    ix -= 16;
    ix += exponent << 4;
  }
  if (x >= 0) ix |= 0x80;
  return ix ^ 0x55;
}
function g191AlawExpand(code) {
  const ix = code ^ 0x55;
  const exponent = (ix & 0x7f) >> 4;
  let mantissa = ix & 0x0f;
  if (exponent > 0) mantissa += 16;
  mantissa = (mantissa << 4) + 8;
  if (exponent > 1) mantissa <<= exponent - 1;
  return ix > 127 ? mantissa : -mantissa;
}
function g191UlawCompress(x) {
  let absno = x < 0 ? (~x >> 2) + 33 : (x >> 2) + 33; // 14-bit magnitude plus the bias 33
  if (absno > 0x1fff) absno = 0x1fff;
  let segment = 1;
  for (let i = absno >> 6; i !== 0; i >>= 1) segment++;
  const high = 8 - segment;
  const low = 0x0f - ((absno >> segment) & 0x0f);
  let code = (high << 4) | low;
  if (x >= 0) code |= 0x80;
  return code;
}
function g191UlawExpand(code) {
  const sign = code < 0x80 ? -1 : 1;
  const inverted = ~code;
  const exponent = (inverted >> 4) & 7;
  const mantissa = inverted & 0x0f;
  const step = 4 << (exponent + 1);
  return (sign * ((0x80 << exponent) + step * mantissa + step / 2 - 4 * 33)) | 0; // no -0
}

// The inputs at which the codec deliberately differs from G.191: runs of [from, to, step].
function runs(list) {
  const values = [];
  for (const [from, to, step] of list) for (let x = from; x >= to; x -= step) values.push(x);
  return values;
}
const ALAW_DIFFERENT = runs([[-16, -496, 16], [-512, -992, 32], [-1024, -1984, 64],
  [-2048, -3968, 128], [-4096, -7936, 256], [-8192, -15872, 512], [-16384, -31744, 1024]]);
const MULAW_DIFFERENT = runs([[-4, -124, 8], [-140, -380, 16], [-412, -892, 32],
  [-956, -1916, 64], [-2044, -3964, 128], [-4220, -8060, 256], [-8572, -16252, 512],
  [-17276, -31612, 1024]]);

const ALL_INPUTS = Int16Array.from({ length: 65536 }, (_, i) => i - 32768);
const ALL_CODES = Uint8Array.from({ length: 256 }, (_, i) => i);

const LAWS = [
  { name: "A-law", half: alaw, compress: g191AlawCompress, expand: g191AlawExpand,
    different: ALAW_DIFFERENT, peak: 32256 },
  { name: "mu-law", half: mulaw, compress: g191UlawCompress, expand: g191UlawExpand,
    different: MULAW_DIFFERENT, peak: 32124 },
];

// audioop's view of the same domains, or null when Python 3.11's audioop is not at hand.
function audioopTables() {
  const script = [
    "import sys, audioop",
    "lin = b''.join(x.to_bytes(2, 'little', signed=True) for x in range(-32768, 32768))",
    "codes = bytes(range(256))",
    "sys.stdout.buffer.write(audioop.lin2alaw(lin, 2) + audioop.alaw2lin(codes, 2) + audioop.ulaw2lin(codes, 2))",
  ].join("\n");
  const run = spawnSync("python3", ["-W", "ignore", "-c", script], { maxBuffer: 1 << 20 });
  if (run.status !== 0 || !run.stdout || run.stdout.length !== 65536 + 1024) return null;
  const out = run.stdout;
  const copy = (offset, length) => new Int16Array(out.buffer.slice(out.byteOffset + offset, out.byteOffset + offset + length));
  return {
    lin2alaw: new Uint8Array(out.buffer, out.byteOffset, 65536),
    alaw2lin: copy(65536, 512),
    ulaw2lin: copy(65536 + 512, 512),
  };
}

test("the G.191 references agree with audioop where audioop is G.191", (t) => {
  const py = audioopTables();
  if (!py) { t.skip("python3 with audioop not available"); return; }
  for (let i = 0; i < 65536; i++) {
    assert.equal(g191AlawCompress(i - 32768), py.lin2alaw[i], `A-law input ${i - 32768}`);
  }
  for (let code = 0; code < 256; code++) {
    assert.equal(g191AlawExpand(code), py.alaw2lin[code], `A-law code ${code}`);
    assert.equal(g191UlawExpand(code), py.ulaw2lin[code], `mu-law code ${code}`);
  }
});

for (const law of LAWS) {
  test(`${law.name}: all 256 codes decode to the G.711 values, per sample and as an array`, () => {
    const decoded = law.half.decode(ALL_CODES);
    assert.ok(decoded instanceof Int16Array);
    for (let code = 0; code < 256; code++) {
      const expected = law.expand(code);
      assert.equal(law.half.decodeSample(code), expected, `code ${code}`);
      assert.equal(decoded[code], expected, `array code ${code}`);
      assert.ok(Math.abs(decoded[code]) <= law.peak);
    }
  });

  test(`${law.name}: all 65,536 inputs encode as G.191 except the 127 listed negatives`, () => {
    assert.equal(law.different.length, 127);
    const listed = new Set(law.different);
    const codes = law.half.encode(ALL_INPUTS);
    const differing = [];
    for (let i = 0; i < 65536; i++) {
      const x = ALL_INPUTS[i];
      const reference = law.compress(x);
      assert.equal(law.half.encodeSample(x), codes[i], `per-sample and array disagree at ${x}`);
      if (codes[i] === reference) continue;
      differing.push(x);
      // One interval further from zero: the neighbouring code, decoding to a larger magnitude.
      const ours = law.half.decodeSample(codes[i]);
      const theirs = law.half.decodeSample(reference);
      assert.ok(ours < theirs && ours < 0, `input ${x}: ${ours} should lie below ${theirs}`);
      assert.equal(law.half.encodeSample(x - 1), codes[i], `input ${x} should code like ${x - 1}`);
      assert.equal(law.compress(x + 1), reference, `input ${x} should sit on a decision value`);
    }
    assert.deepEqual(differing.sort((a, b) => b - a), [...listed].sort((a, b) => b - a));
  });
}

test("edge values", () => {
  const cases = [
    // [half, input, code, decoded]
    [alaw, 0, 0xd5, 8], [alaw, 1, 0xd5, 8], [alaw, 15, 0xd5, 8], [alaw, -1, 0x55, -8],
    [alaw, 16, 0xd4, 24], [alaw, -16, 0x54, -24],
    [alaw, 32767, 0xaa, 32256], [alaw, 32635, 0xaa, 32256], [alaw, 31744, 0xaa, 32256],
    [alaw, 31743, 0xab, 31232], [alaw, -32767, 0x2a, -32256], [alaw, -32768, 0x2a, -32256],
    [mulaw, 0, 0xff, 0], [mulaw, -1, 0x7f, 0], [mulaw, 32767, 0x80, 32124], [mulaw, -32768, 0x00, -32124],
  ];
  for (const [half, input, code, decoded] of cases) {
    const name = half === alaw ? "A-law" : "mu-law";
    assert.equal(half.encodeSample(input), code, `${name} encode ${input}`);
    assert.equal(half.decodeSample(code), decoded, `${name} decode 0x${code.toString(16)}`);
  }
});

test("decoding then encoding gives every code back (mu-law 0x7F returns as 0xFF)", () => {
  for (let code = 0; code < 256; code++) {
    assert.equal(alaw.encodeSample(alaw.decodeSample(code)), code, `A-law ${code}`);
    assert.equal(mulaw.encodeSample(mulaw.decodeSample(code)), code === 0x7f ? 0xff : code, `mu-law ${code}`);
  }
});

test("array forms: new arrays of the input's length, input untouched, empty stays empty", () => {
  for (const half of [alaw, mulaw]) {
    const samples = Int16Array.of(-32768, -1, 0, 1000, 32767);
    const before = samples.slice();
    const codes = half.encode(samples);
    assert.ok(codes instanceof Uint8Array);
    assert.equal(codes.length, samples.length);
    assert.deepEqual(samples, before);
    const back = half.decode(codes);
    assert.ok(back instanceof Int16Array);
    assert.notEqual(half.decode(codes), back, "every call allocates its own result");
    assert.deepEqual([...codes], [...samples].map((x) => half.encodeSample(x)));

    assert.deepEqual(half.encode(new Int16Array(0)), new Uint8Array(0));
    assert.deepEqual(half.encode([]), new Uint8Array(0));
    assert.deepEqual(half.decode(new Uint8Array(0)), new Int16Array(0));
    assert.deepEqual(half.decode([]), new Int16Array(0));
  }
});

test("results never share memory, also across the backing buffers they are carved from", () => {
  // Canary: every result is filled with its own marker; a later result that overlapped an
  // earlier one would change it. 4000 frames cross several 256 KiB backing buffers.
  const frame = new Int16Array(160);
  const codes = new Uint8Array(160);
  const results = [];
  for (let k = 0; k < 4000; k++) {
    const encoded = alaw.encode(frame);
    const decoded = mulaw.decode(codes);
    encoded.fill(k & 0xff);
    decoded.fill(k);
    results.push([encoded, decoded]);
  }
  results.forEach(([encoded, decoded], k) => {
    assert.ok(encoded.every((x) => x === (k & 0xff)), `encode result ${k} was overwritten`);
    assert.ok(decoded.every((x) => x === k), `decode result ${k} was overwritten`);
  });
  const big = alaw.decode(new Uint8Array(100000));
  assert.equal(big.length, 100000);
  assert.ok(big.every((x) => x === alaw.decodeSample(0)));
});

test("plain arrays with values outside 16 bits saturate instead of wrapping", () => {
  // 40000 would wrap to a negative sample; NaN and fractions behave like the capture conversion.
  const codes = alaw.encode([40000, -40000, NaN, 16.9, -16.9]);
  assert.deepEqual([...codes], [alaw.encodeSample(32767), alaw.encodeSample(-32768),
    alaw.encodeSample(0), alaw.encodeSample(16), alaw.encodeSample(-16)]);
});

test("the halves are read-only", () => {
  for (const half of [alaw, mulaw]) {
    assert.throws(() => { "use strict"; half.encode = null; }, TypeError);
    assert.equal(typeof half.encode, "function");
  }
  assert.throws(() => { "use strict"; loadCodec().alaw = null; }, TypeError);
});
