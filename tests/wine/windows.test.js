"use strict";
// The Windows build under Wine (scripts/build-windows.sh makes build-win/ first): the installer
// refuses to install without the WebView2 runtime (or runs the runtime's installer beside it),
// installs per user without elevation by default and for all users on request; the installed
// program, finding no WebView2 runtime, ends with the fatal message; a second copy cannot take F3 from the first; the updater on WinHTTP reaches a local
// HTTPS server through the system's trusted roots, verifies a real minisign signature and hands
// an installer the update arguments; our NSIS installer, so handed over, updates the install
// the program came from and starts the program again (through the desktop's shell) with the
// handed-over arguments; each uninstaller removes its own install.
const test = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { startXvfb } = require("../lib/xvfb");
const {
  makeKey, makeTestCa, scratchDir, sign, startUpdateServer,
} = require("../update/support/update_fixture");
const {
  driveC, runWindows, startWine, testProgramDir, waitForFile, windowsBuildDir, windowsPath,
} = require("./support/wine");

const version = "1.0.0";
const setup = path.join(windowsBuildDir, `MCPTT Corvane-${version}-setup.exe`);
const wineUser = os.userInfo().username;
const perUserDir = driveC("users", wineUser, "AppData", "Local", "Programs", "MCPTT Corvane");
const perUserWindowsDir = `C:\\users\\${wineUser}\\AppData\\Local\\Programs\\MCPTT Corvane`;
const allUsersDir = driveC("Program Files", "MCPTT Corvane");
const perUserShortcut = driveC("users", wineUser, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu", "Programs", "MCPTT Corvane.lnk");
const allUsersShortcut = driveC("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs", "MCPTT Corvane.lnk");
const settingsKey = "Software\\tarnwell\\MCPTT Corvane";
const uninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.tarnwell.corvane";
const runtimeKey = "HKLM\\Software\\Wow6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const testCa = path.join(windowsBuildDir, "signing", "test-ca.pem");
const program = (name) => path.join(testProgramDir, name);
const hostSources = fs.readdirSync(path.join(__dirname, "..", "..", "src", "platform", "win32"))
  .filter((f) => f.endsWith(".cpp"))
  .some((f) => /create_host\(HostOptions/.test(fs.readFileSync(path.join(__dirname, "..", "..", "src", "platform", "win32", f), "utf8")));
// Until the WebView2 host exists, the Windows build makes no program and no installer.
const noProgram = hostSources ? false : "no WebView2 host in src/platform/win32 yet";

// The manifest offering 1.0.1, with the package under the NSIS key (preferred) and a decoy
// under the plain key.
function manifestFor(server, signature) {
  return {
    version: "v1.0.1",
    platforms: {
      "windows-x86_64": { url: server.url("/other"), signature: "unused" },
      "windows-x86_64-nsis": { url: server.url("/package"), signature },
    },
  };
}

// A plain-http update server on 127.0.0.1 with the same routes and request record.
async function startPlainServer(t, routes) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ path: req.url, headers: req.headers });
    const route = routes[req.url];
    if (!route) return res.writeHead(404).end();
    const body = typeof route.body === "string" || Buffer.isBuffer(route.body) ? route.body : JSON.stringify(route.body);
    res.writeHead(200).end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return { url: (p) => `http://127.0.0.1:${server.address().port}${p}`, requests };
}

// A registry value as `reg query` shows it, or null when the key or value is missing.
async function readRegistry(key, name, env) {
  const run = await runWindows("reg", ["query", key, "/v", name], { env });
  const line = run.stdout.split(/\r?\n/).find((l) => l.trim().startsWith(`${name} `));
  return line ? line.trim().split(/\s{4}/)[2] ?? "" : null;
}

// Removes what earlier runs installed in the kept prefix, and the stand-in runtime.
async function forgetInstalls(env) {
  for (const dir of [perUserDir, allUsersDir, driveC("corvane-test")]) fs.rmSync(dir, { recursive: true, force: true });
  for (const file of [perUserShortcut, allUsersShortcut]) fs.rmSync(file, { force: true });
  for (const root of ["HKCU", "HKLM"])
    for (const key of [settingsKey, uninstallKey]) await runWindows("reg", ["delete", `${root}\\${key}`, "/f"], { env });
  await runWindows("reg", ["delete", runtimeKey, "/f"], { env });
}

// The Evergreen runtime's registered version, as its installer leaves it (the runtime itself
// cannot run here; the installer only looks for the record).
async function registerRuntime(env) {
  const run = await runWindows("reg", ["add", runtimeKey, "/v", "pv", "/d", "120.0.2210.91", "/f"], { env });
  assert.equal(run.code, 0, run.stdout + run.stderr);
}

// The Windows subsystem a program's PE header names: 2 a windowed program, 3 a console one.
function peSubsystem(file) {
  const bytes = fs.readFileSync(file);
  const pe = bytes.readUInt32LE(0x3c);
  // After the signature (4 bytes) and the file header (20), at the same place in PE32 and PE32+.
  return bytes.readUInt16LE(pe + 4 + 20 + 68);
}

// Lines of the recording installer's record (one argument per line), or null.
function readRecord(file) {
  if (!fs.existsSync(file)) return null;
  return fs.readFileSync(file, "utf8").split("\n").slice(0, -1);
}

test("the Windows build under Wine", { timeout: 900000 }, async (t) => {
  assert.ok(fs.existsSync(program("update_probe.exe")), `no Windows build in ${windowsBuildDir}: run scripts/build-windows.sh`);
  const x = await startXvfb();
  t.after(() => x.stop());
  const display = { DISPLAY: x.display };
  const wine = await startWine(display);
  t.after(() => wine.stop());

  await forgetInstalls(display);

  await t.test("without the WebView2 runtime the installer copies nothing", { skip: noProgram }, async (t) => {
    assert.ok(fs.existsSync(setup), `${setup} was not built`);
    const bare = await runWindows(setup, ["/S"], { env: display });
    assert.equal(bare.code, 3, bare.stdout + bare.stderr);
    assert.equal(fs.existsSync(perUserDir), false);

    // The copy that an all-users setup starts elevated runs as the administrator who gave the
    // rights, whose registry does not hold a runtime the user installed for themselves: the
    // user's copy looked before it elevated, and the elevated copy does not look again.
    const elevated = await runWindows(setup, ["/S", "/ELEVATED", "/ALLUSERS"], { env: display });
    assert.equal(elevated.code, 0, elevated.stdout + elevated.stderr);
    assert.ok(fs.existsSync(path.join(allUsersDir, "mcptt-corvane.exe")));
    await forgetInstalls(display);

    // The site put the runtime's standalone installer beside the setup program: it is run
    // silently with a silent setup. This stand-in installs nothing, so the setup still stops.
    const dir = scratchDir(t);
    fs.copyFileSync(setup, path.join(dir, "setup.exe"));
    fs.copyFileSync(program("recording_installer.exe"), path.join(dir, "MicrosoftEdgeWebView2RuntimeInstallerX64.exe"));
    const record = path.join(dir, "runtime-record.txt");
    const beside = await runWindows(path.join(dir, "setup.exe"), ["/S"], { env: { ...display, CORVANE_TEST_INSTALLER_RECORD: windowsPath(record) } });
    assert.equal(beside.code, 3);
    assert.deepEqual(readRecord(record), ["/silent", "/install"]);
    assert.equal(fs.existsSync(perUserDir), false);
  });

  await t.test("by default per user: no elevation, the user's local programs folder and HKCU", { skip: noProgram }, async () => {
    await registerRuntime(display);
    // Windows starts it as the user who runs it: its manifest asks for no administrator.
    const manifest = fs.readFileSync(setup, "latin1");
    assert.match(manifest, /requestedExecutionLevel level="asInvoker"/);
    // The installer runs its helper at every install and update (the shortcut's id, and the
    // program's start when elevated): a console program would flash a console window up.
    assert.equal(peSubsystem(path.join(windowsBuildDir, "corvane-setup-helper.exe")), 2);
    const run = await runWindows(setup, ["/S"], { env: display });
    assert.equal(run.code, 0, run.stderr);
    for (const file of ["mcptt-corvane.exe", "WebView2Loader.dll", "uninstall.exe",
      "licenses/WebView2-LICENSE.txt", "licenses/Barlow-OFL.txt", "licenses/libsodium.txt",
      "licenses/brotli.txt", "licenses/libzip.txt", "licenses/zlib.txt"])
      assert.ok(fs.existsSync(path.join(perUserDir, file)), `${file} installed`);
    assert.ok(fs.existsSync(perUserShortcut), "the user's own Start-menu shortcut");
    assert.equal(fs.existsSync(allUsersShortcut), false);
    assert.equal(await readRegistry(`HKCU\\${settingsKey}`, "InstallDir", display), perUserWindowsDir);
    assert.equal(await readRegistry(`HKCU\\${uninstallKey}`, "UninstallString", display), `"${perUserWindowsDir}\\uninstall.exe"`);
    assert.equal(await readRegistry(`HKLM\\${settingsKey}`, "InstallDir", display), null);
    assert.equal(await readRegistry(`HKLM\\${uninstallKey}`, "DisplayName", display), null);
    if (fs.existsSync(testCa)) {
      // The uninstaller is signed as the installer writes it.
      const verify = spawnSync("osslsigncode", ["verify", "-CAfile", testCa, "-in", path.join(perUserDir, "uninstall.exe")], { encoding: "utf8" });
      assert.equal(verify.status, 0, verify.stdout + verify.stderr);
    }
  });

  await t.test("for all users on request, under Program Files and HKLM; the site's option recorded", { skip: noProgram }, async () => {
    const run = await runWindows(setup, ["/S", "/MANAGED"], { env: display });
    assert.equal(run.code, 0, run.stderr);
    assert.ok(fs.existsSync(path.join(allUsersDir, "mcptt-corvane.exe")));
    assert.ok(fs.existsSync(allUsersShortcut), "the Start-menu shortcut for all users");
    assert.equal(await readRegistry(`HKLM\\${settingsKey}`, "InstallDir", display), "C:\\Program Files\\MCPTT Corvane");
    assert.equal(await readRegistry(`HKLM\\${settingsKey}`, "ManagedUpdates", display), "0x1");
    assert.equal(await readRegistry(`HKLM\\${uninstallKey}`, "DisplayVersion", display), version);
    // The per-user install is untouched.
    assert.equal(await readRegistry(`HKCU\\${settingsKey}`, "InstallDir", display), perUserWindowsDir);
  });

  await t.test("the installed program finds no WebView2 runtime and ends with the fatal message", { skip: noProgram }, async () => {
    await runWindows("reg", ["delete", runtimeKey, "/f"], { env: display });
    const run = await runWindows(path.join(perUserDir, "mcptt-corvane.exe"), [], { env: display, timeoutMs: 60000 });
    assert.equal(run.signal, null, "ended by itself");
    assert.notEqual(run.code, 0);
    assert.match(run.stderr, /error while running MCPTT Corvane: .*WebView2/);
  });

  await t.test("a second copy cannot register F3 while the first holds it", async () => {
    let first;
    const firstRun = new Promise((resolve, reject) => {
      runWindows(program("win32_hotkey_probe.exe"), ["hold"], {
        env: display,
        timeoutMs: 120000,
        onChild: (child) => {
          first = child;
          child.stdout.on("data", (d) => /holding/.test(String(d)) && resolve());
        },
      }).then((run) => reject(new Error(`the first copy ended: ${JSON.stringify(run)}`)));
    });
    await firstRun;
    const second = await runWindows(program("win32_hotkey_probe.exe"), ["try"], { env: display });
    first.stdin.end();
    assert.equal(second.code, 0, `the second registration was refused: ${second.stdout}`);
    assert.match(second.stdout, /registration: .*1409/);
    // Once the first copy has ended, F3 is free again.
    await new Promise((resolve) => first.once("close", resolve));
    const later = await runWindows(program("win32_hotkey_probe.exe"), ["try"], { env: display });
    assert.equal(later.code, 1, later.stdout);
  });

  await t.test("the WebView2 host's pieces that need no runtime", { skip: noProgram }, async () => {
    const logo = path.join(__dirname, "..", "..", "content", "assets", "mcptt-logo.png");
    const run = await runWindows(program("webview2_host_probe.exe"), [windowsPath(logo)], { env: display });
    assert.equal(run.code, 0, run.stdout + run.stderr);
    assert.match(run.stdout, /^all checks passed$/m);
  });

  // What the restarted program does before its WebView2 environment, with the host's own code.
  await t.test("a restarted copy waits for the old one, then retries while the profile is held", async (t) => {
    const dir = scratchDir(t);
    const results = (file) => Object.fromEntries(fs.readFileSync(file, "utf8").trim().split(/\r?\n/)
      .map((line) => line.split(" ")).map(([key, ...values]) => [key, values]));
    const copyFile = path.join(dir, "copy.txt");
    const old = await runWindows(program("profile_handover_probe.exe"), ["restart", windowsPath(copyFile), "1500"], { env: display });
    assert.equal(old.code, 0, old.stdout + old.stderr);
    const deadline = Date.now() + 60000;
    while (!(fs.existsSync(copyFile) && /^end$/m.test(fs.readFileSync(copyFile, "utf8"))) && Date.now() < deadline)
      await new Promise((r) => setTimeout(r, 200));
    const seen = results(copyFile);
    t.diagnostic(fs.readFileSync(copyFile, "utf8").trim().replace(/\r?\n/g, "; "));
    assert.ok(seen.end, fs.readFileSync(copyFile, "utf8"));
    // The old copy lived 1.5 s after starting the new one: the new one waited for its end.
    assert.equal(seen.previous[0], "ended");
    assert.ok(Number(seen.previous[1]) >= 500 && Number(seen.previous[1]) < 10000, `waited ${seen.previous[1]} ms`);
    // Held three times, then free: S_OK at the fourth attempt after 250 + 500 + 1000 ms of
    // pauses, during which posted work ran.
    assert.deepEqual(seen.freed.slice(0, 2), ["0x00000000", "4"]);
    assert.ok(Number(seen.freed[2]) >= 1700 && Number(seen.freed[2]) < 5000, `retried for ${seen.freed[2]} ms`);
    assert.equal(seen.freed[3], "1", "posted work ran during the pauses");
    // Held for good: the last result once 10 s are up.
    assert.equal(seen.held[0], "0x8007139f");
    assert.ok(Number(seen.held[2]) >= 10000 && Number(seen.held[2]) < 13000, `gave up after ${seen.held[2]} ms`);
    // Overtaken during the first pause: E_ABORT, no second attempt.
    assert.deepEqual(seen.overtaken.slice(0, 2), ["0x80004004", "1"]);
    // No runtime: one attempt, no pause.
    assert.deepEqual(seen.missing.slice(0, 2), ["0x80070002", "1"]);

    // Started by anything but an earlier copy of itself: no wait at all.
    const aloneFile = path.join(dir, "alone.txt");
    const alone = await runWindows(program("profile_handover_probe.exe"), ["alone", windowsPath(aloneFile)], { env: display });
    assert.equal(alone.code, 0, alone.stdout + alone.stderr);
    assert.equal(results(aloneFile).previous[0], "none");
  });

  await t.test("the hand-over starts an installer in a folder with blanks, arguments intact", async () => {
    const run = await runWindows(program("handover_probe.exe"), [windowsPath(program("recording_installer.exe"))], { env: display });
    assert.equal(run.code, 0, run.stdout);
    assert.match(run.stdout, /^ok/m);
  });

  await t.test("the updater on WinHTTP: trusted roots, signature, hand-over", async (t) => {
    const dir = scratchDir(t);
    const ca = makeTestCa(dir);
    const key = makeKey(dir, "release");
    const installer = fs.readFileSync(program("recording_installer.exe"));
    const routes = {};
    const server = await startUpdateServer(t, ca.server, routes);
    routes["/package"] = { body: installer };
    routes["/updates/latest.json"] = { body: manifestFor(server, sign(dir, key, installer)) };
    const runProbe = async (on, args, env = {}) => {
      const run = await runWindows(program("update_probe.exe"),
        ["--endpoint", on.url("/updates/latest.json"), "--pubkey", key.pubkey, ...args], { env: { ...display, ...env } });
      const lines = run.stdout.split(/\r?\n/).filter(Boolean).map((l) => JSON.parse(l));
      return { ...run, lines };
    };
    const probe = (args, env) => runProbe(server, args, env);

    // The test authority is not among the system's roots yet: WinHTTP refuses the server.
    const untrusted = await probe(["--mode", "check"]);
    assert.equal(untrusted.lines[0]?.check, "error", JSON.stringify(untrusted.lines));
    assert.match(untrusted.lines[0].message, /^request to https:\/\/127\.0\.0\.1:\d+\/updates\/latest\.json failed: .*\(\d+\)$/);

    const trusted = await runWindows(program("trust_root.exe"), [windowsPath(ca.caFile)], { env: display });
    assert.equal(trusted.code, 0, trusted.stdout);
    const afterTrust = await probe(["--mode", "check"]);
    let useServer = server;
    let plain = [];
    if (afterTrust.lines[0]?.check === "error" && /\(12157\)$/.test(afterTrust.lines[0].message)) {
      // Wine's WinHTTP does not take the authority from the root store: the rest runs over
      // plain http (a test-only setting of the probe), everything else unchanged.
      t.diagnostic(`after trusting the test authority: ${afterTrust.lines[0].message}; going on over plain http`);
      useServer = await startPlainServer(t, routes);
      plain = ["--plain-http", "yes"];
      routes["/updates/latest.json"] = { body: manifestFor(useServer, sign(dir, key, installer)) };
    }
    const probeOn = (args, env) => runProbe(useServer, [...plain, ...args], env);

    const check = await probeOn(["--mode", "check"]);
    assert.deepEqual(check.lines, [{ check: "offer", version: "1.0.1", url: useServer.url("/package") }]);
    const asked = useServer.requests.at(-1);
    assert.equal(asked.headers["user-agent"], "mcptt-corvane-updater/1.0.0");
    assert.equal(asked.headers.accept, "application/json");

    const temp = scratchDir(t);
    const record = path.join(scratchDir(t), "record.txt");
    const cycle = await probeOn(["--mode", "cycle", "--temp", windowsPath(temp), "--arg", "--flag", "--arg", "two words"],
      { CORVANE_TEST_INSTALLER_RECORD: windowsPath(record) });
    assert.equal(cycle.code, 0, cycle.stderr);
    assert.deepEqual(cycle.lines, [{ emit: "update-installing", payload: "1.0.1" }, { release: true }, { cleanup: true }]);
    assert.equal(useServer.requests.at(-1).headers.accept, "application/octet-stream");
    assert.ok(await waitForFile(record, 30000), "the installer was started");
    assert.deepEqual(readRecord(record), ["/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words"]);
    const [updaterDir] = fs.readdirSync(temp);
    assert.match(updaterDir, /^MCPTT Corvane-1\.0\.1-updater-/);
    assert.deepEqual(fs.readdirSync(path.join(temp, updaterDir)), ["MCPTT Corvane-1.0.1-installer.exe"]);

    // One byte changed after signing: refused, nothing written or started.
    const changed = Buffer.from(installer);
    changed[changed.length - 1] ^= 1;
    routes["/package"] = { body: changed };
    const refusedTemp = scratchDir(t);
    const refusedRecord = path.join(scratchDir(t), "record.txt");
    const refused = await probeOn(["--mode", "cycle", "--temp", windowsPath(refusedTemp)],
      { CORVANE_TEST_INSTALLER_RECORD: windowsPath(refusedRecord) });
    assert.equal(refused.lines[1]?.emit, "update-failed", JSON.stringify(refused.lines));
    assert.match(refused.lines[1].payload, /does not verify/);
    assert.deepEqual(fs.readdirSync(refusedTemp), []);
    assert.equal(fs.existsSync(refusedRecord), false);
  });

  await t.test("the installer, handed an update, updates the install it came from and restarts the program with its arguments", async (t) => {
    // The installer script packed around the recording program in place of the console, which
    // cannot run here: what the installer starts, and with which arguments, is recorded.
    const dir = scratchDir(t);
    const stage = path.join(dir, "stage");
    fs.mkdirSync(path.join(stage, "licenses"), { recursive: true });
    fs.copyFileSync(program("recording_installer.exe"), path.join(stage, "mcptt-corvane.exe"));
    fs.copyFileSync(program("recording_installer.exe"), path.join(stage, "WebView2Loader.dll"));
    fs.writeFileSync(path.join(stage, "licenses", "test.txt"), "test\n");
    const makeSetup = (setupVersion) => {
      const file = path.join(dir, `test-setup-${setupVersion}.exe`);
      execFileSync("makensis", ["-V1", `-DVERSION=${setupVersion}`, `-DSTAGE=${stage}`, `-DOUTFILE=${file}`,
        `-DICON=${path.join(windowsBuildDir, "resources", "mcptt-corvane.ico")}`,
        `-DHELPER=${path.join(windowsBuildDir, "corvane-setup-helper.exe")}`, "-DAPP_ID=com.tarnwell.corvane",
        path.join(__dirname, "..", "..", "packaging", "windows", "installer.nsi")]);
      return file;
    };
    const oldSetup = makeSetup("1.0.1");
    const newSetup = makeSetup("1.0.2");
    await forgetInstalls(display);
    await registerRuntime(display);

    // Installed for the user and for all users, then updated as the updater hands over: from
    // the program's own folder, passive, restarting it with its arguments.
    for (const options of [["/S"], ["/S", "/ALLUSERS"]]) {
      const installed = await runWindows(oldSetup, options, { env: display });
      assert.equal(installed.code, 0, installed.stdout + installed.stderr);
    }
    // The program, started by the desktop's shell without the installer's environment, records
    // its arguments beside itself.
    const updateFrom = async (folder) => {
      const programRecord = path.join(folder, "mcptt-corvane.exe.record.txt");
      fs.rmSync(programRecord, { force: true });
      fs.writeFileSync(path.join(folder, "marker"), "old");
      const update = await runWindows(newSetup, ["/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words", "say \"hi\""],
        { env: display, cwd: folder });
      assert.equal(update.code, 0, update.stdout + update.stderr);
      assert.ok(await waitForFile(programRecord, 30000), "the program was started again");
      assert.deepEqual(readRecord(programRecord), ["--flag", "two words", "say \"hi\""]);
      assert.ok(fs.existsSync(path.join(folder, "marker")), "updated in the installed folder");
    };
    await updateFrom(perUserDir);
    assert.equal(await readRegistry(`HKCU\\${uninstallKey}`, "DisplayVersion", display), "1.0.2");
    assert.equal(await readRegistry(`HKLM\\${uninstallKey}`, "DisplayVersion", display), "1.0.1");
    await updateFrom(allUsersDir);
    assert.equal(await readRegistry(`HKLM\\${uninstallKey}`, "DisplayVersion", display), "1.0.2");

    // Each uninstaller removes its own install and leaves the other.
    // The uninstaller goes on in a copy of itself after the first process has ended; removing
    // its registry record is its last step.
    const uninstall = async (folder, root) => {
      const run = await runWindows(path.join(folder, "uninstall.exe"), ["/S"], { env: display });
      assert.equal(run.code, 0);
      const deadline = Date.now() + 30000;
      while (await readRegistry(`${root}\\${settingsKey}`, "InstallDir", display) !== null && Date.now() < deadline)
        await new Promise((r) => setTimeout(r, 300));
      assert.equal(fs.existsSync(path.join(folder, "mcptt-corvane.exe")), false, `uninstalled from ${folder}`);
    };
    await uninstall(perUserDir, "HKCU");
    assert.equal(fs.existsSync(perUserShortcut), false);
    assert.equal(await readRegistry(`HKCU\\${settingsKey}`, "InstallDir", display), null);
    assert.equal(await readRegistry(`HKCU\\${uninstallKey}`, "DisplayName", display), null);
    assert.ok(fs.existsSync(path.join(allUsersDir, "mcptt-corvane.exe")), "the all-users install stays");
    assert.ok(fs.existsSync(allUsersShortcut));
    await uninstall(allUsersDir, "HKLM");
    assert.equal(fs.existsSync(allUsersShortcut), false);
    assert.equal(await readRegistry(`HKLM\\${settingsKey}`, "InstallDir", display), null);
    assert.equal(await readRegistry(`HKLM\\${uninstallKey}`, "DisplayName", display), null);
    await forgetInstalls(display);
  });
});
