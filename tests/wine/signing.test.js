"use strict";
// The Windows build as the test command makes it (scripts/test.sh): the program, the
// installer's helper and the setup program carry Authenticode signatures (SHA-256) that verify
// against the throwaway test authority left in build-win/signing/test-ca.pem, and a file
// changed after signing no longer verifies. The uninstaller, written by the installer, is
// checked where it lands (windows.test.js).
const test = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { scratchDir } = require("../update/support/update_fixture");
const { windowsBuildDir } = require("./support/wine");

const testCa = path.join(windowsBuildDir, "signing", "test-ca.pem");
const unsigned = fs.existsSync(testCa) ? false : `no ${testCa}: the build was not signed by the test command`;

function verify(file) {
  const run = spawnSync("osslsigncode", ["verify", "-CAfile", testCa, "-in", file], { encoding: "utf8", timeout: 60000 });
  return { ok: run.status === 0, output: run.stdout + run.stderr };
}

test("the signed Windows build", { skip: unsigned }, async (t) => {
  const setups = fs.readdirSync(windowsBuildDir).filter((name) => /^MCPTT Corvane-.+-setup\.exe$/.test(name));
  assert.equal(setups.length, 1, `one setup program in ${windowsBuildDir}: ${setups}`);
  const files = ["mcptt-corvane.exe", "corvane-setup-helper.exe", setups[0]]
    .map((name) => path.join(windowsBuildDir, name));

  await t.test("each file verifies against the test authority, hashed with SHA-256", () => {
    for (const file of files) {
      const { ok, output } = verify(file);
      assert.ok(ok, `${path.basename(file)}: ${output}`);
      assert.match(output, /Message digest algorithm\s*: SHA256/, path.basename(file));
    }
  });

  await t.test("a byte changed after signing fails the check", (t) => {
    const changed = path.join(scratchDir(t), "changed.exe");
    const bytes = fs.readFileSync(files[0]);
    bytes[4096] ^= 1; // inside the code, far from the headers and the signature
    fs.writeFileSync(changed, bytes);
    const { ok, output } = verify(changed);
    assert.equal(ok, false, output);
  });
});
