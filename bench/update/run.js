"use strict";
// Benchmark of the update package verification; see README.md. Makes a 100 MiB package, signs it
// with minisign in both modes, serves it over local HTTPS and runs corvane-update-bench.
const { execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const https = require("node:https");
const os = require("node:os");
const path = require("node:path");
const { buildDir } = require("../../tests/lib/paths");

const sizeMiB = Number(process.env.CORVANE_BENCH_MIB || 100);

async function main() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-update-bench-"));
  try {
    const ssl = (args) => execFileSync("openssl", args, { cwd: dir, stdio: "ignore" });
    ssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=bench CA"]);
    ssl(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"]);
    fs.writeFileSync(path.join(dir, "ext"), "subjectAltName=IP:127.0.0.1\n");
    ssl(["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days", "1", "-extfile", "ext", "-out", "server.pem"]);

    const pkg = path.join(dir, "package.bin");
    fs.writeFileSync(pkg, crypto.randomBytes(sizeMiB * 1024 * 1024));
    const mini = (args) => execFileSync("minisign", args, { cwd: dir, stdio: "ignore" });
    mini(["-G", "-W", "-f", "-p", "key.pub", "-s", "key.sec"]);
    mini(["-S", "-s", "key.sec", "-m", pkg, "-x", "prehashed.sig"]);
    mini(["-S", "-l", "-s", "key.sec", "-m", pkg, "-x", "legacy.sig"]);
    const b64 = (name) => fs.readFileSync(path.join(dir, name)).toString("base64");

    const server = https.createServer(
      { key: fs.readFileSync(path.join(dir, "server.key")), cert: fs.readFileSync(path.join(dir, "server.pem")) },
      (req, res) => {
        res.writeHead(200, { "content-length": fs.statSync(pkg).size });
        fs.createReadStream(pkg).pipe(res);
      });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const url = `https://127.0.0.1:${server.address().port}/package`;
    // The server runs in this process, so the bench program runs asynchronously beside it.
    const { spawn } = require("node:child_process");
    const child = spawn(path.join(buildDir, "corvane-update-bench"),
      [url, b64("prehashed.sig"), b64("legacy.sig"), b64("key.pub"), path.join(dir, "ca.pem")], { stdio: "inherit" });
    const code = await new Promise((resolve) => child.on("close", resolve));
    server.close();
    process.exitCode = code;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

main();
