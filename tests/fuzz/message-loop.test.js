"use strict";
// The page's message loop under a fixed-seed fuzz (see message-loop-fuzz.js). A failure prints
// the seed and a shrunk episode whose last batch breaks an invariant; `node tests/fuzz/run-long.js`
// runs the same fuzz for longer.
const test = require("node:test");
const assert = require("node:assert/strict");
const { fuzz, describeFailure } = require("./message-loop-fuzz");

const SEED = 13;
const BATCHES = 2000;

test(`the message loop keeps its invariants over ${BATCHES} fuzzed batches (seed ${SEED})`, async () => {
  const result = await fuzz({ seed: SEED, total: BATCHES });
  if (result) assert.fail(describeFailure(result));
});
