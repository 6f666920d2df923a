// ESLint over the page scripts, the codec script, the tests and the benchmarks:
// npx eslint (scripts/lint.sh runs it with the other checks).
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const espree = require("espree");
const js = require("@eslint/js");
const globals = require("globals");

// The console page's scripts run as classic scripts in one page, so each one's top-level
// names are globals of the others. Read them from the scripts themselves, so the list cannot
// fall behind; every script gets the names of the others (and of the codec script), not
// its own, so a name declared in two scripts is reported by no-redeclare — in the page it
// would make the later script a SyntaxError that never runs.
const CLIENT_DIR = path.join(__dirname, "content", "client");
const CODEC_SCRIPT = path.join(__dirname, "content", "alawmulaw.js");

function topLevelNames(file) {
  const program = espree.parse(fs.readFileSync(file, "utf8"), {
    ecmaVersion: "latest",
    sourceType: "script",
  });
  const names = [];
  const collect = (pattern) => {
    if (!pattern) return;
    if (pattern.type === "Identifier") names.push(pattern.name);
    else if (pattern.type === "ObjectPattern")
      pattern.properties.forEach((p) => collect(p.type === "RestElement" ? p.argument : p.value));
    else if (pattern.type === "ArrayPattern") pattern.elements.forEach(collect);
    else if (pattern.type === "AssignmentPattern") collect(pattern.left);
    else if (pattern.type === "RestElement") collect(pattern.argument);
  };
  for (const node of program.body) {
    if (node.type === "VariableDeclaration") node.declarations.forEach((d) => collect(d.id));
    else if (node.type === "FunctionDeclaration" || node.type === "ClassDeclaration")
      names.push(node.id.name);
  }
  return names;
}

const pageScripts = fs
  .readdirSync(CLIENT_DIR)
  .filter((name) => name.endsWith(".js"))
  .map((name) => path.join(CLIENT_DIR, name));
const namesByScript = new Map(
  [...pageScripts, CODEC_SCRIPT].map((file) => [file, topLevelNames(file)]),
);

// Tests and benchmarks set page state up directly (a stand-in socket, a sample rate).
const allPageNames = Object.fromEntries(
  [...namesByScript.values()].flat().map((name) => [name, "writable"]),
);

// Writable: the scripts assign each other's state (floor.js sets transmit.js's flags, capture.js
// the frame assembler's state declared in session.js).
function pageGlobalsExcept(ownFile) {
  const result = {};
  for (const [file, names] of namesByScript)
    if (file !== ownFile) for (const name of names) result[name] = "writable";
  return result;
}

module.exports = [
  {
    // Third-party code and build output are not ours to lint.
    ignores: ["node_modules/**", "build/**", "**/vendor/**"],
  },
  js.configs.recommended,
  {
    linterOptions: {
      // A disable comment that no longer suppresses anything is an error, so none linger.
      reportUnusedDisableDirectives: "error",
    },
    rules: {
      // Block-scoped declarations only; the codec script's one `var` (a global that strict
      // eval code must not make local) carries its own exception.
      "no-var": "error",
      // Unused arguments document handler signatures (event, ws, req); unused locals are faults.
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
      // `catch {}` is how best-effort clean-up (killing a process that may be gone) says so.
      "no-empty": ["error", { allowEmptyCatch: true }],
      // `==` only where it is deliberate: null checks.
      eqeqeq: ["error", "always", { null: "ignore" }],
    },
  },
  {
    files: ["content/**/*.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.browser } },
    rules: {
      // A page script's top-level names are its interface to the other scripts and to the
      // markup; whether another script uses one is beyond a per-file check.
      "no-unused-vars": ["error", { vars: "local", args: "none", caughtErrors: "none" }],
    },
  },
  ...pageScripts.map((file) => ({
    files: [path.relative(__dirname, file)],
    languageOptions: { globals: pageGlobalsExcept(file) },
  })),
  {
    // Tests and benchmarks run in Node and hand functions to the page (page.evaluate, injected
    // scripts), which use the browser's names and the page scripts' names.
    files: ["tests/**/*.js", "bench/**/*.js"],
    languageOptions: {
      sourceType: "commonjs",
      globals: { ...globals.browser, ...allPageNames, ...globals.node },
    },
  },
  {
    // Build-time and tooling scripts: Node only.
    files: ["eslint.config.js", "content/assets/source/**/*.js"],
    languageOptions: { sourceType: "commonjs", globals: { ...globals.node } },
  },
];
