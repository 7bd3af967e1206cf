#!/usr/bin/env node
// Times the page's start in Debian's Chromium: from the start of navigation until the page
// publishes window.Vorrel, each load in a fresh browser context, opened from the file (as a
// user opens the web version) and from a local server.
//   node tools/bench-page.js [loads]
"use strict";

const path = require("path");
const { launch, serve, fileUrl, openPage } = require(path.join(__dirname, "..", "tests", "browser", "support"));

// Notes the time of the assignment to window.Vorrel, then lets it through unchanged.
function timePublish() {
  Object.defineProperty(window, "Vorrel", {
    configurable: true,
    set(v) {
      window.__published = performance.now();
      Object.defineProperty(window, "Vorrel", { value: v, writable: true, configurable: true, enumerable: true });
    },
  });
}

function median(xs) {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

(async () => {
  const loads = Math.max(1, Number(process.argv[2]) || 5);
  const browser = await launch();
  const server = await serve();
  try {
    for (const [label, url] of [["file", fileUrl()], ["server", server.url("/index.html")]]) {
      const times = [];
      for (let i = 0; i < loads; i++) {
        const page = await openPage(browser, null, { init: timePublish });
        await page.goto(url);
        await page.waitForFunction(() => window.__published !== undefined);
        times.push(await page.evaluate(() => window.__published));
        await page.context().close();
      }
      console.log(`${label}: page load to window.Vorrel, median of ${loads}: ${median(times).toFixed(1)} ms ` +
        `(each: ${times.map((t) => t.toFixed(1)).join(", ")})`);
    }
  } finally {
    await browser.close();
    await server.close();
  }
})();
