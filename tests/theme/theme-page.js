"use strict";
// Opens the built pages in Debian's Chromium for looks tests, with the console page held still:
// a signed-in session (so the start-up guard stays), and a WebSocket that never connects (so no
// banner, reconnect or state change from the page scripts interferes with what a test sets up).
// Boxes are built by `addFixture` with the element structure the page scripts use.
const { launchChromium } = require("../lib/chromium");
const { startStaticServer } = require("../lib/static-server");
const { contentDir } = require("../lib/paths");

function holdPageStill() {
  sessionStorage.setItem("login", "dispatcher1");
  sessionStorage.setItem("password", "secret");
  sessionStorage.setItem("serveraddress", "127.0.0.1:9");
  class SilentWebSocket extends EventTarget {
    constructor(url) {
      super();
      this.url = url;
      this.readyState = 0;
      this.onopen = this.onclose = this.onerror = this.onmessage = null;
    }
    send() {}
    close() {}
  }
  Object.assign(SilentWebSocket, { CONNECTING: 0, OPEN: 1, CLOSING: 2, CLOSED: 3 });
  window.WebSocket = SilentWebSocket;
}

async function startThemeRig() {
  const server = await startStaticServer(contentDir);
  let browser;
  try {
    browser = await launchChromium();
  } catch (error) {
    await server.close();
    throw error;
  }
  return {
    server,
    browser,
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

// Opens "index.html" or "client.html" at the given window size. `requests` lists every URL the
// page asked for, data: URLs excepted (they never leave the page).
async function openPage(rig, file, { width = 1000, height = 820, beforeLoad } = {}) {
  const context = await rig.browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const requests = [];
  page.on("request", (request) => {
    if (!request.url().startsWith("data:")) requests.push(request.url());
  });
  await page.addInitScript(holdPageStill);
  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${rig.server.url}/${file}`, { waitUntil: "load" });
  await page.evaluate(() => document.fonts.ready);
  return { page, context, requests, close: () => context.close() };
}

const RADIO_ICON = '<line x1="16" y1="2" x2="16" y2="7"/><rect x="7" y="7" width="10" height="15" rx="2"/>'
  + '<line x1="10" y1="11" x2="14" y2="11"/><circle cx="12" cy="16.5" r="2"/>';

// Builds channel boxes, member boxes and replay items, in the page, with the classes and
// children the page scripts give them. `into: "grids"` fills the page's own grids (for
// screenshots); otherwise everything goes into a container of the test's own, which the page
// scripts never touch. Each channel: {id, name, classes, status, talker, muted, deskmic}.
// Each member: {id, name, classes, status}. Each replay: {line1, line2, playing}.
function buildFixture({ channels = [], members = [], replays = [], into = "own", radioIcon }) {
  const make = (tag, className, text) => {
    const el = document.createElement(tag);
    if (className) el.className = className;
    if (text !== undefined) el.textContent = text;
    return el;
  };
  let channelGrid;
  let memberGrid;
  let replayList;
  if (into === "grids") {
    channelGrid = document.getElementById("ChannelGrid");
    memberGrid = document.getElementById("MemberGrid");
    replayList = document.getElementById("ReplayList");
    if (channels.length) document.getElementById("NoChannels").style.display = "none";
    if (members.length) document.getElementById("NoMembers").style.display = "none";
    if (replays.length) replayList.replaceChildren();
  } else {
    const own = make("section");
    own.id = "ThemeFixture";
    channelGrid = own.appendChild(make("div"));
    memberGrid = own.appendChild(make("div"));
    replayList = own.appendChild(make("ul"));
    document.getElementById("ChannelsColumn").appendChild(own);
  }
  for (const c of channels) {
    const box = make("div", ["channel", ...(c.classes || [])].join(" "));
    box.dataset.id = c.id;
    box.appendChild(make("div", "channel-name", c.name));
    const status = box.appendChild(make("div", "channel-status", c.status || ""));
    if (c.talker !== undefined) status.appendChild(make("span", "talker", c.talker));
    const controls = box.appendChild(make("div", "channel-controls"));
    controls.appendChild(make("button", "chan-btn mute-btn" + (c.muted ? " muted" : ""), c.muted ? "Muted" : "Mute"));
    if ((c.classes || []).includes("listen-only")) {
      controls.appendChild(make("span", "badge listen", "Listen Only"));
    } else {
      const desk = controls.appendChild(make("button", "chan-btn deskmic-btn" + (c.deskmic ? " active" : ""), "DeskMic"));
      desk.title = "Toggle desk mic PTT (F3) pairing for this channel";
    }
    channelGrid.appendChild(box);
  }
  for (const m of members) {
    const box = make("div", ["member", ...(m.classes || [])].join(" "));
    box.dataset.id = m.id;
    box.title = "Press and hold for 1:1 communication with " + m.name;
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("class", "radio-icon");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("fill", "none");
    svg.setAttribute("stroke", "currentColor");
    svg.setAttribute("stroke-width", "2");
    svg.setAttribute("stroke-linecap", "round");
    svg.setAttribute("stroke-linejoin", "round");
    svg.innerHTML = radioIcon;
    box.appendChild(svg);
    const info = box.appendChild(make("div", "member-info"));
    info.appendChild(make("div", "member-name", m.name));
    info.appendChild(make("div", "member-status", m.status || "Online"));
    memberGrid.appendChild(box);
  }
  for (const r of replays) {
    const item = make("li", "replay-item");
    const info = item.appendChild(make("div", "replay-info"));
    info.appendChild(make("div", "replay-line1", r.line1));
    info.appendChild(make("div", "replay-line2", r.line2));
    item.appendChild(make("button", "replay-play" + (r.playing ? " playing" : ""), r.playing ? "…" : "Play"));
    replayList.appendChild(item);
  }
}

// The fixture's texts may need faces the page has not drawn yet: their fonts load only once
// layout asks for them, and a box measured before they arrive is measured in the fallback font.
async function addFixture(page, fixture) {
  await page.evaluate(buildFixture, { ...fixture, radioIcon: RADIO_ICON });
  await page.evaluate(() => {
    void document.body.offsetHeight;
    return document.fonts.ready;
  });
}

// Computed style properties of the first element matching `selector`.
async function styleOf(page, selector, properties) {
  return page.evaluate(([sel, props]) => {
    const el = document.querySelector(sel);
    if (!el) throw new Error("no element " + sel);
    const style = getComputedStyle(el);
    return Object.fromEntries(props.map((p) => [p, style.getPropertyValue(p)]));
  }, [selector, properties]);
}

async function rectOf(page, selector) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    if (!el) throw new Error("no element " + sel);
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
  }, selector);
}

module.exports = { startThemeRig, openPage, addFixture, styleOf, rectOf };
