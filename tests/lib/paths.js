"use strict";
// Where the tests find the repository and the build tree.
const path = require("node:path");

const repoDir = path.resolve(__dirname, "..", "..");
const buildDir = process.env.CORVANE_BUILD_DIR
  ? path.resolve(process.env.CORVANE_BUILD_DIR)
  : path.join(repoDir, "build");

module.exports = {
  repoDir,
  buildDir,
  contentDir: path.join(buildDir, "content"),
  certDir: path.join(buildDir, "tests", "certs"),
};
