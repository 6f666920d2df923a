"use strict";
// Signed-in console pages in each engine the console ships on, for the benchmarks that run two
// consoles through the simulator: Debian's Chromium (pages from a local HTTP server) and the
// shell's WebKitGTK 4.1 (the page served from the "corvane" scheme as the shell serves it, under
// Xvfb, one `webkit_console_runner` process per console). Each console is opened with init
// scripts (source texts) that run before the page's own scripts; `evaluate` runs an expression
// in the page and resolves with its (awaited) value.
const fs = require("node:fs");
const path = require("node:path");
const { spawn, spawnSync } = require("node:child_process");
const { setTimeout: sleep } = require("node:timers/promises");
const { launchChromium } = require("../../tests/lib/chromium");
const { openConsolePage } = require("../../tests/lib/console-browser");
const { startStaticServer } = require("../../tests/lib/static-server");
const { startXvfb } = require("../../tests/lib/xvfb");
const { contentDir } = require("../../tests/lib/paths");

// An init script's source: a function applied to a JSON argument.
const initScript = (fn, arg) => `(${fn})(${arg === undefined ? "" : JSON.stringify(arg)});`;

async function chromiumEngine({ chromiumArgs = [] } = {}) {
  const browser = await launchChromium(chromiumArgs);
  const site = await startStaticServer(contentDir);
  return {
    name: "Chromium",
    key: "chromium",
    async open(port, certFile, initScripts = []) {
      const { page } = await openConsolePage(browser, site.url, { serverAddress: `localhost:${port}`,
        login: "dispatcher", password: "corvane", initScripts });
      return {
        // The page's processes are descendants of this one (the browser is its child).
        rootPid: process.pid,
        evaluate: (expression) => page.evaluate(expression),
        close: () => page.context().close(),
      };
    },
    version: () => browser.version(),
    async close() {
      await browser.close();
      await site.close();
    },
  };
}

async function webkitEngine(workDir) {
  const pkg = spawnSync("pkg-config", ["--cflags", "--libs", "webkit2gtk-4.1"], { encoding: "utf8" });
  if (pkg.status !== 0) throw new Error("webkit2gtk-4.1 development files not installed");
  const runner = path.join(workDir, "webkit_console_runner");
  const cc = spawnSync("cc", ["-O2", "-Wall", "-Wextra", "-o", runner, path.join(__dirname, "webkit_console_runner.c"),
    ...pkg.stdout.trim().split(/\s+/)], { encoding: "utf8" });
  if (cc.status !== 0) throw new Error("cc webkit_console_runner.c failed:\n" + cc.stderr);
  const xvfb = await startXvfb();
  const version = spawnSync("pkg-config", ["--modversion", "webkit2gtk-4.1"], { encoding: "utf8" }).stdout.trim();
  const children = new Set();
  let opened = 0;
  return {
    name: "WebKitGTK",
    key: "webkit",
    async open(port, certFile, initScripts = [], timeLimitS = 3600) {
      // The session store as the sign-in page leaves it, then the instrumentation.
      const script = path.join(workDir, `inject-${port}-${++opened}.js`);
      fs.writeFileSync(script, `sessionStorage.setItem("login", "dispatcher");
sessionStorage.setItem("password", "corvane");
sessionStorage.setItem("serveraddress", "localhost:${port}");
${initScripts.join("\n")}`);
      const child = spawn(runner, [contentDir, "client.html", certFile, script, String(timeLimitS)], {
        env: { ...xvfb.env, WEBKIT_DISABLE_DMABUF_RENDERER: "1", NO_AT_BRIDGE: "1" },
        stdio: ["pipe", "pipe", "pipe"],
      });
      children.add(child);
      const answers = new Map();
      let pending = "";
      let stderr = "";
      child.stderr.on("data", (chunk) => { stderr = (stderr + chunk).slice(-4000); });
      child.stdout.setEncoding("utf8");
      child.stdout.on("data", (chunk) => {
        pending += chunk;
        let newline;
        while ((newline = pending.indexOf("\n")) >= 0) {
          const line = pending.slice(0, newline);
          pending = pending.slice(newline + 1);
          let message;
          try { message = JSON.parse(line); } catch { continue; } // the engine's own output
          const waiter = answers.get(message.id);
          if (waiter) { answers.delete(message.id); waiter(message); }
        }
      });
      let next = 0;
      return {
        rootPid: child.pid,
        evaluate(expression) {
          const id = ++next;
          const line = `(async () => { let r; try { r = { ok: await (0, eval)(${JSON.stringify(expression)}) }; } ` +
            `catch (e) { r = { error: String(e) }; } ` +
            `window.webkit.messageHandlers.bench.postMessage(JSON.stringify({ id: ${id}, ...r })); })()`;
          return new Promise((resolve, reject) => {
            const timer = setTimeout(() => { answers.delete(id); reject(new Error("no answer from WebKitGTK: " + stderr)); }, 60000);
            answers.set(id, (message) => {
              clearTimeout(timer);
              if (message.error) reject(new Error(message.error));
              else resolve(message.ok);
            });
            child.stdin.write(line.replace(/\n/g, " ") + "\n");
          });
        },
        async close() {
          child.stdin.end();
          const timer = setTimeout(() => child.kill("SIGKILL"), 3000);
          await new Promise((resolve) => (child.exitCode === null ? child.once("exit", resolve) : resolve()));
          clearTimeout(timer);
          children.delete(child);
        },
      };
    },
    version: () => `WebKitGTK ${version}`,
    async close() {
      for (const child of children) child.kill("SIGKILL");
      await xvfb.stop();
    },
  };
}

// Opens the engine named "chromium" or "webkit"; options: chromiumArgs (extra switches).
function openEngine(name, workDir, options = {}) {
  return name === "webkit" ? webkitEngine(workDir) : chromiumEngine(options);
}

async function waitUntil(page, expression, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      if (await page.evaluate(expression)) return;
    } catch { /* the page is still loading */ }
    if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
    await sleep(100);
  }
}

module.exports = { openEngine, chromiumEngine, webkitEngine, waitUntil, initScript };
