"use strict";
// Running the cross-built Windows programs under Wine: one prefix inside the Windows build tree,
// made once and kept (its set-up is the slow part), a wineserver kept alive for one test file,
// and Windows paths for files of this machine (drive Z: is the root directory).
const { execFile, spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { promisify } = require("node:util");
const { repoDir } = require("../../lib/paths");
const { track } = require("../../lib/children");

const execFileAsync = promisify(execFile);

const windowsBuildDir = process.env.CORVANE_WINDOWS_BUILD_DIR
  ? path.resolve(process.env.CORVANE_WINDOWS_BUILD_DIR)
  : path.join(repoDir, "build-win");
const prefix = path.join(windowsBuildDir, "wine-prefix");
const testProgramDir = path.join(windowsBuildDir, "tests");

function wineEnv(extra = {}) {
  return {
    ...process.env,
    WINEPREFIX: prefix,
    WINEARCH: "win64",
    // No Mono or Gecko: they would be offered for download on the first start.
    WINEDLLOVERRIDES: "mscoree,mshtml=",
    WINEDEBUG: "-all",
    ...extra,
  };
}

function windowsPath(unixPath) {
  return "Z:" + path.resolve(unixPath).replace(/\//g, "\\");
}

// The Unix path of a file in the prefix's drive C: ("Program Files/MCPTT Corvane/...").
function driveC(...parts) {
  return path.join(prefix, "drive_c", ...parts);
}

// Makes the prefix if needed and keeps one wineserver running until stop(): every later start
// then costs well under a second.
async function startWine(env) {
  fs.mkdirSync(windowsBuildDir, { recursive: true });
  if (!fs.existsSync(path.join(prefix, "system.reg"))) {
    // Wine 8: in the wineserver session that made a new prefix, the desktop shell's window list
    // (ShellWindows) never answers, so the installer's start through the desktop shell waits for
    // ever; the next session's answers at once. The prefix is therefore made in a session of
    // its own. A new prefix takes some 10 s on a quiet machine.
    const maker = await bootSession(env, ["-i"], 300000);
    await maker.stop();
  }
  return bootSession(env, [], 120000);
}

async function bootSession(env, bootArgs, timeoutMs) {
  const server = track(spawn("wineserver", ["-f", "-p"], { env: wineEnv(env), stdio: "ignore" }));
  const stop = async () => {
    await execFileAsync("wineserver", ["-k"], { env: wineEnv(env), timeout: 30000 }).catch(() => {});
    if (server.exitCode === null) server.kill("SIGKILL");
  };
  // Wine's own services start with the first program and keep its standard streams: start them
  // here, with none, so that a test program's output ends when the program does.
  try {
    await new Promise((resolve, reject) => {
      const boot = track(spawn("wineboot", bootArgs, { env: wineEnv(env), stdio: "ignore" }));
      const timer = setTimeout(() => {
        boot.kill("SIGKILL");
        reject(new Error(`timed out after ${timeoutMs} ms waiting for wineboot to set up ${prefix}`));
      }, timeoutMs);
      boot.on("error", (error) => {
        clearTimeout(timer);
        reject(error);
      });
      boot.on("exit", (code) => {
        clearTimeout(timer);
        resolve(code);
      });
    });
  } catch (error) {
    await stop();
    throw error;
  }
  return { stop };
}

// Runs a Windows program; resolves with its exit code and output. `input` false keeps standard
// input open (the caller gets the child to end it).
// `cwd` (a folder of this machine, inside the prefix for a drive C: folder) is the program's
// current directory.
function runWindows(program, args, { env = {}, timeoutMs = 120000, onChild, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = track(spawn("wine", [program, ...args], { env: wineEnv(env), cwd }));
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => (stdout += d));
    child.stderr.on("data", (d) => (stderr += d));
    const timer = setTimeout(() => child.kill("SIGKILL"), timeoutMs);
    child.on("error", reject);
    // "exit", not "close": a helper that Wine starts may hold the streams open longer.
    child.on("exit", (code, signal) => {
      clearTimeout(timer);
      setTimeout(() => resolve({ code, signal, stdout, stderr }), 100);
    });
    if (onChild) onChild(child);
    else child.stdin.end();
  });
}

async function waitForFile(file, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) return false;
    await new Promise((r) => setTimeout(r, 100));
  }
  return true;
}

module.exports = {
  driveC, prefix, runWindows, startWine, testProgramDir, waitForFile, windowsBuildDir, windowsPath,
};
