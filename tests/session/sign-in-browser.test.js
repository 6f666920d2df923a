"use strict";
// The sign-in page in real Chromium: Enter signs in exactly once from either field or the
// focused button, the session store gets the values as typed, and the window moves on.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launchChromium, newTestContext } = require("../lib/chromium");
const { startStaticServer } = require("../lib/static-server");
const { contentDir } = require("../lib/paths");
const { pollFor } = require("../lib/poll");

// Logs every session-store write under a key of its own, so that the log survives the move to
// the next page.
function logSessionWrites() {
  const setItem = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) {
    if (this === window.sessionStorage) {
      const log = JSON.parse(this.getItem("writeLog") || "[]");
      log.push([key, value]);
      setItem.call(this, "writeLog", JSON.stringify(log));
    }
    return setItem.call(this, key, value);
  };
}

test("sign-in page in Chromium", async (t) => {
  const browser = await launchChromium();
  const site = await startStaticServer(contentDir);
  t.after(async () => { await browser.close(); await site.close(); });

  await t.test("Enter in either field or on the focused button signs in once with the values as typed", async () => {
    const cases = [
      { focus: "#login", login: "  dispatcher 7 ", password: " pass word " },
      { focus: "#password", login: "d2", password: "" },
      { focus: "button.btn", login: "<d3>", password: "s3cret" },
    ];
    for (const { focus, login, password } of cases) {
      const context = await newTestContext(browser);
      await context.addInitScript(logSessionWrites);
      const page = await context.newPage();
      // The console page itself would try to reach the dispatch server; a still page stands in.
      let consoleLoads = 0;
      await page.route("**/client.html", (route) => {
        consoleLoads++;
        return route.fulfill({ contentType: "text/html", body: "<!DOCTYPE html><title>console</title>" });
      });
      await page.goto(`${site.url}/index.html`);
      await page.locator("#login").pressSequentially(login);
      await page.locator("#password").pressSequentially(password);
      await page.focus(focus);
      await page.keyboard.press("Enter");
      await page.waitForURL(`${site.url}/client.html`);

      const writes = JSON.parse(await page.evaluate(() => sessionStorage.getItem("writeLog")));
      assert.equal(writes.length, 3, `${focus}: ${JSON.stringify(writes)}`);
      assert.deepEqual(writes.slice(0, 2), [["login", login], ["password", password]], focus);
      assert.equal(writes[2][0], "serveraddress", focus);
      assert.match(writes[2][1], /^[^\s:/]+:20014$/, focus);
      assert.equal(consoleLoads, 1, focus);
      await context.close();
    }
  });

  await t.test("an empty user name comes straight back to an empty sign-in page", async () => {
    const context = await newTestContext(browser);
    const page = await context.newPage();
    const visited = [];
    page.on("framenavigated", (frame) => { if (frame === page.mainFrame()) visited.push(new URL(frame.url()).pathname); });
    await page.goto(`${site.url}/index.html`);
    await page.locator("#password").pressSequentially("secret");
    await page.click("button.btn");
    await pollFor(() => visited.length, (count) => count >= 3, { intervalMs: 20, what: "three page loads" });
    await page.waitForLoadState("load");
    assert.deepEqual(visited, ["/index.html", "/client.html", "/index.html"]);
    assert.equal(await page.inputValue("#login"), "");
    assert.equal(await page.inputValue("#password"), "");
    await context.close();
  });
});
