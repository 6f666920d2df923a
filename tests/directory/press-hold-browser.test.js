"use strict";
// In real Chromium, against a TLS WebSocket server: a box held with the mouse keeps its
// transmission while a batch rebuilds the grid and moves the box away from the pointer, and the
// release still ends exactly that transmission.
const test = require("node:test");
const assert = require("node:assert/strict");
const { launchChromium } = require("../lib/chromium");
const { openConsolePage, signInAtTestServer } = require("../lib/console-browser");
const { startStaticServer } = require("../lib/static-server");
const { startTlsWsServer } = require("../lib/tls-ws-server");
const { contentDir } = require("../lib/paths");

async function signedInConsole(browser, server, site) {
  const connectionsBefore = server.connections.length;
  const { context, page } = await openConsolePage(browser, site.url,
    { serverAddress: `localhost:${server.port}` });
  const { connection, deviceConfig } = await signInAtTestServer(server, page, { connectionsBefore });
  return { context, page, connection, ownId: deviceConfig.DeviceData.ID };
}

function requests(connection) {
  return connection.received.filter((m) => m.MessageID === "PTT_REQUEST").map((m) => [m.Destination, m.Type]);
}

async function boxCentre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The id of the box that lies under a point now.
function boxIdAt(page, { x, y }) {
  return page.evaluate(([px, py]) => {
    const hit = document.elementFromPoint(px, py);
    const box = hit && hit.closest("[data-id]");
    return box ? box.dataset.id : null;
  }, [x, y]);
}

test("press-and-hold in Chromium survives a grid rebuild", async (t) => {
  // Each stopped in its own hook: a later start that fails leaves nothing running.
  const browser = await launchChromium();
  t.after(() => browser.close());
  const site = await startStaticServer(contentDir);
  t.after(() => site.close());
  const server = await startTlsWsServer();
  t.after(() => server.close());

  await t.test("a held channel box", async () => {
    const { context, page, connection } = await signedInConsole(browser, server, site);
    connection.send([{ MessageID: "DATAEX", DataType: 12, Operation: 0,
      DataObjects: [{ ID: "c1", Name: "Alpha" }, { ID: "c2", Name: "Bravo" }, { ID: "c3", Name: "Charlie" }] }]);
    const start = await boxCentre(page, '#ChannelGrid [data-id="c2"]');
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await server.waitFor(() => requests(connection).length === 1);
    await page.waitForFunction(() => document.querySelector('#ChannelGrid [data-id="c2"] .channel-status').textContent === "Keying…");

    // Eight new channels in front push the held box rows away from the pointer.
    const newcomers = Array.from({ length: 8 }, (_, i) => ({ ID: `n${i}`, Name: `New ${i}` }));
    connection.send([{ MessageID: "DATAEX", DataType: 12, Operation: 0,
      DataObjects: [...newcomers, { ID: "c3", Name: "Charlie" }, { ID: "c2", Name: "Bravo" }, { ID: "c1", Name: "Alpha" }] }]);
    await page.waitForFunction(() => document.getElementById("ChannelGrid").children.length === 11);
    assert.notEqual(await boxIdAt(page, start), "c2", "the held box has moved away from the pointer");

    await page.mouse.up();
    await server.waitFor(() => requests(connection).length === 2);
    assert.deepEqual(requests(connection), [["c2", 2], ["c2", 3]]);
    await page.waitForFunction(() => document.querySelector('#ChannelGrid [data-id="c2"] .channel-status').textContent === "");
    await context.close();
  });

  await t.test("a held radio box", async () => {
    const { context, page, connection, ownId } = await signedInConsole(browser, server, site);
    connection.send([{ MessageID: "DATAEX", DataType: 10, Operation: 0,
      DataObjects: [{ ID: "r1", UserName: "1A1" }, { ID: "r2", UserName: "30B2" }, { ID: "r3", UserName: "40C3" }] }]);
    const start = await boxCentre(page, '#MemberGrid [data-id="r2"]');
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await server.waitFor(() => requests(connection).length === 1);
    // The radio answers, so the 3-second watchdog does not end the call on its own.
    connection.send([{ MessageID: "PTT_CONTROL", Control: 9, SourceID: ownId, SourceName: "dispatcher1", TargetID: "r2", CallID: "p1" }]);

    const newcomers = Array.from({ length: 12 }, (_, i) => ({ ID: `n${i}`, UserName: `2A${i + 1}` }));
    // Newcomers sort in before it, and its new callsign moves it behind the others.
    connection.send([{ MessageID: "DATAEX", DataType: 10, Operation: 1, DataObjects: newcomers },
      { MessageID: "DATAEX", DataType: 10, Operation: 3, DataObjects: [{ ID: "r2", UserName: "75Z9" }] }]);
    await page.waitForFunction(() => document.getElementById("MemberGrid").lastElementChild.dataset.id === "r2");
    assert.notEqual(await boxIdAt(page, start), "r2", "the held box has moved away from the pointer");
    assert.equal(await page.evaluate(() => privateEstablished), true);

    await page.mouse.up();
    await server.waitFor(() => requests(connection).length === 2);
    assert.deepEqual(requests(connection), [["r2", 0], ["r2", 1]]);
    await context.close();
  });
});
