"use strict";
// The real shell (its update test variant: update server https://127.0.0.1:21814, the build
// tree's test key and authority) under Xvfb: the hourly loop's first cycle finds 1.0.1,
// downloads and verifies it, starts the recording installer with the shell's own arguments and
// ends with exit code 0; with a bad signature it starts nothing and keeps running.
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawn } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { buildDir } = require("../lib/paths");
const { track } = require("../lib/children");
const { startXvfb, waitFor } = require("../lib/xvfb");
const shell = require("../lib/shell");
const { makeKey, scratchDir, startUpdateServer, testInstallerPath } = require("./support/update_fixture");

const PORT = 21814;
const keyDir = path.join(buildDir, "tests", "update-e2e");
const shellPath = path.join(buildDir, "mcptt-corvane-update-e2e");
const WAIT_MS = 60000;

let x, lock;
before(async () => {
  // Only this test listens on the fixed port of the update variant.
  lock = track(spawn("flock", ["/tmp/corvane-update-e2e.lock", "sh", "-c", "echo locked; exec cat"], { stdio: ["pipe", "pipe", "ignore"] }));
  await new Promise((resolve, reject) => {
    lock.stdout.once("data", resolve);
    lock.once("exit", () => reject(new Error("could not take the lock of the update port")));
  });
  x = await startXvfb();
}, { timeout: 240000 });
after(async () => {
  lock?.stdin.end();
  await x?.stop();
});

function signWithBuildKey(dir, bytes) {
  const file = path.join(dir, "package.bin");
  fs.writeFileSync(file, bytes);
  execFileSync("minisign", ["-S", "-s", path.join(keyDir, "release.key"), "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
  return fs.readFileSync(`${file}.minisig`).toString("base64");
}

async function runShell(t, signatureFor) {
  const dir = scratchDir(t);
  const temp = scratchDir(t);
  const record = path.join(dir, "record.json");
  const installer = fs.readFileSync(testInstallerPath);
  const server = await startUpdateServer(t, {
    key: fs.readFileSync(path.join(keyDir, "server.key")),
    cert: fs.readFileSync(path.join(keyDir, "server.pem")),
  }, {
    "/updates/latest.json": { body: { version: "1.0.1", pub_date: "2026-12-16T10:00:00Z", platforms: { "linux-x86_64": { url: `https://127.0.0.1:${PORT}/package`, signature: signatureFor(dir, installer) } } } },
    "/package": { body: installer },
  });
  server.server.close();
  await new Promise((resolve) => server.server.listen(PORT, "127.0.0.1", resolve));

  const profile = shell.freshProfile({ ...x.env, TMPDIR: temp, CORVANE_TEST_INSTALLER_RECORD: record });
  t.after(() => profile.remove());
  const program = shell.startProgram(shellPath, ["--console", "two words"], profile.env);
  t.after(() => program.stop());
  return { program, server, record, temp };
}

test("the shell installs a verified update and exits 0", { timeout: 120000 }, async (t) => {
  const { program, server, record } = await runShell(t, signWithBuildKey);
  const exit = await Promise.race([program.exited, new Promise((r) => setTimeout(() => r(null), WAIT_MS))]);
  assert.ok(exit, `the shell did not end; asked for ${server.requests.map((r) => r.path)}\n${program.stderr}`);
  assert.equal(exit.code, 0, exit.stderr);
  assert.deepEqual(server.requests.map((r) => r.path), ["/updates/latest.json", "/package"]);
  assert.equal(server.requests[0].headers["user-agent"], "mcptt-corvane-updater/1.0.0");
  await waitFor(() => fs.existsSync(record), 10000, "the installer's record");
  const args = JSON.parse(fs.readFileSync(record, "utf8"));
  assert.match(args[0], /MCPTT Corvane-1\.0\.1-installer$/);
  assert.deepEqual(args.slice(1), ["/P", "/R", "/UPDATE", "/ARGS", "--console", "two words"]);
});

test("a bad signature starts nothing and the shell keeps running", { timeout: 120000 }, async (t) => {
  const { program, server, record, temp } = await runShell(t, (dir) => {
    const other = makeKey(dir, "other");
    const file = path.join(dir, "package.bin");
    fs.writeFileSync(file, fs.readFileSync(testInstallerPath));
    execFileSync("minisign", ["-S", "-s", other.secret, "-m", file, "-x", `${file}.minisig`], { stdio: "ignore" });
    return fs.readFileSync(`${file}.minisig`).toString("base64");
  });
  await waitFor(() => server.requests.some((r) => r.path === "/package"), WAIT_MS, "the package download");
  // Time enough to have started an installer. The shell tells the refusal only to its page, so
  // there is no later message outside it to wait for.
  await new Promise((r) => setTimeout(r, 2000));
  assert.equal(program.child.exitCode, null, "the shell is still running");
  assert.equal(fs.existsSync(record), false, "no installer was started");
  assert.deepEqual(fs.readdirSync(temp).filter((n) => n.startsWith("MCPTT Corvane")), [], "nothing was written");
});
