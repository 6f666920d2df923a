"use strict";
// Grid benchmark in real Chromium: how long a directory batch takes, layout included, with the
// console's box-by-box drawing against the plain full rebuild (naive-grid.js) measured in the
// same run on the same tables. See README.md for the command and the goals.
// Put into the page by openPage below, for the functions handed to it.
/* global RADIO_LIST, CHANNEL_LIST, timeBatch */
const path = require("node:path");
const { launchChromium, newTestContext } = require("../../tests/lib/chromium");
const { startStaticServer } = require("../../tests/lib/static-server");
const { startTlsWsServer } = require("../../tests/lib/tls-ws-server");
const { contentDir } = require("../../tests/lib/paths");

const REPEATS = Number(process.env.BENCH_REPEATS || 9);
const RADIOS = 2000;
const CHANNELS = 500;

function random(seed) { // mulberry32: the same tables on every run
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// 2,000 listed radios with distinct callsigns in random arrival order, plus a tenth as many
// devices that stay hidden (dispatchers, system radios), as a busy service would send them.
function radioList() {
  const next = random(7);
  const seen = new Set();
  const list = [];
  while (list.length < RADIOS) {
    const name = `${1 + Math.floor(next() * 76)}${String.fromCharCode(65 + Math.floor(next() * 26))}${1 + Math.floor(next() * 999)}`;
    if (seen.has(name)) continue;
    seen.add(name);
    list.push({ ID: `dev-${list.length}`, UserName: next() < 0.1 ? name.toLowerCase() : name, UserID: `u-${list.length}` });
  }
  for (let i = 0; i < RADIOS / 10; i++) list.push({ ID: `hidden-${i}`, UserName: `Dispatcher ${i}`, UserID: `h-${i}` });
  return list;
}

function channelList() {
  return Array.from({ length: CHANNELS }, (_, i) => ({ ID: `ch-${i}`, Name: i % 25 === 0 ? `Dispatch ${i}` : `Talkgroup ${i}` }));
}

// Each scenario: `prepare` (not timed) brings the page to the starting state, `batch` is timed
// together with the layout it causes, `restore` (not timed) undoes it for the next round.
const SCENARIOS = [
  { name: "radios: initialize 2,000 into an empty grid",
    prepare: "ProcessDataexDevices([], 0)", batch: "ProcessDataexDevices(RADIO_LIST, 0)" },
  { name: "radios: initialize 2,000 already shown (reconnect)",
    prepare: "ProcessDataexDevices(RADIO_LIST, 0)", batch: "ProcessDataexDevices(RADIO_LIST, 0)" },
  { name: "radios: add 1 among 2,000", single: true,
    batch: 'ProcessDataexDevices([{ ID: "bench-new", UserName: "38K500", UserID: "x" }], 1)',
    restore: 'ProcessDataexDevices([{ ID: "bench-new" }], 2)' },
  { name: "radios: change 1 among 2,000 (moves)", single: true,
    batch: 'ProcessDataexDevices([{ ID: "dev-5", UserName: "70Y900" }], 3)',
    restore: 'ProcessDataexDevices([{ ID: "dev-5", UserName: RADIO_LIST[5].UserName }], 3)' },
  { name: "radios: remove 1 among 2,000", single: true,
    batch: 'ProcessDataexDevices([{ ID: "dev-9" }], 2)',
    restore: "ProcessDataexDevices([RADIO_LIST[9]], 1)" },
  { name: "channels: initialize 500 into an empty grid",
    prepare: "ProcessDataexGroups([], 0)", batch: "ProcessDataexGroups(CHANNEL_LIST, 0)" },
  { name: "channels: change 1 among 500", single: true,
    batch: 'ProcessDataexGroups([{ ID: "ch-7", Name: "Renamed 7" }], 3)',
    restore: "ProcessDataexGroups([CHANNEL_LIST[7]], 3)" },
];

async function openPage(context, siteUrl, lists, naive) {
  const page = await context.newPage();
  await page.goto(`${siteUrl}/client.html`);
  await page.evaluate(([radios, channels]) => {
    window.RADIO_LIST = radios;
    window.CHANNEL_LIST = channels;
    // The batch and the style and layout work it leaves behind, as one figure in milliseconds.
    window.timeBatch = (source) => {
      const start = performance.now();
      (0, eval)(source);
      void document.getElementById("MainArea").offsetHeight;
      return performance.now() - start;
    };
  }, lists);
  if (naive) await page.addScriptTag({ path: path.join(__dirname, "naive-grid.js") });
  // Both pages start from the full tables, as a console in service would.
  await page.evaluate(() => { ProcessDataexDevices(RADIO_LIST, 0); ProcessDataexGroups(CHANNEL_LIST, 0); });
  // The page thread's CPU time, which other processes on a shared machine do not inflate.
  const cdp = await context.newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  page.threadTimeMs = async () => {
    const { metrics } = await cdp.send("Performance.getMetrics");
    return metrics.find((metric) => metric.name === "ThreadTime").value * 1000;
  };
  return page;
}

async function measure(page, scenario) {
  if (scenario.prepare) await page.evaluate((source) => timeBatch(source), scenario.prepare);
  // A frame between rounds lets the page settle as it would between server batches.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  const cpuBefore = await page.threadTimeMs();
  const wall = await page.evaluate((source) => timeBatch(source), scenario.batch);
  const cpu = (await page.threadTimeMs()) - cpuBefore;
  if (scenario.restore) await page.evaluate((source) => timeBatch(source), scenario.restore);
  return { wall, cpu };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const browser = await launchChromium();
  const site = await startStaticServer(contentDir);
  const server = await startTlsWsServer(); // accepts the page's connection and stays silent
  try {
    const context = await newTestContext(browser, { viewport: { width: 1280, height: 800 } });
    await context.addInitScript((address) => {
      sessionStorage.setItem("login", "bench");
      sessionStorage.setItem("password", "bench");
      sessionStorage.setItem("serveraddress", address);
    }, `localhost:${server.port}`);
    const lists = [radioList(), channelList()];
    const pages = { console: await openPage(context, site.url, lists, false), naive: await openPage(context, site.url, lists, true) };
    // The baseline must build the very boxes the console builds (attributes in any order), or the
    // comparison would time different work.
    const shown = await Promise.all(Object.values(pages).map((page) => page.evaluate(() => {
      const markup = (node) => (node.nodeType !== Node.ELEMENT_NODE ? JSON.stringify(node.textContent)
        : `<${node.localName} ${Array.from(node.attributes, (a) => `${a.name}=${JSON.stringify(a.value)}`).sort().join(" ")}>` +
          Array.from(node.childNodes, markup).join("") + "</>");
      return markup(document.getElementById("MemberGrid")) + markup(document.getElementById("ChannelGrid"));
    })));
    if (shown[0] !== shown[1]) {
      const at = [...shown[0]].findIndex((c, i) => c !== shown[1][i]);
      throw new Error(`the two pages do not show the same grids: ${shown[0].slice(at - 80, at + 80)} vs ${shown[1].slice(at - 80, at + 80)}`);
    }

    const rows = [];
    for (const scenario of SCENARIOS) {
      const runs = { console: [], naive: [] };
      for (let round = 0; round < REPEATS; round++) {
        for (const kind of round % 2 ? ["naive", "console"] : ["console", "naive"]) {
          runs[kind].push(await measure(pages[kind], scenario));
        }
      }
      const figure = (kind, key) => median(runs[kind].map((run) => run[key]));
      rows.push({ scenario, cpu: figure("console", "cpu"), naiveCpu: figure("naive", "cpu"),
        wall: figure("console", "wall"), naiveWall: figure("naive", "wall") });
    }

    console.log(`Chromium ${browser.version()}, viewport 1280x800, median of ${REPEATS} rounds; ms of the batch with ` +
      "its style and layout work: cpu = page thread CPU time, wall = elapsed");
    console.log("scenario".padEnd(52) + "cpu".padStart(9) + "naive".padStart(9) + "  ratio" +
      "wall".padStart(10) + "naive".padStart(9) + "  ratio");
    for (const { scenario, cpu, naiveCpu, wall, naiveWall } of rows) {
      console.log(scenario.name.padEnd(52) + cpu.toFixed(2).padStart(9) + naiveCpu.toFixed(2).padStart(9) +
        (cpu / naiveCpu).toFixed(3).padStart(7) + wall.toFixed(2).padStart(10) + naiveWall.toFixed(2).padStart(9) +
        (wall / naiveWall).toFixed(3).padStart(7));
    }
    const singles = rows.filter((row) => row.scenario.single && row.scenario.name.startsWith("radios"));
    const init = rows[0];
    const slowest = Math.max(...singles.map((row) => row.cpu));
    console.log(`goal: a single-record batch at 2,000 radios under 16 ms (cpu): ${slowest < 16 ? "met" : "NOT met"}` +
      ` (slowest ${slowest.toFixed(2)} ms)`);
    console.log(`goal: initialize 2,000 at most half the naive rebuild (cpu): ${init.cpu <= init.naiveCpu / 2 ? "met" : "NOT met"}` +
      ` (ratio ${(init.cpu / init.naiveCpu).toFixed(3)})`);
  } finally {
    await browser.close();
    await site.close();
    await server.close();
  }
}

main().catch((error) => { console.error(error); process.exitCode = 1; });
