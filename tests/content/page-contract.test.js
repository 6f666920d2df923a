"use strict";
// The page's scripts share one global scope: a top-level name declared in two
// of them makes the later script a SyntaxError that silently never runs, and a
// name read while a script loads must come from a script that already ran.
// This check parses the scripts in the order client.html loads them.
const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const acorn = require("acorn");
const { repoDir } = require("../lib/paths");

const contentDir = path.join(repoDir, "content");

function pageScriptsInLoadOrder() {
  const html = fs.readFileSync(path.join(contentDir, "client.html"), "utf8");
  return [...html.matchAll(/<script src="(client\/[^"]+\.js)"><\/script>/g)].map((m) => ({
    name: m[1],
    source: fs.readFileSync(path.join(contentDir, m[1]), "utf8"),
  }));
}

const FUNCTION_TYPES = new Set(["FunctionDeclaration", "FunctionExpression", "ArrowFunctionExpression"]);

function patternNames(pattern, out = []) {
  if (!pattern) return out;
  switch (pattern.type) {
    case "Identifier": out.push(pattern.name); break;
    case "ObjectPattern": for (const p of pattern.properties) patternNames(p.type === "RestElement" ? p.argument : p.value, out); break;
    case "ArrayPattern": for (const e of pattern.elements) patternNames(e, out); break;
    case "RestElement": patternNames(pattern.argument, out); break;
    case "AssignmentPattern": patternNames(pattern.left, out); break;
  }
  return out;
}

// Names read by `node` outside any nested function; the nested functions
// are handed to `onFunction` so callers decide whether they run now.
function readNames(node, onName, onFunction) {
  const visit = (n, parent, key) => {
    if (!n || typeof n.type !== "string") return;
    if (FUNCTION_TYPES.has(n.type) && n !== node) { onFunction(n); return; }
    if (n.type === "Identifier") {
      const isKey = (parent.type === "MemberExpression" && key === "property" && !parent.computed) ||
        ((parent.type === "Property" || parent.type === "MethodDefinition" || parent.type === "PropertyDefinition") &&
          key === "key" && !parent.computed && !parent.shorthand) ||
        (parent.type === "VariableDeclarator" && key === "id") ||
        ((parent.type === "LabeledStatement" || parent.type === "BreakStatement" || parent.type === "ContinueStatement") && key === "label");
      if (!isKey) onName(n.name, n.start, (parent.type === "CallExpression" || parent.type === "NewExpression") && key === "callee");
      return;
    }
    // `typeof later` is the page's own safe probe for an optional name.
    if (n.type === "UnaryExpression" && n.operator === "typeof" && n.argument.type === "Identifier") return;
    if (n.type === "VariableDeclarator" && n.id.type !== "Identifier") {
      // Defaults inside a destructuring pattern are read; the bound names are not.
      visit(n.init, n, "init");
      return;
    }
    for (const k of Object.keys(n)) {
      if (k === "type" || k === "start" || k === "end" || k === "loc" || k === "range") continue;
      if (FUNCTION_TYPES.has(node.type) && n === node && (k === "id" || k === "params")) continue;
      const v = n[k];
      if (Array.isArray(v)) for (const c of v) visit(c, n, k);
      else if (v && typeof v === "object") visit(v, n, k);
    }
  };
  if (FUNCTION_TYPES.has(node.type)) visit(node.body, node, "body");
  else visit(node, {}, "");
}

function localNames(fn) {
  const names = new Set(fn.params.flatMap((p) => patternNames(p)));
  const visit = (n) => {
    if (!n || typeof n.type !== "string") return;
    if (n.type === "VariableDeclaration") for (const d of n.declarations) patternNames(d.id).forEach((x) => names.add(x));
    if ((n.type === "FunctionDeclaration" || n.type === "ClassDeclaration") && n.id && n !== fn) names.add(n.id.name);
    if (n.type === "CatchClause") patternNames(n.param).forEach((x) => names.add(x));
    if (FUNCTION_TYPES.has(n.type) && n !== fn) return;
    for (const v of Object.values(n)) {
      if (Array.isArray(v)) v.forEach(visit);
      else if (v && typeof v === "object") visit(v);
    }
  };
  visit(fn.body);
  return names;
}

// Returns the faults as readable lines; an empty list means the contract holds.
function contractFaults(scripts) {
  const faults = [];
  const parsed = scripts.map((s) => ({
    ...s,
    ast: acorn.parse(s.source, { ecmaVersion: "latest", sourceType: "script", locations: true }),
  }));
  const owner = new Map(); // top-level name -> { script index, position, hoisted }
  parsed.forEach((s, index) => {
    for (const stmt of s.ast.body) {
      let declared = [];
      if (stmt.type === "FunctionDeclaration" || stmt.type === "ClassDeclaration") declared = [stmt.id.name];
      else if (stmt.type === "VariableDeclaration") declared = stmt.declarations.flatMap((d) => patternNames(d.id));
      for (const name of declared) {
        const earlier = owner.get(name);
        if (earlier) faults.push(`${name} declared in ${parsed[earlier.index].name} and again in ${s.name}`);
        else owner.set(name, { index, start: stmt.start, hoisted: stmt.type === "FunctionDeclaration" || stmt.kind === "var" });
      }
    }
  });
  const topFunctions = new Map();
  parsed.forEach((s, index) => {
    for (const stmt of s.ast.body) if (stmt.type === "FunctionDeclaration") topFunctions.set(stmt.id.name, { fn: stmt, index });
  });

  parsed.forEach((s, index) => {
    const reported = new Set();
    const report = (name, start, via) => {
      const def = owner.get(name);
      if (!def) return;
      const late = def.index > index || (def.index === index && !def.hoisted && start < def.start);
      if (!late || reported.has(name)) return;
      reported.add(name);
      const { line } = acorn.getLineInfo(s.source, start);
      faults.push(`${s.name}:${line} reads ${name}${via} while loading, before ${parsed[def.index].name} declares it`);
    };
    // Top-level functions called during load run now, with their bodies; a
    // function only passed along (a handler) runs later.
    const calledNow = new Set();
    const followRead = (name, start, via, called) => {
      report(name, start, via);
      const f = called && topFunctions.get(name);
      if (!f || calledNow.has(name) || owner.get(name).index > index) return;
      calledNow.add(name);
      const locals = localNames(f.fn);
      readNames(f.fn, (inner, _at, innerCalled) => {
        if (!locals.has(inner)) followRead(inner, start, ` (through ${name})`, innerCalled);
      }, () => {});
    };
    for (const stmt of s.ast.body) {
      if (stmt.type === "FunctionDeclaration") continue;
      readNames(stmt, (name, start, called) => followRead(name, start, "", called), () => {});
    }
  });
  return faults;
}

test("the page's scripts declare each top-level name once and read none before it exists", () => {
  const scripts = pageScriptsInLoadOrder();
  assert.equal(scripts.length, 19, "client.html loads nineteen page scripts");
  assert.deepEqual(contractFaults(scripts), []);
});

test("the check catches the faults it is for", () => {
  const cases = [
    {
      what: "a top-level let repeated in a later script",
      scripts: [{ name: "a.js", source: "let counter = 0;\nfunction bump() { counter++; }" },
        { name: "b.js", source: "let counter = 1;" }],
      fault: /counter declared in a\.js and again in b\.js/,
    },
    {
      what: "a function declared in two scripts",
      scripts: [{ name: "a.js", source: "function show() {}" }, { name: "b.js", source: "function show() {}" }],
      fault: /show declared in a\.js and again in b\.js/,
    },
    {
      what: "a later script's name read while loading",
      scripts: [{ name: "a.js", source: "const size = limits.max;" }, { name: "b.js", source: "const limits = { max: 3 };" }],
      fault: /a\.js:1 reads limits while loading, before b\.js declares it/,
    },
    {
      what: "a later script's name read by a function called while loading",
      scripts: [{ name: "a.js", source: "function setUp() { return limits.max; }\nsetUp();" },
        { name: "b.js", source: "const limits = { max: 3 };" }],
      fault: /a\.js:2 reads limits \(through setUp\) while loading/,
    },
    {
      what: "a let read above its own declaration",
      scripts: [{ name: "a.js", source: "const twice = base * 2;\nlet base = 2;" }],
      fault: /a\.js:1 reads base while loading, before a\.js declares it/,
    },
  ];
  for (const c of cases) {
    const faults = contractFaults(c.scripts);
    assert.ok(faults.some((f) => c.fault.test(f)), `${c.what}: ${JSON.stringify(faults)}`);
  }
  // Reading a later script's name inside a handler or an uncalled function is fine.
  assert.deepEqual(contractFaults([
    { name: "a.js", source: "function later() { return limits.max; }\ndocument.addEventListener('x', () => limits.max);\nconst o = { limits: 1 }; o.limits;" },
    { name: "b.js", source: "const limits = { max: 3 }; later();" },
  ]), []);
});
