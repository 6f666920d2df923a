"use strict";
// The message-loop fuzz for long runs:
//   CORVANE_BUILD_DIR=build node tests/fuzz/run-long.js --seed 1 --batches 50000
// Prints progress, then either the batch count and time or the seed and a shrunk failing
// episode (exit status 1). `--from N` runs only the batches after the first N of the same run,
// so that one long run can be split into ranges run side by side.
const { fuzz, describeFailure } = require("./message-loop-fuzz");

function option(name, fallback) {
  const at = process.argv.indexOf("--" + name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}

async function main() {
  const seed = option("seed", 1);
  const total = option("batches", 50000);
  const started = process.hrtime.bigint();
  const cpuStarted = process.cpuUsage();
  let reported = 0;
  const from = option("from", 0);
  const result = await fuzz({ seed, total, from, shrinkMs: option("shrink-seconds", 300) * 1000, onProgress(done) {
    if (done - reported >= 1000 || done === total) {
      reported = done;
      const seconds = Number(process.hrtime.bigint() - started) / 1e9;
      process.stdout.write(`seed ${seed}: ${done} batches, ${seconds.toFixed(0)} s\n`);
    }
  } });
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  const cpu = process.cpuUsage(cpuStarted);
  if (result) {
    process.stdout.write(describeFailure(result) + "\n");
    process.exitCode = 1;
    return;
  }
  process.stdout.write(`seed ${seed}: batches ${from + 1} to ${total}, 0 invariant breaks, ${seconds.toFixed(1)} s wall, ` +
    `${((cpu.user + cpu.system) / 1e6).toFixed(1)} s CPU\n`);
}

main().catch((error) => { console.error(error); process.exitCode = 2; });
