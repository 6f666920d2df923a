"use strict";
// A reporter for Node's test runner that says which tests were still running when a test file
// was ended at its deadline. The runner gives --test-timeout to each file as a whole and, when
// it ends one, reports only the file: "test timed out after 600000ms". The file's own events
// arrive as they happen, so the tests it had begun and not finished are known here.
// Used next to the ordinary reporter: --test-reporter=./tests/lib/deadline-reporter.js.
module.exports = async function* deadlineReporter(source) {
  const running = new Map(); // file -> names of tests begun and not finished, outermost first
  for await (const { type, data } of source) {
    if (!data || !data.file) continue;
    if (!running.has(data.file)) running.set(data.file, []);
    const names = running.get(data.file);
    if (type === "test:dequeue") {
      names.push(data.name);
    } else if (type === "test:complete") {
      const at = names.lastIndexOf(data.name);
      if (at >= 0) names.splice(at, 1);
      const error = data.details && data.details.error;
      if (data.name === data.file && error && error.failureType === "testTimeoutFailure") {
        const inner = names.filter((name) => name !== data.file);
        yield `${data.file}: ${error.message}; it was running ` +
          (inner.length > 0 ? inner.map((name) => `"${name}"`).join(" > ") : "no test yet (a before hook or its loading)") + "\n";
      }
      if (data.name === data.file) running.delete(data.file);
    }
  }
};
