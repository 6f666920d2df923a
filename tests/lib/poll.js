"use strict";
// Polling for a state instead of sleeping a fixed time: fast when the machine is, patient when
// it is busy. Resolves with the first value `accept` takes; on time-out, rejects naming the last
// value seen so that the failure says what the state was.
async function pollFor(read, accept, { timeoutMs = 15000, intervalMs = 50, what = "the expected state" } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (accept(value)) return value;
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}; last seen ${JSON.stringify(value)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}

module.exports = { pollFor };
