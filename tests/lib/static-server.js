"use strict";
// Serves a directory (normally build/content, byte for byte as the shell serves it) over plain
// HTTP on 127.0.0.1. http://127.0.0.1 is a secure context in Chromium, like the shell's scheme.
const http = require("node:http");
const fs = require("node:fs");
const path = require("node:path");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".orange": "text/css; charset=utf-8",
  ".png": "image/jpeg", // the logos are JPEG data under .png names
  "": "text/javascript; charset=utf-8", // "/alawmulaw"
};

async function startStaticServer(rootDir) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const urlPath = decodeURIComponent(new URL(req.url, "http://x").pathname);
    requests.push(urlPath);
    const file = path.join(rootDir, path.normalize(urlPath).replace(/^([/\\])+/, ""));
    if (!file.startsWith(rootDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      res.writeHead(404).end("not found");
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream",
      "Cache-Control": "no-store" });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

module.exports = { startStaticServer };
