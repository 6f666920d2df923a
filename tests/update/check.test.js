"use strict";
// The update check against a local HTTPS server whose certificate comes from a test authority
// that only the probe's settings trust.
const test = require("node:test");
const assert = require("node:assert/strict");
const net = require("node:net");
const { makeTestCa, runProbe, scratchDir, startUpdateServer, trickleRoute } = require("./support/update_fixture");

const entry = { url: "https://127.0.0.1:1/p", signature: "c2lnbmF0dXJl" };

test("update check", async (t) => {
  const ca = makeTestCa(scratchDir(t));
  const manifests = {
    "/flat": { version: "1.0.1", url: entry.url, signature: entry.signature },
    "/v-prefix": { version: "v1.0.1", ...entry },
    "/name": { name: "v2.0.0", ...entry, pub_date: "2026-12-16T10:44:00Z" },
    "/static": { version: "1.0.1", platforms: { "linux-x86_64": { url: "https://127.0.0.1:1/linux", signature: "s" }, "windows-x86_64": entry } },
    "/equal": { version: "1.0.0", ...entry },
    "/older": { version: "0.9.9", ...entry },
    "/prerelease": { version: "1.0.1-beta", ...entry },
    "/build": { version: "1.0.0+7", ...entry },
    "/no-platform": { version: "1.0.0", platforms: { "windows-x86_64": entry } },
    "/bad-date": { version: "1.0.1", pub_date: "16 December 2026", ...entry },
    "/no-signature": { version: "1.0.1", platforms: { "linux-x86_64": entry, "windows-x86_64": { url: entry.url } } },
    "/relative-url": { version: "1.0.1", url: "/updates/p", signature: "s" },
  };
  const routes = Object.fromEntries(Object.entries(manifests).map(([p, body]) => [p, { body }]));
  routes["/no-content"] = { status: 204 };
  routes["/not-found"] = { status: 404, body: "{}" };
  routes["/broken"] = { status: 500, body: "oops" };
  routes["/not-json"] = { body: "<html>" };
  const server = await startUpdateServer(t, ca.server, routes);
  const check = (endpoints, extra = []) =>
    runProbe([...endpoints.flatMap((e) => ["--endpoint", server.url(e)]), "--ca", ca.caFile, ...extra]);

  await t.test("manifests in both forms, version spellings and the version rule", async () => {
    const cases = [
      ["/flat", { check: "offer", version: "1.0.1", url: entry.url }],
      ["/v-prefix", { check: "offer", version: "1.0.1", url: entry.url }],
      ["/name", { check: "offer", version: "2.0.0", url: entry.url }],
      ["/static", { check: "offer", version: "1.0.1", url: "https://127.0.0.1:1/linux" }],
      ["/prerelease", { check: "offer", version: "1.0.1-beta", url: entry.url }],
      ["/build", { check: "offer", version: "1.0.0+7", url: entry.url }],
      ["/equal", { check: "none" }],
      ["/older", { check: "none" }],
      ["/no-content", { check: "none" }],
    ];
    for (const [endpoint, expected] of cases) {
      const { code, lines } = await check([endpoint]);
      assert.equal(code, 0);
      assert.deepEqual(lines, [expected], endpoint);
    }
  });

  await t.test("bad answers fail the check", async () => {
    const cases = {
      "/no-platform": /no entry for this platform \(linux-x86_64\)/,
      "/bad-date": /pub_date/,
      "/no-signature": /platform "windows-x86_64" has no "signature"/,
      "/relative-url": /not an absolute address/,
      "/not-json": /not valid JSON/,
      "/not-found": /could not fetch a valid release manifest/,
      "/broken": /could not fetch a valid release manifest/,
    };
    for (const [endpoint, message] of Object.entries(cases)) {
      const { lines } = await check([endpoint]);
      assert.equal(lines[0].check, "error", endpoint);
      assert.match(lines[0].message, message, endpoint);
    }
  });

  await t.test("request headers", async () => {
    server.requests.length = 0;
    await check(["/flat"]);
    assert.equal(server.requests[0].headers.accept, "application/json");
    assert.equal(server.requests[0].headers["user-agent"], "mcptt-corvane-updater/1.0.0");
  });

  await t.test("endpoints in order: statuses skip, errors are remembered, 204 stops", async () => {
    const closedPort = "https://127.0.0.1:1/updates/latest.json";
    const cases = [
      [["/broken", "/flat"], { check: "offer" }, ["/broken", "/flat"]],
      [["/flat", "/older"], { check: "offer" }, ["/flat"]],
      [["/no-content", "/flat"], { check: "none" }, ["/no-content"]],
      [["/not-json", "/not-found"], { check: "error", message: /not valid JSON/ }, ["/not-json", "/not-found"]],
      [["/not-json", "/older"], { check: "none" }, ["/not-json", "/older"]],
    ];
    for (const [endpoints, expected, asked] of cases) {
      server.requests.length = 0;
      const { lines } = await check(endpoints);
      assert.equal(lines[0].check, expected.check, endpoints.join(" "));
      if (expected.message) assert.match(lines[0].message, expected.message);
      assert.deepEqual(server.requests.map((r) => r.path), asked, endpoints.join(" "));
    }
    const unreachable = await runProbe(["--endpoint", closedPort, "--endpoint", server.url("/not-found"), "--ca", ca.caFile]);
    assert.equal(unreachable.lines[0].check, "error");
    assert.match(unreachable.lines[0].message, /127\.0\.0\.1:1/, "the connection error is kept");
  });

  await t.test("certificates and host names are checked", async () => {
    const untrusted = await runProbe(["--endpoint", server.url("/flat")]);
    assert.equal(untrusted.lines[0].check, "error");
    assert.match(untrusted.lines[0].message, /certificate/i);
    const other = await startUpdateServer(t, ca.wrongHost, { "/flat": routes["/flat"] });
    const wrongHost = await runProbe(["--endpoint", other.url("/flat"), "--ca", ca.caFile]);
    assert.equal(wrongHost.lines[0].check, "error");
    assert.match(wrongHost.lines[0].message, /127\.0\.0\.1|certificate|subject/i);
  });

  await t.test("plain http endpoints are refused", async () => {
    const { lines } = await runProbe(["--endpoint", "http://127.0.0.1:1/updates/latest.json"]);
    assert.match(lines[0].message, /does not use https/);
  });

  await t.test("a server that accepts and never answers runs into the time limits", async (t) => {
    const sockets = [];
    const silent = net.createServer((socket) => sockets.push(socket));
    await new Promise((resolve) => silent.listen(0, "127.0.0.1", resolve));
    t.after(() => { sockets.forEach((s) => s.destroy()); silent.close(); });
    const mute = await startUpdateServer(t, ca.server, { "/mute": () => {} });
    for (const url of [`https://127.0.0.1:${silent.address().port}/updates/latest.json`, mute.url("/mute")]) {
      const { lines } = await runProbe(["--endpoint", url, "--ca", ca.caFile, "--connect-limit", "1", "--stall-limit", "1"]);
      assert.equal(lines[0].check, "error", url);
      assert.match(lines[0].message, /timed out|too slow|Timeout/i, url);
    }
  });

  await t.test("a manifest trickled faster than the stall limit still ends at the deadline", { timeout: 60_000 }, async (t) => {
    // A stall window longer than the deadline: on a busy machine a 1 s window can see a pause in
    // the trickle and end the request as too slow before the deadline is reached.
    const trickle = await startUpdateServer(t, ca.server, { "/trickle": trickleRoute });
    const { lines } = await runProbe(["--endpoint", trickle.url("/trickle"), "--ca", ca.caFile,
      "--stall-limit", "5", "--check-limit", "2"]);
    assert.equal(lines[0].check, "error");
    assert.match(lines[0].message, /timed out/i);
  });
});
