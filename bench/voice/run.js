"use strict";
// Voice path benchmark. Usage (after building the content, e.g. bash scripts/build.sh):
//   node bench/voice/run.js [--no-webkit] [--json out.json]
// (CORVANE_BUILD_DIR selects another build directory.) Runs in one go: the C baseline codec
// (compiled here with -O2), then the console page with the benchmark script appended in
// Debian's Chromium and, when WebKitGTK 4.1 and Xvfb are at hand, in the shell's engine.
// Prints microseconds per frame as CPU time of the page's main thread (from the kernel's
// scheduler statistics, so a busy machine does not inflate it) and as wall-clock time, the
// ratio of the CPU figure to the baseline measured in the same run, and the goal.
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const http = require("node:http");
const { spawn, spawnSync } = require("node:child_process");
const { WebSocketServer } = require("ws");
const { contentDir } = require("../../tests/lib/paths");
const { signInReplies } = require("../../tests/lib/sign-in-exchange");
const { launchChromium } = require("../../tests/lib/chromium");
const { startXvfb } = require("../../tests/lib/xvfb");
const { mainThreadRuntimes, busiestBetween } = require("../lib/thread-cpu");

const HERE = __dirname;
const GOALS = { codecUs: 3, receiveUs: 20, sendUs: 15 };
const args = process.argv.slice(2);
const jsonOut = args.includes("--json") ? args[args.indexOf("--json") + 1] : null;

function compile(source, output, extraArgs = []) {
  const run = spawnSync("cc", ["-O2", "-Wall", "-Wextra", "-o", output, path.join(HERE, source), ...extraArgs], { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`cc ${source} failed:\n${run.stderr}`);
  return output;
}

function runCBaseline(binary) {
  const run = spawnSync(binary, [], { encoding: "utf8" });
  if (run.status !== 0) throw new Error("g711_table failed: " + run.stderr);
  return JSON.parse(run.stdout);
}

// ---- The bench page and its server ------------------------------------------------------

// The console page as built, with the socket stand-in first and the benchmark last.
function benchPage() {
  const page = fs.readFileSync(path.join(contentDir, "client.html"), "utf8");
  const replies = JSON.stringify(signInReplies({ userId: "bench" }));
  const head = `<head>\n<script>\nconst SIGN_IN_REPLIES = ${replies};\n` +
    `${fs.readFileSync(path.join(HERE, "bench-socket.js"), "utf8")}\n</script>`;
  const tail = `<script>\n${fs.readFileSync(path.join(HERE, "bench-page.js"), "utf8")}\n</script>\n</body>`;
  if (!page.includes("<head>") || !page.includes("</body>")) throw new Error("unexpected client.html");
  return page.replace("<head>", head).replace("</body>", tail);
}

async function startBenchServer() {
  const html = benchPage();
  const waiters = [];
  let rootPid = null;
  let marked = null;
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/cpu") {
      const now = rootPid === null ? null : mainThreadRuntimes(rootPid);
      let cpuMs = null;
      if (url.searchParams.get("mark") === "start") marked = now;
      else if (now !== null && marked !== null) cpuMs = busiestBetween(marked, now).ms;
      res.writeHead(200, { "Content-Type": "application/json", "Cache-Control": "no-store" }).end(JSON.stringify({ cpuMs }));
      return;
    }
    if (req.method === "POST" && url.pathname === "/result") {
      let body = "";
      req.on("data", (chunk) => { body += chunk; });
      req.on("end", () => {
        res.writeHead(204).end();
        const waiter = waiters.shift();
        if (waiter) waiter(JSON.parse(body));
      });
      return;
    }
    if (url.pathname === "/bench.html") {
      // Cross-origin isolation gives the page a timer of microsecond resolution.
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store",
        "Cross-Origin-Opener-Policy": "same-origin", "Cross-Origin-Embedder-Policy": "require-corp" }).end(html);
      return;
    }
    const file = path.join(contentDir, path.normalize(decodeURIComponent(url.pathname)).replace(/^[/\\]+/, ""));
    if (!file.startsWith(contentDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end();
      return;
    }
    const type = file.endsWith(".css") ? "text/css" : file.endsWith("alawmulaw") ? "text/javascript" : "application/octet-stream";
    res.writeHead(200, { "Content-Type": type, "Cross-Origin-Resource-Policy": "same-origin" }).end(fs.readFileSync(file));
  });
  const sink = new WebSocketServer({ server, path: "/sink" });
  sink.on("connection", (socket) => socket.on("message", () => {}));
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/bench.html`,
    measureProcessTree(pid) { rootPid = pid; marked = null; },
    nextResult(timeoutMs) {
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error("no result in time")), timeoutMs);
        waiters.push((result) => { clearTimeout(timer); resolve(result); });
      });
    },
    close() {
      for (const client of sink.clients) client.terminate();
      sink.close();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// ---- Engines ----------------------------------------------------------------------------

const TIME_LIMIT_MS = 15 * 60 * 1000; // a busy shared machine stretches the wall clock a lot

async function inChromium(server) {
  const browser = await launchChromium();
  try {
    server.measureProcessTree(process.pid); // Chromium runs as a child of this process
    const page = await browser.newPage();
    const result = server.nextResult(TIME_LIMIT_MS);
    await page.goto(server.url);
    return await result;
  } finally {
    await browser.close();
  }
}

async function inWebKit(server, workDir) {
  const pkg = spawnSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"], { encoding: "utf8" });
  if (pkg.status !== 0) return { skipped: "webkit2gtk-4.1 development files not installed" };
  const runner = compile("webkit_runner.c", path.join(workDir, "webkit_runner"), pkg.stdout.trim().split(/\s+/));
  const xvfb = await startXvfb();
  try {
    const result = server.nextResult(TIME_LIMIT_MS);
    const child = spawn(runner, [server.url, String(TIME_LIMIT_MS / 1000)], { env: xvfb.env, stdio: ["ignore", "ignore", "ignore"] });
    server.measureProcessTree(child.pid);
    try {
      return await result;
    } finally {
      child.kill("SIGTERM");
    }
  } finally {
    await xvfb.stop();
  }
}

// ---- Report -----------------------------------------------------------------------------

const us = (x) => (x === null || x === undefined ? "   n/a" : x.toFixed(2).padStart(7));

function row(name, figure, baselineName, baselineUs, goalUs) {
  const ratio = figure.cpuUs && baselineUs ? `${(figure.cpuUs / baselineUs).toFixed(1)}x ${baselineName}` : "";
  const goal = goalUs ? `goal <= ${goalUs}: ${figure.cpuUs !== null && figure.cpuUs <= goalUs ? "met" : "MISSED"}` : "";
  return `  ${name.padEnd(40)} cpu ${us(figure.cpuUs)}  wall ${us(figure.wallUs)}   ${ratio.padEnd(28)} ${goal}`;
}

function printEngine(name, r, c) {
  console.log(`\n${name}  ${r.userAgent ? "(" + r.userAgent + ")" : ""}`);
  if (r.skipped) { console.log("  skipped: " + r.skipped); return; }
  if (r.error) { console.log("  error: " + r.error); return; }
  console.log("  us per frame (160 samples)               main-thread CPU, wall clock, ratio of CPU to the baseline");
  console.log(row("A-law encode", r.codec.encode, "C encode", c.encodeNs / 1000));
  console.log(row("A-law decode", r.codec.decode, "C decode", c.decodeNs / 1000));
  console.log(row("A-law encode + decode", r.codec.encodeDecode, "C encode+decode", c.encodeDecodeNs / 1000, GOALS.codecUs));
  const receive = { cpuUs: r.receive.mainThreadCpuUs, wallUs: r.receive.handlerWallUs };
  console.log(row(`receive (${r.receive.mode}), 50 calls paced`, receive, "JSON+base64", r.receive.baseline.cpuUs, GOALS.receiveUs));
  if (r.receiveIdle) {
    const idle = { cpuUs: r.receiveIdle.mainThreadCpuUs, wallUs: r.receiveIdle.handlerWallUs };
    console.log(row("  the same loop delivering no frame", idle, "", null));
  }
  if (r.receivePlayers) {
    const players = { cpuUs: r.receivePlayers.mainThreadCpuUs, wallUs: r.receivePlayers.handlerWallUs };
    console.log(row(`receive (${r.receivePlayers.mode}), 50 calls paced`, players, "JSON+base64", r.receivePlayers.baseline.cpuUs, null));
  }
  console.log(row("  baseline: JSON.parse + base64 only", r.receive.baseline, "", null));
  console.log(row("  part: all but playing (muted channels)", r.receive.withoutPlaying, "", null));
  console.log(row("  part: one chunk's buffer and player", r.receive.chunkOnly, "", null));
  if (r.receive.postOnly) console.log(row("  part: one frame posted to the worklet", r.receive.postOnly, "", null));
  console.log(row("send: quantum in to socket send", r.send.perFrame, "JSON+send", r.send.baseline.cpuUs, GOALS.sendUs));
  console.log(row("  baseline: JSON.stringify + send only", r.send.baseline, "", null));
  const live = r.send.live;
  if (live && live.error) console.log("  live: " + live.error);
  else if (live) {
    console.log(row(`  live: worklet, offline, ${live.frames} frames`, live, "JSON+send", r.send.baseline.cpuUs, GOALS.sendUs));
    console.log(`  live: ${live.seconds} s of an oscillator through the capture worklet in an offline context, each quantum's ` +
      `delivery to the page thread included: ${live.capturingCpuMs === null ? "n/a" : live.capturingCpuMs.toFixed(0)} ms ` +
      `main-thread CPU, less ${live.idleCpuMs === null ? "n/a" : live.idleCpuMs.toFixed(0)} ms for the same rendering without quanta.`);
  }
  const share = r.receive.mainThreadCpuUs === null ? null : r.receive.mainThreadCpuUs * 2500 / 1e6 * 100;
  console.log(`  receive: ${r.receive.framesDelivered} frames of 50 calls paced at 20 ms for ${r.receive.seconds} s; main-thread CPU ` +
    `includes end handlers, timers and GC; wall is the time inside the message handler only.`);
  console.log(`  => 2500 frames/s cost ${share === null ? "n/a" : share.toFixed(1)} % of one core (goal < 5 %); audio context ` +
    `${r.receive.contextState}, ${r.receive.chunksWaitingPerCall.toFixed(1)} frames waiting per call at the end; cross-origin isolated: ${r.isolated}`);
  if (r.receive.counters) console.log(`  worklet counters: ${JSON.stringify(r.receive.counters)}`);
}

async function main() {
  const workDir = fs.mkdtempSync(path.join(os.tmpdir(), "voice-bench-"));
  const cBinary = compile("g711_table.c", path.join(workDir, "g711_table"), ["-lm"]);
  const results = {};
  // The C baseline runs right before each engine so that both see the same conditions.
  const baseline = (label) => {
    const c = runCBaseline(cBinary);
    console.log(`\nload average ${os.loadavg().map((x) => x.toFixed(1)).join(" ")}; C table codec (-O2), CPU time, before ${label}: ` +
      `encode ${(c.encodeNs / 1000).toFixed(3)} us, decode ${(c.decodeNs / 1000).toFixed(3)} us, both ${(c.encodeDecodeNs / 1000).toFixed(3)} us per frame`);
    return c;
  };
  const server = await startBenchServer();
  try {
    results.cBeforeChromium = baseline("Chromium");
    results.chromium = await inChromium(server);
    printEngine("Chromium", results.chromium, results.cBeforeChromium);
    if (args.includes("--no-webkit")) {
      results.webkit = { skipped: "--no-webkit" };
    } else {
      results.cBeforeWebKit = baseline("WebKitGTK");
      results.webkit = await inWebKit(server, workDir);
    }
    printEngine("WebKitGTK", results.webkit, results.cBeforeWebKit || results.cBeforeChromium);
  } finally {
    await server.close();
    fs.rmSync(workDir, { recursive: true, force: true });
  }
  if (jsonOut) fs.writeFileSync(jsonOut, JSON.stringify(results, null, 2));
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
