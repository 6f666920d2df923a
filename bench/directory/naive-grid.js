"use strict";
// The baseline of the grid benchmark, injected into a console page: the grids drawn the plain
// way, from scratch after every batch. The radio order runs the callsign test inside every
// comparison, every box is built anew with its icon and handlers, and the grid is emptied and
// refilled. It shows the same boxes as the page's own drawing, so the two can be timed against
// each other on the same tables.
(() => {
  const CALLSIGN = /^\s*([1-9]|[1-6][0-9]|7[0-6])([A-Za-z])([0-9]{1,3})\s*$/;

  function keyOf(name) {
    const trimmed = name.trim().toUpperCase();
    if (!CALLSIGN.test(trimmed)) return null;
    const letterAt = trimmed.search(/[A-Z]/);
    return [parseInt(trimmed.slice(0, letterAt), 10), trimmed[letterAt], parseInt(trimmed.slice(letterAt + 1), 10)];
  }

  function compareByCallsign(aId, bId) {
    const a = keyOf(members[aId].name);
    const b = keyOf(members[bId].name);
    if (a[0] !== b[0]) return a[0] - b[0];
    if (a[1] !== b[1]) return a[1] < b[1] ? -1 : 1;
    return a[2] - b[2];
  }

  function svg(tag, attributes) {
    const el = document.createElementNS("http://www.w3.org/2000/svg", tag);
    for (const name of Object.keys(attributes)) el.setAttribute(name, attributes[name]);
    return el;
  }

  function radioIcon() {
    const icon = svg("svg", { class: "radio-icon", viewBox: "0 0 24 24", fill: "none", stroke: "currentColor",
      "stroke-width": "2", "stroke-linecap": "round", "stroke-linejoin": "round" });
    icon.append(svg("line", { x1: "16", y1: "2", x2: "16", y2: "7" }),
      svg("rect", { x: "7", y: "7", width: "10", height: "15", rx: "2" }),
      svg("line", { x1: "10", y1: "11", x2: "14", y2: "11" }),
      svg("circle", { cx: "12", cy: "16.5", r: "2" }));
    return icon;
  }

  function naiveRenderMemberGrid() {
    memberOrder.sort(compareByCallsign);
    const grid = document.getElementById("MemberGrid");
    grid.innerHTML = "";
    document.getElementById("NoMembers").style.display = memberOrder.length === 0 ? "block" : "none";
    for (const id of memberOrder) {
      const record = members[id];
      const el = document.createElement("div");
      el.className = "member";
      el.dataset.id = id;
      el.title = "Press and hold for 1:1 communication with " + record.name;
      const info = document.createElement("div");
      info.className = "member-info";
      const name = document.createElement("div");
      name.className = "member-name";
      name.setAttribute("role", "button");
      name.tabIndex = 0;
      name.textContent = record.name;
      const status = document.createElement("div");
      status.className = "member-status";
      info.append(name, status);
      el.append(radioIcon(), info);
      el.addEventListener("pointerdown", (event) => { event.preventDefault(); startPrivatePTT(id); });
      el.addEventListener("pointerup", () => { if (localTxPrivateId === id) stopPrivatePTT(); });
      el.addEventListener("pointercancel", () => { if (localTxPrivateId === id) stopPrivatePTT(); });
      grid.appendChild(el);
      record.el = el;
      record.statusEl = status;
      if (record.state !== "idle") el.classList.add(record.state);
      status.textContent = record.state === "rx" ? "RX — " + (record.talker || record.name)
        : record.state === "tx" ? "1:1 TX" : record.state === "keying" ? "Calling…" : "Online";
      name.setAttribute("aria-label", (record.name.trim() || "Radio") + ", " + (record.state === "rx"
        ? "receiving from " + (record.talker || record.name) : record.state === "tx" ? "1:1 call, transmitting"
          : record.state === "keying" ? "calling" : "online"));
    }
  }

  function naiveRenderChannelGrid() {
    const grid = document.getElementById("ChannelGrid");
    grid.innerHTML = "";
    document.getElementById("NoChannels").style.display = channelOrder.length === 0 ? "block" : "none";
    for (const id of channelOrder) {
      const record = channels[id];
      const paired = settings.defaultChannelId === id;
      const el = document.createElement("div");
      el.className = record.isDispatch ? "channel listen-only" : "channel";
      el.dataset.id = id;
      el.setAttribute("role", "group");
      el.setAttribute("aria-label", record.name || "Channel");
      const name = document.createElement("div");
      name.className = "channel-name";
      name.setAttribute("role", "button");
      name.tabIndex = 0;
      name.setAttribute("aria-label", channelSpokenName(record, paired));
      if (record.isDispatch) name.setAttribute("aria-disabled", "true");
      name.textContent = record.name;
      const status = document.createElement("div");
      status.className = "channel-status";
      status.textContent = record.isDispatch ? "Monitoring" : "";
      const controls = document.createElement("div");
      controls.className = "channel-controls";
      const mute = document.createElement("button");
      mute.type = "button";
      mute.className = record.muted ? "chan-btn mute-btn muted" : "chan-btn mute-btn";
      mute.textContent = record.muted ? "Muted" : "Mute";
      mute.setAttribute("aria-pressed", String(record.muted));
      mute.addEventListener("click", (event) => { event.stopPropagation(); toggleMute(id); });
      controls.append(mute);
      if (record.isDispatch) {
        const badge = document.createElement("span");
        badge.className = "badge listen";
        badge.textContent = "Listen Only";
        controls.append(badge);
      } else {
        const desk = document.createElement("button");
        desk.type = "button";
        desk.className = "chan-btn deskmic-btn";
        desk.title = "Toggle desk mic PTT (F3) pairing for this channel";
        desk.textContent = "DeskMic";
        desk.setAttribute("aria-pressed", String(paired));
        desk.addEventListener("click", (event) => { event.stopPropagation(); setDefaultChannel(id); });
        controls.append(desk);
        el.addEventListener("pointerdown", (event) => { event.preventDefault(); startChannelPTT(id); });
        el.addEventListener("pointerup", () => { if (localTxChannelId === id) stopChannelPTT(); });
        el.addEventListener("pointercancel", () => { if (localTxChannelId === id) stopChannelPTT(); });
      }
      el.append(name, status, controls);
      grid.appendChild(el);
    }
  }

  // The page's own functions call the drawing by its page-wide name, so swapping it in makes
  // the whole batch path run with the baseline drawing.
  window.renderMemberGrid = naiveRenderMemberGrid;
  window.renderChannelGrid = naiveRenderChannelGrid;
})();
