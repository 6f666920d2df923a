"use strict";
// One update cycle end to end inside the probe: check, "update-installing", download, minisign
// check against a key made by the real tool, hand-over to a recording installer, exit 0 — or
// exactly one "update-failed" with nothing written or started.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {
  makeKey, makeTestCa, makeZip, runProbe, scratchDir, sign, startUpdateServer, testInstallerPath,
  trickleRoute,
} = require("./support/update_fixture");

test("update cycle", async (t) => {
  const dir = scratchDir(t);
  const ca = makeTestCa(dir);
  const key = makeKey(dir, "release");
  const otherKey = makeKey(dir, "other");
  const installer = fs.readFileSync(testInstallerPath);
  const routes = {};
  const server = await startUpdateServer(t, ca.server, routes);

  // Serves `pkg` with `signature` and runs one cycle; returns what the probe printed, the
  // installer's record (or null) and what was left in the temporary directory.
  async function cycle(t, pkg, signature, { route, args = ["--flag", "two words"], extra = [] } = {}) {
    const temp = scratchDir(t);
    const record = path.join(scratchDir(t), "record.json");
    routes["/package"] = route ?? { body: pkg, headers: { "content-length": `+${pkg.length}` } };
    routes["/updates/latest.json"] = { body: { version: "v1.0.1", platforms: { "linux-x86_64": { url: server.url("/package"), signature } } } };
    const run = await runProbe(
      ["--mode", "cycle", "--endpoint", server.url("/updates/latest.json"), "--ca", ca.caFile,
        "--pubkey", key.pubkey, "--temp", temp, "--stall-limit", "2", ...args.flatMap((a) => ["--arg", a]), ...extra],
      { CORVANE_TEST_INSTALLER_RECORD: record });
    // The installer runs on its own after the probe has ended; give it a moment to write.
    for (let i = 0; i < 150 && run.code === 0 && !fs.existsSync(record) && run.lines.at(-1)?.cleanup; i++)
      await new Promise((r) => setTimeout(r, 100));
    const started = fs.existsSync(record) ? JSON.parse(fs.readFileSync(record, "utf8")) : null;
    return { ...run, started, left: fs.readdirSync(temp) };
  }

  await t.test("a verified ELF installer is started with the installer arguments, then exit 0", async (t) => {
    const run = await cycle(t, installer, sign(dir, key, installer));
    assert.equal(run.code, 0);
    // The shell lets go of the profile before the installer starts, then cleans up and ends.
    assert.deepEqual(run.lines, [{ emit: "update-installing", payload: "1.0.1" }, { release: true }, { cleanup: true }]);
    assert.ok(run.started, "the installer ran");
    assert.deepEqual(run.started.slice(1), ["/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words"]);
    assert.match(run.started[0], /\/MCPTT Corvane-1\.0\.1-updater-[A-Za-z0-9]+\/MCPTT Corvane-1\.0\.1-installer$/);
    assert.equal(run.left.length, 1);
    assert.equal(server.requests.at(-1).headers.accept, "application/octet-stream");
  });

  await t.test("a ZIP holding the installer, signed in legacy mode", async (t) => {
    const zip = makeZip([{ name: "README.txt", data: Buffer.from("notes") }, { name: "bin/setup", data: installer, unixMode: 0o100755 }]);
    const run = await cycle(t, zip, sign(dir, key, zip, { legacy: true }), { args: [] });
    assert.equal(run.code, 0);
    assert.deepEqual(run.started?.slice(1), ["/P", "/R", "/UPDATE", "/ARGS"]);
    assert.match(run.started[0], /\/bin\/setup$/);
  });

  await t.test("refused packages: one update-failed, nothing written or started", async (t) => {
    const changed = Buffer.from(installer);
    changed[changed.length - 1] ^= 1;
    const signature = sign(dir, key, installer);
    const decoded = Buffer.from(signature, "base64").toString();
    const swapped = Buffer.from(decoded.replace("trusted comment: corvane test", "trusted comment: corvane 9.9.9")).toString("base64");
    const unknown = Buffer.from("#!/bin/sh\necho not an installer\n");
    const escaping = makeZip([{ name: "setup", data: installer }, { name: "../escaped", data: installer }]);
    const cases = [
      ["changed by one byte", changed, signature, /does not verify/],
      ["signed by another key", installer, sign(dir, otherKey, installer), /different key/],
      ["trusted comment swapped", installer, swapped, /trusted comment does not verify/],
      ["garbage base64", installer, "!!not base64!!", /signature is not base64/],
      ["unknown bytes, validly signed", unknown, sign(dir, key, unknown), /invalid update package format/],
      ["ZIP entry leaving the directory", escaping, sign(dir, key, escaping), /unsafe entry "\.\.\/escaped"/],
    ];
    for (const [what, pkg, sig, message] of cases) {
      const run = await cycle(t, pkg, sig);
      assert.equal(run.code, 0, what);
      assert.equal(run.lines.length, 3, `${what}: ${JSON.stringify(run.lines)}`);
      assert.deepEqual(run.lines[0], { emit: "update-installing", payload: "1.0.1" }, what);
      assert.equal(run.lines[1].emit, "update-failed", what);
      assert.match(run.lines[1].payload, message, what);
      assert.deepEqual(run.lines[2], { cycle: "wait" }, what);
      assert.equal(run.started, null, `${what}: nothing started`);
      assert.deepEqual(run.left, [], `${what}: nothing written`);
    }
  });

  await t.test("download failures", { timeout: 120_000 }, async (t) => {
    const sizeLimit = ["--package-limit", String(installer.length - 1)];
    const cases = [
      ["404", { status: 404 }, /^Download request failed with status: 404 Not Found$/],
      ["stalls mid-body", (req, res) => { res.writeHead(200, { "content-length": "1000" }); res.write("0123456789"); }, /broke off/],
      ["ends short", (req, res) => { res.writeHead(200, { "content-length": "1000" }); res.end("0123456789"); }, /broke off/],
      ["announced larger than the size limit", undefined, /larger than the limit of \d+ bytes/, sizeLimit],
      ["unannounced and larger than the size limit", (req, res) => { res.writeHead(200); res.end(installer); },
        /larger than the limit of \d+ bytes/, sizeLimit],
      ["trickled faster than the stall limit, past the deadline", trickleRoute,
        /did not finish within 3 s/, ["--download-limit", "3"]],
    ];
    for (const [what, route, message, extra = []] of cases) {
      const run = await cycle(t, installer, sign(dir, key, installer), { route, extra });
      assert.deepEqual(run.lines.map((l) => l.emit ?? l.cycle), ["update-installing", "update-failed", "wait"], what);
      assert.match(run.lines[1].payload, message, what);
      assert.equal(run.started, null, what);
      assert.deepEqual(run.left, [], `${what}: nothing written`);
    }
  });

  await t.test("an installer that cannot be started gives the shell back what it let go of", async (t) => {
    // An ELF header over nothing: the system refuses to run it.
    const broken = Buffer.concat([Buffer.from([0x7f, 0x45, 0x4c, 0x46]), Buffer.alloc(512, 0)]);
    const run = await cycle(t, broken, sign(dir, key, broken));
    assert.deepEqual(run.lines.map((l) => Object.keys(l)[0] === "emit" ? l.emit : Object.keys(l)[0]),
      ["update-installing", "release", "resume", "update-failed", "cycle"], JSON.stringify(run.lines));
    assert.match(run.lines[3].payload, /could not start the installer/);
    assert.deepEqual(run.left, [], "its directory removed");
  });

  await t.test("an install that returns without ending the process asks for a restart", async (t) => {
    const run = await cycle(t, installer, sign(dir, key, installer), { args: [] , extra: ["--end-process", "no"] });
    assert.deepEqual(run.lines, [
      { emit: "update-installing", payload: "1.0.1" }, { release: true }, { cleanup: true }, { end_process: "returned" },
      { restart: true }, { cycle: "stopped" },
    ]);
  });

  await t.test("download pieces, announced total and one finished call", async (t) => {
    const announced = await cycle(t, installer, sign(dir, key, installer), { extra: ["--mode", "download"] });
    assert.deepEqual(announced.lines, [{ download: "ok", pieces: announced.lines[0].pieces, bytes: installer.length, totals: [installer.length], finished: 1 }]);
    assert.ok(announced.lines[0].pieces > 1, "the body arrives in pieces");
    const chunked = (req, res) => { res.writeHead(200, { "content-length": "12abc" }); res.end(installer); };
    const unknown = await cycle(t, installer, sign(dir, key, installer), { route: chunked, extra: ["--mode", "download"] });
    assert.deepEqual(unknown.lines[0].totals, [null], "a malformed Content-Length gives no total");
  });

  await t.test("nothing newer: a silent cycle", async (t) => {
    routes["/updates/latest.json"] = { body: { version: "1.0.0", url: server.url("/package"), signature: "x" } };
    const run = await runProbe(["--mode", "cycle", "--endpoint", server.url("/updates/latest.json"), "--ca", ca.caFile, "--pubkey", key.pubkey]);
    assert.deepEqual(run.lines, [{ cycle: "wait" }]);
  });
});
