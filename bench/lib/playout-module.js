"use strict";
// The playout worklet's module text (jitterScript(), from the page's own scripts in the page's
// order, as playout.js hands it to the engine) run in a fresh context: what the audio thread runs.
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const repoDir = path.join(__dirname, "..", "..");

// Returns the module's context; `filename` names its text in profiles and stack traces.
function playoutModuleContext(filename = "playout-worklet-module.js") {
  const html = fs.readFileSync(path.join(repoDir, "content", "client.html"), "utf8");
  const page = vm.createContext({});
  for (const m of html.matchAll(/<script src="client\/(jitter[\w-]*\.js)"><\/script>/g)) {
    const file = path.join(repoDir, "content", "client", m[1]);
    vm.runInContext(fs.readFileSync(file, "utf8"), page, { filename: file });
  }
  const worklet = vm.createContext({});
  vm.runInContext(vm.runInContext("jitterScript()", page), worklet, { filename });
  return worklet;
}

module.exports = { playoutModuleContext };
