"use strict";
// The Debian package, built by the README's command: lintian, desktop-file-validate and
// appstreamcli find nothing to complain about, the package holds what a desktop expects
// (program, entry, icons, metainfo, manual page, copyright naming every licence), its
// dependencies come from the program's libraries, and the program unpacked from it opens its
// window under Xvfb with the window class that the desktop entry names.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFile } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { promisify } = require("node:util");
const { repoDir, buildDir } = require("../lib/paths");
const { startXvfb } = require("../lib/xvfb");
const shell = require("../lib/shell");

const run = promisify(execFile);
const APP_ID = "com.tarnwell.corvane";
const ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256];

// Runs a command and gives its exit code and its output, whatever the code.
async function outcome(file, args, options = {}) {
  try {
    const { stdout, stderr } = await run(file, args, { maxBuffer: 16 << 20, ...options });
    return { code: 0, stdout, stderr };
  } catch (error) {
    if (typeof error.code !== "number") throw error;
    return { code: error.code, stdout: error.stdout, stderr: error.stderr };
  }
}

function pngSize(file) {
  const data = fs.readFileSync(file);
  assert.equal(data.toString("latin1", 1, 4), "PNG", file);
  return [data.readUInt32BE(16), data.readUInt32BE(20)];
}

test("the Debian package", { timeout: 40 * 60 * 1000 }, async (t) => {
  const debDir = path.join(buildDir, "deb");
  const built = await run("bash", [path.join(repoDir, "scripts", "build-deb.sh")],
    { cwd: repoDir, env: { ...process.env, CORVANE_DEB_BUILD_DIR: debDir }, maxBuffer: 64 << 20 });
  const deb = /^built (.+\.deb)$/m.exec(built.stdout)[1];
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "corvane-deb-"));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  await run("dpkg-deb", ["-x", deb, root]);
  const desktopFile = path.join(root, "usr/share/applications", `${APP_ID}.desktop`);
  const metainfo = path.join(root, "usr/share/metainfo", `${APP_ID}.metainfo.xml`);

  await t.test("lintian reports no error and no warning", async () => {
    const result = await outcome("lintian", ["--fail-on", "error,warning", deb]);
    const complaints = result.stdout.split("\n").filter((line) => /^[EW]: /.test(line));
    assert.deepEqual(complaints, []);
    assert.equal(result.code, 0, result.stdout + result.stderr);
  });

  await t.test("the desktop entry and the metainfo validate", async () => {
    const entry = await outcome("desktop-file-validate", [desktopFile]);
    assert.equal(entry.code, 0, entry.stdout + entry.stderr);
    assert.equal((entry.stdout + entry.stderr).trim(), "");
    const appstream = await outcome("appstreamcli", ["validate", "--no-net", metainfo]);
    assert.equal(appstream.code, 0, appstream.stdout + appstream.stderr);
    assert.doesNotMatch(appstream.stdout, /^[EW]: /m, appstream.stdout);
  });

  await t.test("the package holds the program, its entry, icons, manual page and licences", async () => {
    assert.ok(fs.statSync(path.join(root, "usr/bin/mcptt-corvane")).mode & 0o111, "the program is executable");
    const entry = fs.readFileSync(desktopFile, "utf8");
    assert.match(entry, /^Name=MCPTT Corvane$/m);
    assert.match(entry, /^Exec=mcptt-corvane$/m);
    assert.match(entry, new RegExp(`^Icon=${APP_ID}$`, "m"));
    for (const size of ICON_SIZES) {
      const icon = path.join(root, `usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png`);
      assert.deepEqual(pngSize(icon), [size, size], icon);
    }
    assert.match(fs.readFileSync(path.join(root, `usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`), "utf8"), /<svg /);
    assert.ok(fs.existsSync(path.join(root, "usr/share/man/man1/mcptt-corvane.1.gz")));
    assert.ok(fs.existsSync(path.join(root, "usr/share/doc/mcptt-corvane/changelog.gz")));
    const copyright = fs.readFileSync(path.join(root, "usr/share/doc/mcptt-corvane/copyright"), "utf8");
    for (const licence of ["LicenseRef-proprietary", "OFL-1.1", "Expat"]) assert.match(copyright, new RegExp(`^License: ${licence}$`, "m"));
    assert.match(copyright, /SIL OPEN FONT LICENSE Version 1\.1/);

    // Dependencies come from the program's libraries, with versions, not from a hand-made list.
    const depends = (await run("dpkg-deb", ["-f", deb, "Depends"])).stdout;
    for (const library of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libsodium23", "libcurl4"]) {
      assert.match(depends, new RegExp(`${library} \\(>= `), depends);
    }
    // F3 on Wayland comes through the desktop portal, which the program can run without.
    assert.equal((await run("dpkg-deb", ["-f", deb, "Recommends"])).stdout.trim(), "xdg-desktop-portal");
  });

  await t.test("the unpacked program opens its window with the entry's window class", { timeout: 120000 }, async () => {
    const x = await startXvfb();
    const profile = shell.freshProfile(x.env);
    const program = shell.startProgram(path.join(root, "usr/bin/mcptt-corvane"), [], profile.env);
    try {
      const id = await shell.findWindow(x, "MCPTT Corvane", 60000, program);
      const wmClass = await x.run("xprop", ["-id", id, "WM_CLASS"]);
      const startupClass = /^StartupWMClass=(.+)$/m.exec(fs.readFileSync(desktopFile, "utf8"))[1];
      assert.match(wmClass, new RegExp(`"${startupClass.replace(/\./g, "\\.")}"\\s*$`), wmClass);
      assert.match(await x.run("xprop", ["-id", id, "_NET_WM_ICON"]), /Icon \(32 x 32\)/);
    } finally {
      await program.stop();
      profile.remove();
      await x.stop();
    }
  });
});
