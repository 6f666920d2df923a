"use strict";
// Footprint benchmark: the shell against Debian's Chromium as an app window on the same console
// pages, side by side in one run, against the dispatch server simulator. Memory (PSS over each
// program's process tree), CPU time per minute (from /proc, not wall time) in the console's
// states, and the time from start to the sign-in page drawn. See README.md.
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { buildDir, certDir, contentDir } = require("../../tests/lib/paths");
const { startXvfb, waitFor } = require("../../tests/lib/xvfb");
const { holdDispatchPortLock } = require("../../tests/lib/shell");
const { startStaticServer } = require("../../tests/lib/static-server");
const { pssBytes, cpuTicks, cpuSecondsBetween, cpuSecondsByName, processTree } = require("./processes");

const SCALE = Number(process.env.BENCH_SCALE || 1); // shortens every measuring window (trials)
const STARTS = Number(process.env.BENCH_STARTS || 5);
const IDLE_SECONDS = 60 * SCALE;
const SHORT_SECONDS = 30 * SCALE;
const SETTLE_MS = 15000 * Math.min(1, SCALE * 2);
const WIDTH = 640;
const HEIGHT = 820;
const SCREEN_SIZE = 1024; // the programs run one at a time, each alone on this square screen
const LOGIN = "dispatcher";
const PASSWORD = "corvane";
const SIGN_IN_BLUE = 0x1f6fb2; // the sign-in button

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const mb = (bytes) => bytes / 1e6;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-footprint-"));

function buildWatcher() {
  const output = path.join(work, "screen_match");
  const run = spawnSync("cc", ["-O2", "-Wall", "-Wextra", "-o", output, path.join(__dirname, "screen_match.c"), "-lX11"],
    { encoding: "utf8" });
  if (run.status !== 0) throw new Error(`cc screen_match.c failed:\n${run.stderr}`);
  return output;
}

// A home of its own for each program, kept for the whole run so that later starts are warm.
// `xEnv` (the X server's) brings the display and the private session bus.
function homeFor(name, xEnv) {
  const home = path.join(work, name);
  fs.mkdirSync(home, { recursive: true });
  const env = { ...xEnv, HOME: home, XDG_DATA_HOME: path.join(home, "data"),
    XDG_CACHE_HOME: path.join(home, "cache"), XDG_CONFIG_HOME: path.join(home, "config"),
    XDG_STATE_HOME: path.join(home, "state"), NO_AT_BRIDGE: "1" };
  // The shell is measured as a dispatcher runs it: no test-harness WebKit settings.
  delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
  delete env.GST_REGISTRY;
  return env;
}

// The two programs, each started at the given left edge of the screen.
function programs(siteUrl, xEnv) {
  const chromiumArgs = (x, mic) => [
    "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run", "--no-default-browser-check", "--disable-quic", "--password-store=basic",
    "--test-type", // no warning bar about the flags: the page keeps the window's full height
    // The simulator's certificate is the test certificate; the shell compiles it in.
    "--ignore-certificate-errors",
    // As the shell: audio plays without a click, the microphone is granted without a prompt.
    "--autoplay-policy=no-user-gesture-required", "--use-fake-ui-for-media-stream",
    ...(mic ? ["--use-fake-device-for-media-stream"] : []),
    `--user-data-dir=${path.join(work, "chromium", "profile")}`,
    `--window-position=${x},0`, `--window-size=${WIDTH},${HEIGHT}`, `--app=${siteUrl}/index.html`,
  ];
  // No offer to save the password after the sign-in: the page stays uncovered.
  const preferences = path.join(work, "chromium", "profile", "Default", "Preferences");
  fs.mkdirSync(path.dirname(preferences), { recursive: true });
  fs.writeFileSync(preferences, JSON.stringify({ credentials_enable_service: false, profile: { password_manager_enabled: false } }));
  return {
    shell: {
      label: "shell",
      start: (x, mic) => {
        // The test variant with WebKit's mock microphones stands in for a sound device.
        const file = path.join(buildDir, mic ? "mcptt-corvane-e2e-mic" : "mcptt-corvane-e2e");
        return spawn(file, [], { env: homeFor("shell", xEnv), detached: true, stdio: "ignore" });
      },
    },
    chromium: {
      label: "chromium",
      start: (x, mic) => spawn("/usr/bin/chromium", chromiumArgs(x, mic),
        { env: homeFor("chromium", xEnv), detached: true, stdio: "ignore" }),
    },
  };
}

async function stopProgram(child) {
  const alive = () => {
    try {
      process.kill(-child.pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  try {
    process.kill(-child.pid, "SIGTERM");
  } catch {}
  await waitFor(() => !alive(), 5000, "the program to end").catch(() => {
    try {
      process.kill(-child.pid, "SIGKILL");
    } catch {}
  });
  await waitFor(() => !alive(), 5000, "the program to end").catch(() => {});
}

function startSimulator(extraArgs) {
  const sim = spawn(path.join(buildDir, "corvane-sim"),
    ["--cert", path.join(certDir, "dispatch-cert.pem"), "--key", path.join(certDir, "dispatch-key.pem"), "--verbose", ...extraArgs],
    { stdio: ["ignore", "pipe", "inherit"] });
  sim.logins = 0;
  let pending = "";
  sim.stdout.setEncoding("utf8");
  sim.stdout.on("data", (chunk) => {
    const lines = (pending + chunk).split("\n");
    pending = lines.pop();
    for (const line of lines) {
      if (line.includes(" out ") && line.includes('"LOGIN_RESPONSE"') && /"Response":0\b/.test(line)) sim.logins++;
      if (line.includes("listening on")) sim.listening = true;
    }
  });
  sim.stop = () => new Promise((resolve) => {
    if (sim.exitCode !== null) return resolve();
    sim.once("exit", resolve);
    sim.kill("SIGTERM");
  });
  return sim;
}

async function waitListening(sim) {
  // The simulator says so on standard output without --verbose too; give it a moment either way.
  await waitFor(() => sim.listening || sim.exitCode !== null, 10000, "the simulator").catch(() => {});
  if (sim.exitCode !== null) throw new Error("the simulator did not start");
}

// Start to drawn: the program's part of the screen shows what the reference picture holds.
async function timeStart(watcher, program, reference) {
  const watch = spawn(watcher, ["wait", "0", "0", String(SCREEN_SIZE), String(SCREEN_SIZE), reference, "60000"],
    { env: program.env, stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  watch.stdout.setEncoding("utf8");
  watch.stdout.on("data", (chunk) => (output += chunk));
  await waitFor(() => output.includes("watching"), 10000, "the screen watcher");
  const started = process.hrtime.bigint();
  const child = program.start(0, false);
  await new Promise((resolve) => watch.once("exit", resolve));
  await stopProgram(child);
  const drawn = /drawn (\d+)/.exec(output);
  if (!drawn) throw new Error(`${program.label}: the sign-in page was not drawn within 60 s`);
  return Number(BigInt(drawn[1]) - started) / 1e6;
}

function saveScreen(watcher, env, file) {
  return spawnSync(watcher, ["save", "0", "0", String(SCREEN_SIZE), String(SCREEN_SIZE), file], { env });
}

// The sign-in page is on the screen: its button is drawn.
function shown(watcher, env, file) {
  return saveScreen(watcher, env, file).status === 0 && countPixels(file, SIGN_IN_BLUE) >= 1000;
}

function countPixels(file, colour) {
  const words = new Uint32Array(new Uint8Array(fs.readFileSync(file)).buffer);
  let count = 0;
  for (const word of words) if ((word & 0xffffff) === colour) count++;
  return count;
}

async function measureStarts(watcher, list, env) {
  const times = {};
  for (const program of list) {
    program.env = env;
    // The first start makes the profile and warms the caches; its picture is the reference.
    // (A fresh profile scans GStreamer's plugins first, which takes a while on a busy machine.)
    const child = program.start(0, false);
    program.reference = path.join(work, `${program.label}-sign-in.rgb`);
    const save = () => saveScreen(watcher, env, program.reference);
    await waitFor(() => shown(watcher, env, program.reference), 120000, `${program.label}: the sign-in page`);
    await sleep(3000); // the logos and the font are in too
    const saved = save();
    await stopProgram(child);
    if (saved.status !== 0) throw new Error("could not read the screen");
    times[program.label] = [];
  }
  for (let round = 0; round < STARTS; round++) {
    for (const program of round % 2 ? [...list].reverse() : list) {
      times[program.label].push(await timeStart(watcher, program, program.reference));
    }
  }
  return times;
}

// The program's biggest visible window.
async function windowOf(x, pid) {
  let best = null;
  for (const candidate of processTree(pid)) {
    const ids = await x.run("xdotool", ["search", "--onlyvisible", "--pid", String(candidate)]).catch(() => "");
    for (const id of ids.split("\n").filter(Boolean)) {
      const geometry = await x.run("xdotool", ["getwindowgeometry", "--shell", id]);
      const value = (name) => Number(new RegExp(`${name}=(-?\\d+)`).exec(geometry)[1]);
      const window = { id, x: value("X"), y: value("Y"), area: value("WIDTH") * value("HEIGHT") };
      if (!best || window.area > best.area) best = window;
    }
  }
  if (!best) throw new Error("no window");
  return best;
}

// Types the sign-in like a dispatcher: a click into each field (the sign-in box stands at the
// same place in both programs' 640x820 windows), the text, then Enter.
async function signIn(x, pid) {
  const window = await windowOf(x, pid);
  await x.run("xdotool", ["windowactivate", "--sync", window.id]).catch(() => {});
  const click = (top) => x.run("xdotool", ["mousemove", String(window.x + WIDTH / 2), String(window.y + top), "click", "1"]);
  await click(456);
  await sleep(500);
  await x.run("xdotool", ["type", "--delay", "60", LOGIN]);
  await sleep(500);
  await click(539);
  await sleep(500);
  await x.run("xdotool", ["type", "--delay", "60", PASSWORD]);
  await sleep(500);
  await x.run("xdotool", ["key", "Return"]);
}

// One state: CPU time of each program's tree over the window, then each tree's PSS.
async function measureState(running, seconds) {
  const before = running.map(({ child }) => cpuTicks(child.pid));
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const after = running.map(({ child }) => cpuTicks(child.pid));
  const minutes = Number(process.hrtime.bigint() - started) / 6e10;
  const figures = {};
  running.forEach(({ label, child }, i) => {
    let byName = [];
    try {
      byName = cpuSecondsByName(before[i], after[i]).map(([name, seconds]) => [name, seconds / minutes]);
    } catch {} // a process ended meanwhile: the breakdown is only a hint
    figures[label] = { cpuPerMinute: cpuSecondsBetween(before[i], after[i]) / minutes, pss: pssBytes(child.pid),
      processes: processTree(child.pid).length, byName };
  });
  return figures;
}

// Signs the running program in; on a busy machine a typed key can get lost, and then the
// program is started anew and the sign-in typed again.
async function signInWithRetry(x, watcher, program, held, mic) {
  for (let attempt = 1; ; attempt++) {
    const logins = held.sim.logins;
    await signIn(x, held.running[0].child.pid);
    const signedIn = await waitFor(() => held.sim.logins > logins, 30000, "the sign-in").then(() => true, () => false);
    if (signedIn) return;
    if (attempt === 3) throw new Error(`${program.label}: the typed sign-in did not reach the simulator`);
    await stopProgram(held.running.pop().child);
    held.running = [await startAlone(watcher, program, mic)];
  }
}

// Starts a program and waits until it shows its sign-in page.
async function startAlone(watcher, program, mic) {
  const child = program.start(0, mic);
  const picture = path.join(work, "screen.rgb");
  await waitFor(() => shown(watcher, program.env, picture), 120000, `${program.label}: the sign-in page`);
  return { label: program.label, child };
}

// One program through the console's states against the simulator; returns its figures by state.
async function measureProgram(x, watcher, program, held) {
  const rows = {};
  held.sim = startSimulator(["--no-traffic"]);
  await waitListening(held.sim);
  held.running = [await startAlone(watcher, program, false)];
  await sleep(SETTLE_MS);
  rows.signIn = (await measureState(held.running, SHORT_SECONDS))[program.label];
  await signInWithRetry(x, watcher, program, held, false);
  await sleep(SETTLE_MS);
  rows.idle = (await measureState(held.running, IDLE_SECONDS))[program.label];

  // Five channels with a radio talking on each, without end; the console reconnects by itself.
  await held.sim.stop();
  held.sim = startSimulator(["--load-channels", "5"]);
  await waitListening(held.sim);
  await waitFor(() => held.sim.logins >= 1, 30000, `${program.label} to sign in again`);
  await sleep(SETTLE_MS);
  rows.talking = (await measureState(held.running, SHORT_SECONDS))[program.label];
  await stopProgram(held.running.pop().child);
  await held.sim.stop();

  // A microphone present: the shell's variant with WebKit's mock microphones, Chromium's fake one.
  held.sim = startSimulator(["--no-traffic"]);
  await waitListening(held.sim);
  held.running = [await startAlone(watcher, program, true)];
  await signInWithRetry(x, watcher, program, held, true);
  await sleep(SETTLE_MS);
  rows.idleMic = (await measureState(held.running, IDLE_SECONDS))[program.label];
  await stopProgram(held.running.pop().child);
  await held.sim.stop();
  held.sim = null;
  return rows;
}

async function main() {
  for (const file of ["mcptt-corvane-e2e", "mcptt-corvane-e2e-mic", "corvane-sim", "content/index.html", "tests/certs/dispatch-cert.pem"]) {
    if (!fs.existsSync(path.join(buildDir, file))) throw new Error(`${path.join(buildDir, file)} is missing: build first`);
  }
  const watcher = buildWatcher();
  const lock = await holdDispatchPortLock(600000); // a test run may hold the port for minutes
  // A window manager, as on a desktop: it gives the typed sign-in the keyboard focus.
  const x = await startXvfb({ size: `${SCREEN_SIZE}x${SCREEN_SIZE}x24`, windowManager: true });
  const site = await startStaticServer(contentDir);
  const list = Object.values(programs(site.url, x.env));
  const rows = {};
  const held = { sim: null, running: [] }; // what the finally block stops
  try {
    const startTimes = await measureStarts(watcher, list, x.env);

    for (const program of list) rows[program.label] = await measureProgram(x, watcher, program, held);
    report(rows, startTimes);
  } catch (error) {
    const shot = path.join(os.tmpdir(), "corvane-footprint-failure.png");
    spawnSync("import", ["-window", "root", shot], { env: x.env });
    console.error(`screen at the failure: ${shot}`);
    throw error;
  } finally {
    for (const { child } of held.running) await stopProgram(child);
    await held.sim?.stop();
    await site.close();
    await x.stop();
    await lock.release();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

function report(rows, startTimes) {
  const states = [
    ["signIn", "sign-in page"],
    ["idle", "signed in, idle, no microphone"],
    ["idleMic", "signed in, idle, microphone present"],
    ["talking", "five channels talking"],
  ];
  console.log(`Shell (WebKitGTK) and Chromium (${spawnSync("/usr/bin/chromium", ["--version"], { encoding: "utf8" }).stdout.trim()}) ` +
    `as ${WIDTH}x${HEIGHT} windows on Xvfb, side by side in one run. PSS summed over each program's processes; ` +
    "CPU = user + system time of those processes from /proc (not wall time), in seconds per minute.");
  console.log("state".padEnd(38) + "shell MB".padStart(10) + "chrom MB".padStart(10) + "  ratio" +
    "shell s/min".padStart(13) + "chrom s/min".padStart(13) + "  ratio" + "  processes");
  for (const [key, name] of states) {
    const shell = rows.shell[key];
    const chromium = rows.chromium[key];
    console.log(name.padEnd(38) + mb(shell.pss).toFixed(1).padStart(10) + mb(chromium.pss).toFixed(1).padStart(10) +
      (shell.pss / chromium.pss).toFixed(2).padStart(7) + shell.cpuPerMinute.toFixed(2).padStart(13) +
      chromium.cpuPerMinute.toFixed(2).padStart(13) + (shell.cpuPerMinute / chromium.cpuPerMinute).toFixed(2).padStart(7) +
      `  ${shell.processes} / ${chromium.processes}`);
  }
  console.log("CPU s/min by process name:");
  for (const [key, name] of states) {
    for (const label of ["shell", "chromium"]) {
      const top = rows[label][key].byName.slice(0, 4).map(([n, v]) => `${n} ${v.toFixed(2)}`).join(", ");
      console.log(`  ${name}, ${label}: ${top}`);
    }
  }
  const shellStart = median(startTimes.shell);
  const chromiumStart = median(startTimes.chromium);
  console.log(`start to sign-in page drawn, median of ${STARTS} warm starts: shell ${shellStart.toFixed(0)} ms ` +
    `(${startTimes.shell.map((t) => t.toFixed(0)).join(", ")}), chromium ${chromiumStart.toFixed(0)} ms ` +
    `(${startTimes.chromium.map((t) => t.toFixed(0)).join(", ")}), ratio ${(shellStart / chromiumStart).toFixed(2)}`);

  const goal = (text, met, figure) => console.log(`goal: ${text}: ${met ? "met" : "NOT met"} (${figure})`);
  for (const key of ["signIn", "idle"]) {
    const ratio = rows.shell[key].pss / rows.chromium[key].pss;
    goal(`shell PSS ${states.find(([k]) => k === key)[1]} <= 0.5x Chromium's`, ratio <= 0.5, `ratio ${ratio.toFixed(2)}`);
  }
  goal("shell idle CPU with a microphone present <= 0.3 s/min", rows.shell.idleMic.cpuPerMinute <= 0.3,
    `${rows.shell.idleMic.cpuPerMinute.toFixed(2)} s/min`);
  goal("shell CPU with five channels talking <= 3 s/min", rows.shell.talking.cpuPerMinute <= 3,
    `${rows.shell.talking.cpuPerMinute.toFixed(2)} s/min`);
  goal("start to sign-in page <= 0.6x Chromium's", shellStart / chromiumStart <= 0.6,
    `ratio ${(shellStart / chromiumStart).toFixed(2)}`);
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
