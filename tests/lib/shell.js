"use strict";
// Runs the shell (or the shell's probe program) under a test X server with a fresh profile, and
// looks at its window with the X tools.
const { spawn, execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { buildDir } = require("./paths");
const { waitFor } = require("./xvfb");
const { track, forget, running } = require("./children");

const shellPath = path.join(buildDir, "mcptt-corvane");
const e2eShellPath = path.join(buildDir, "mcptt-corvane-e2e");
const probePath = path.join(buildDir, "tests", "shell", "shell_probe");
const gstRegistry = path.join(buildDir, "tests", "gst-registry.bin");

// Holds the lock of the dispatch port 20014 (shared by every test that listens there) until
// release() is called.
async function holdDispatchPortLock(timeoutMs = 180000) {
  const holder = track(spawn("flock", ["-w", String(timeoutMs / 1000), "/tmp/corvane-20014.lock", "sh", "-c", "echo locked; exec cat"], {
    stdio: ["pipe", "pipe", "ignore"],
  }));
  await new Promise((resolve, reject) => {
    holder.stdout.once("data", resolve);
    holder.once("error", reject);
    holder.once("exit", () => reject(new Error(`could not take the lock of port 20014 within ${timeoutMs} ms`)));
  });
  return {
    release: () =>
      new Promise((resolve) => {
        if (holder.exitCode !== null) return resolve();
        holder.once("exit", resolve);
        holder.stdin.end();
      }),
  };
}

// A fresh home, so every test starts with an empty persistent store. Returns { dir, env, remove }.
function freshProfile(baseEnv) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-profile-"));
  const env = {
    ...baseEnv,
    HOME: dir,
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_CACHE_HOME: path.join(dir, "cache"),
    XDG_CONFIG_HOME: path.join(dir, "config"),
    // One GStreamer plugin scan for all tests instead of one per fresh home.
    GST_REGISTRY: gstRegistry,
    // Less memory under Xvfb; the shell itself reads no environment variable.
    WEBKIT_DISABLE_DMABUF_RENDERER: "1",
    NO_AT_BRIDGE: "1",
  };
  return { dir, env, remove: () => fs.rmSync(dir, { recursive: true, force: true }) };
}

// Starts a program in its own process group; collects its output lines.
function startProgram(file, args, env) {
  const child = track(spawn(file, args, { env, detached: true, stdio: ["pipe", "pipe", "pipe"] }), { group: true });
  const lines = [];
  let stderr = "";
  let pending = "";
  const waiters = new Set();
  child.stdout.setEncoding("utf8");
  child.stdout.on("data", (chunk) => {
    pending += chunk;
    let newline;
    while ((newline = pending.indexOf("\n")) >= 0) {
      lines.push(pending.slice(0, newline));
      pending = pending.slice(newline + 1);
    }
    for (const waiter of waiters) waiter();
  });
  child.stderr.setEncoding("utf8");
  child.stderr.on("data", (chunk) => (stderr += chunk));
  // A program that cannot be started at all counts as ended at once, its error as its output.
  const exited = new Promise((resolve) => {
    child.on("exit", (code, signal) => resolve({ code, signal, stderr }));
    child.on("error", (error) => {
      stderr += `could not start ${file}: ${error.message}\n`;
      resolve({ code: null, signal: null, stderr });
    });
  });
  child.stdin.on("error", () => {});

  return {
    child,
    lines,
    exited,
    get stderr() {
      return stderr;
    },
    // Resolves with the first line (from `from` on) that `match` accepts.
    waitForLine(match, timeoutMs = 15000, from = 0) {
      return new Promise((resolve, reject) => {
        const check = () => {
          for (let i = from; i < lines.length; i++) {
            if (match(lines[i])) {
              cleanup();
              resolve(lines[i]);
              return;
            }
          }
        };
        const timer = setTimeout(() => {
          cleanup();
          reject(new Error(`timed out after ${timeoutMs} ms waiting for a matching line from ${path.basename(file)}; got:\n${lines.join("\n")}\n${stderr}`));
        }, timeoutMs);
        const cleanup = () => {
          clearTimeout(timer);
          waiters.delete(check);
        };
        waiters.add(check);
        check();
      });
    },
    send(line) {
      child.stdin.write(line + "\n");
    },
    // Ends the whole process group. After a normal end the web view's helper processes get a
    // moment to finish on their own: the network process writes the persistent store late.
    async stop() {
      if (child.pid === undefined) return;
      const groupAlive = () => running(child.pid, { group: true });
      if (child.exitCode === null && child.signalCode === null) {
        try {
          process.kill(-child.pid, "SIGTERM");
        } catch {}
        const timer = setTimeout(() => {
          try {
            process.kill(-child.pid, "SIGKILL");
          } catch {}
        }, 3000);
        await exited;
        clearTimeout(timer);
      } else {
        await waitFor(() => !groupAlive(), 5000, "the helper processes").catch(() => {});
      }
      try {
        process.kill(-child.pid, "SIGKILL");
      } catch {}
      forget(child);
    },
  };
}

// The probe's reports, parsed: "report {json}".
function reports(program) {
  return program.lines
    .filter((line) => line.startsWith("report "))
    .map((line) => JSON.parse(line.slice("report ".length)));
}

async function waitForReport(program, match, timeoutMs = 15000) {
  let found;
  await waitFor(
    () => {
      found = reports(program).find(match);
      return found !== undefined;
    },
    timeoutMs,
    "a report from the probe page",
  ).catch((error) => {
    throw new Error(`${error.message}; output:\n${program.lines.join("\n")}\n${program.stderr}`);
  });
  return found;
}

// The id of the visible top-level window with this exact title. Given the `program` that is to
// show it, the wait ends at once, with its output, if that program ends first.
async function findWindow(x, title, timeoutMs = 30000, program = null) {
  let id = null;
  await waitFor(
    async () => {
      if (program && (program.child.exitCode !== null || program.child.signalCode !== null || program.child.pid === undefined)) {
        const { code, signal } = program.child;
        throw new Error(`the program ended (${signal || `exit code ${code}`}) before showing a window titled ${title}:\n${program.stderr}`);
      }
      try {
        const out = await x.run("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]);
        id = out.trim().split("\n")[0] || null;
      } catch {
        id = null;
      }
      return id !== null;
    },
    timeoutMs,
    `a window titled ${title}`,
  );
  return id;
}

async function windowSize(x, id) {
  const out = await x.run("xwininfo", ["-id", id]);
  return {
    width: Number(/Width: (\d+)/.exec(out)[1]),
    height: Number(/Height: (\d+)/.exec(out)[1]),
  };
}

// What the window shows: { width, height, rgb } with three bytes a pixel, row by row.
async function windowPixels(x, id) {
  const { width, height } = await windowSize(x, id);
  const rgb = await new Promise((resolve, reject) => {
    execFile("import", ["-window", id, "-depth", "8", "rgb:-"], { env: x.env, encoding: "buffer", maxBuffer: 64 << 20 },
      (error, stdout) => (error ? reject(error) : resolve(stdout)));
  });
  if (rgb.length !== width * height * 3) throw new Error(`import gave ${rgb.length} bytes for ${width}x${height}`);
  return { width, height, rgb };
}

// The longest horizontal run of pixels of exactly this colour ("#rrggbb") in a windowPixels image.
function longestRunOf(image, colour) {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));
  let longest = 0;
  for (let y = 0; y < image.height; y++) {
    let run = 0;
    for (let x = 0; x < image.width; x++) {
      const at = (y * image.width + x) * 3;
      const same = image.rgb[at] === r && image.rgb[at + 1] === g && image.rgb[at + 2] === b;
      run = same ? run + 1 : 0;
      longest = Math.max(longest, run);
    }
  }
  return longest;
}

// The window manager's state atoms of a window (_NET_WM_STATE).
async function windowStates(x, id) {
  const out = await x.run("xprop", ["-id", id, "_NET_WM_STATE"]);
  return out.includes("=") ? out.split("=")[1].split(",").map((s) => s.trim()) : [];
}

module.exports = {
  shellPath,
  e2eShellPath,
  probePath,
  holdDispatchPortLock,
  freshProfile,
  startProgram,
  reports,
  waitForReport,
  findWindow,
  windowSize,
  windowPixels,
  longestRunOf,
  windowStates,
};
