"use strict";
// Renders the two logo sources to their JPEG pictures (kept under .png names, which the pages
// use) with Debian's Chromium and the embedded Barlow:
//   node content/assets/source/render-logos.js
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");

const here = __dirname;
const fonts = path.join(here, "..", "..", "fonts");
const LOGOS = [
  { source: "mcptt-logo.svg", target: "mcptt-logo.png", width: 1024, height: 1024 },
  { source: "tarnwell-logo.svg", target: "tarnwell-logo.png", width: 1024, height: 268 },
];

function fontFaces() {
  return [400, 600, 700].map((weight) => {
    const data = fs.readFileSync(path.join(fonts, `barlow-latin-${weight}-normal.woff2`)).toString("base64");
    return `@font-face{font-family:"Barlow";font-weight:${weight};src:url(data:font/woff2;base64,${data}) format("woff2");}`;
  }).join("\n");
}

async function main() {
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
  try {
    for (const logo of LOGOS) {
      const page = await browser.newPage({ viewport: { width: logo.width, height: logo.height } });
      const svg = fs.readFileSync(path.join(here, logo.source), "utf8");
      await page.setContent(`<style>${fontFaces()}html,body{margin:0}svg{display:block}</style>${svg}`);
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: path.join(here, "..", logo.target), type: "jpeg", quality: 92 });
      await page.close();
    }
  } finally {
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
