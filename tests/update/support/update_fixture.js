"use strict";
// Test material for the updater's node tests: a test certificate authority with a server
// certificate for 127.0.0.1, minisign keys and signatures made by the real tool, a local HTTPS
// update server, a stored-ZIP writer, and runs of the updater probe.
const { execFileSync, spawn } = require("node:child_process");
const fs = require("node:fs");
const https = require("node:https");
const os = require("node:os");
const path = require("node:path");
const zlib = require("node:zlib");
const { buildDir } = require("../../lib/paths");
const { track } = require("../../lib/children");

const probePath = path.join(buildDir, "corvane-update-probe");
const testInstallerPath = path.join(buildDir, "corvane-update-test-installer");

function scratchDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-update-node-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function openssl(args, cwd) {
  execFileSync("openssl", args, { cwd, stdio: "ignore" });
}

// A certificate authority and server certificates signed by it: "server" for 127.0.0.1 and
// localhost, "wrong-host" for a name the updater never asks for.
function makeTestCa(dir) {
  openssl(["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-keyout", "ca.key",
    "-out", "ca.pem", "-subj", "/CN=Corvane update test CA"], dir);
  const sign = (name, altNames) => {
    openssl(["req", "-newkey", "rsa:2048", "-nodes", "-keyout", `${name}.key`, "-out", `${name}.csr`,
      "-subj", `/CN=${name}`], dir);
    fs.writeFileSync(path.join(dir, `${name}.ext`), `subjectAltName=${altNames}\n`);
    openssl(["x509", "-req", "-in", `${name}.csr`, "-CA", "ca.pem", "-CAkey", "ca.key",
      "-CAcreateserial", "-days", "2", "-extfile", `${name}.ext`, "-out", `${name}.pem`], dir);
    return { key: fs.readFileSync(path.join(dir, `${name}.key`)), cert: fs.readFileSync(path.join(dir, `${name}.pem`)) };
  };
  return {
    caFile: path.join(dir, "ca.pem"),
    server: sign("server", "IP:127.0.0.1,DNS:localhost"),
    wrongHost: sign("wrong-host", "DNS:elsewhere.invalid"),
  };
}

// A minisign key pair without password; `pubkey` is the setting's form (base64 of the file).
function makeKey(dir, name) {
  const pub = path.join(dir, `${name}.pub`);
  const secret = path.join(dir, `${name}.key`);
  execFileSync("minisign", ["-G", "-W", "-f", "-p", pub, "-s", secret], { stdio: "ignore" });
  return { pub, secret, pubkey: fs.readFileSync(pub).toString("base64") };
}

// The manifest's signature text for `bytes`: base64 of the minisign signature file.
function sign(dir, key, bytes, { legacy = false, trustedComment = "corvane test" } = {}) {
  const file = path.join(dir, `signed-${process.hrtime.bigint()}`);
  fs.writeFileSync(file, bytes);
  const args = ["-S", "-s", key.secret, "-m", file, "-x", `${file}.minisig`, "-t", trustedComment];
  if (legacy) args.push("-l");
  execFileSync("minisign", args, { stdio: "ignore" });
  return fs.readFileSync(`${file}.minisig`).toString("base64");
}

// A ZIP archive of stored (uncompressed) entries: [{ name, data, unixMode }].
function makeZip(entries) {
  const locals = [];
  const centrals = [];
  let offset = 0;
  for (const { name, data, unixMode = 0o100644 } of entries) {
    const nameBytes = Buffer.from(name, "utf8");
    const crc = zlib.crc32(data);
    const local = Buffer.alloc(30);
    local.writeUInt32LE(0x04034b50, 0);
    local.writeUInt16LE(20, 4);
    local.writeUInt16LE(0x0800, 6); // UTF-8 names
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18);
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    const central = Buffer.alloc(46);
    central.writeUInt32LE(0x02014b50, 0);
    central.writeUInt16LE((3 << 8) | 20, 4); // made by Unix
    central.writeUInt16LE(20, 6);
    central.writeUInt16LE(0x0800, 8);
    central.writeUInt32LE(crc, 16);
    central.writeUInt32LE(data.length, 20);
    central.writeUInt32LE(data.length, 24);
    central.writeUInt16LE(nameBytes.length, 28);
    central.writeUInt32LE((unixMode << 16) >>> 0, 38);
    central.writeUInt32LE(offset, 42);
    locals.push(local, nameBytes, data);
    centrals.push(central, nameBytes);
    offset += local.length + nameBytes.length + data.length;
  }
  const centralSize = centrals.reduce((n, b) => n + b.length, 0);
  const end = Buffer.alloc(22);
  end.writeUInt32LE(0x06054b50, 0);
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(centralSize, 12);
  end.writeUInt32LE(offset, 16);
  return Buffer.concat([...locals, ...centrals, end]);
}

// A local HTTPS update server. `routes` maps a path to a handler (req, res) or to
// { status, body, headers }; every request is recorded with its headers.
async function startUpdateServer(t, tls, routes) {
  const requests = [];
  const server = https.createServer(tls, (req, res) => {
    requests.push({ path: req.url, headers: req.headers });
    const route = routes[req.url];
    if (typeof route === "function") return route(req, res);
    if (!route) {
      res.writeHead(404);
      return res.end();
    }
    const body = route.body === undefined ? "" : typeof route.body === "string" || Buffer.isBuffer(route.body)
      ? route.body : JSON.stringify(route.body);
    res.writeHead(route.status ?? 200, route.headers ?? {});
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return { url: (p) => `https://127.0.0.1:${server.address().port}${p}`, requests, server };
}

// A route that answers 200 and then sends one byte every 200 ms until the client goes: fast
// enough for any stall limit, slow enough to miss any deadline a test sets.
function trickleRoute(req, res) {
  res.writeHead(200);
  const timer = setInterval(() => res.write("x"), 200);
  res.on("close", () => clearInterval(timer));
}

// Runs the probe and resolves with its exit code and the JSON lines it printed.
function runProbe(args, env = {}) {
  return new Promise((resolve, reject) => {
    const child = track(spawn(probePath, args, { env: { ...process.env, ...env } }));
    let out = "";
    let err = "";
    child.stdout.on("data", (d) => (out += d));
    child.stderr.on("data", (d) => (err += d));
    child.on("error", reject);
    child.on("close", (code) => {
      const lines = out.split("\n").filter(Boolean).map((l) => JSON.parse(l));
      resolve({ code, lines, stderr: err });
    });
  });
}

module.exports = {
  makeKey, makeTestCa, makeZip, probePath, runProbe, scratchDir, sign, startUpdateServer,
  testInstallerPath, trickleRoute,
};
