"use strict";
// The two logos are JPEG pictures kept under .png names, at the sizes the pages are laid out for.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { contentDir } = require("../lib/paths");

// Width and height from the first start-of-frame segment of a JPEG stream.
function jpegSize(bytes) {
  assert.deepEqual([...bytes.subarray(0, 2)], [0xff, 0xd8], "starts as a JPEG stream");
  let at = 2;
  while (at + 9 < bytes.length) {
    assert.equal(bytes[at], 0xff, `segment marker at ${at}`);
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    const isStartOfFrame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (isStartOfFrame) return { width: bytes.readUInt16BE(at + 7), height: bytes.readUInt16BE(at + 5) };
    at += 2 + length;
  }
  throw new Error("no start-of-frame segment");
}

test("the served logos are JPEG data of 1024x1024 and 1024x268", () => {
  for (const [file, size] of [["mcptt-logo.png", { width: 1024, height: 1024 }], ["tarnwell-logo.png", { width: 1024, height: 268 }]]) {
    assert.deepEqual(jpegSize(fs.readFileSync(path.join(contentDir, "assets", file))), size, file);
  }
});
