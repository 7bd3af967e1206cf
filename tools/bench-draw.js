#!/usr/bin/env node
// Times the page's drawing in Debian's Chromium at 1600 x 1000, opened from its file:
//  - the drawing loop (sonogram, throat, call shape, pads) per animation frame, with the engine
//    running and a voice key held: median, 95th percentile and largest over the frames, once as
//    the script's own time and once with each canvas's pending drawing flushed to pixels inside
//    the timed span (a one-pixel read forces it), which bounds the whole cost from above;
//  - the space dialog's decay sketches from the page's start: when the last is drawn, how many
//    turns of the event loop they took and the longest turn.
//   node tools/bench-draw.js [frames] [view: std|all]
"use strict";

const path = require("path");
const { launch, fileUrl, openPage } = require(path.join(__dirname, "..", "tests", "browser", "support"));

// Runs in the page before its scripts: times every call of the drawing loop's frame function
// (`flush` true: with the canvases read back inside the timing) and of the sketch turns.
function instrument(flush) {
  window.__frames = [];
  window.__turns = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((t) => {
    if (cb.name !== "frame") return cb(t);
    const start = performance.now();
    cb(t);
    if (flush && window.__measure)
      for (const c of document.querySelectorAll("canvas")) if (c.offsetParent) c.getContext("2d").getImageData(0, 0, 1, 1);
    if (window.__measure) window.__frames.push(performance.now() - start);
  });
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = (cb, ms, ...rest) => timeout((...a) => {
    if (typeof cb !== "function" || cb.name !== "drawSketches") return cb(...a);
    const start = performance.now();
    cb(...a);
    window.__turns.push([start, performance.now()]);
  }, ms, ...rest);
}

function quantile(xs, q) {
  const s = xs.slice().sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
}

const ms = (x) => x.toFixed(2) + " ms";

async function run(browser, flush, count, view) {
  const page = await openPage(browser, null, { init: instrument, initArg: flush });
  await page.goto(fileUrl());
  await page.waitForFunction(() => window.Vorrel);
  // Every sketch has some ink once drawn.
  await page.waitForFunction(() => [...document.querySelectorAll("#spaceGrid canvas")].every((c) =>
    c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0)), null, { timeout: 20000 });
  const turns = await page.evaluate(() => window.__turns);
  await page.click("#wakeBtn");
  await page.waitForFunction(() => document.getElementById("wake").hidden);
  if (view === "all") await page.click('.seg.view button[data-v="all"]');
  await page.evaluate(() => Vorrel.noteOn(60, 110));
  await page.waitForTimeout(1000);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metric = async (name) => (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === name).value;
  const busy0 = await metric("TaskDuration"), t0 = Date.now();
  await page.evaluate(() => { window.__measure = true; });
  await page.waitForFunction((n) => window.__frames.length >= n, count, { timeout: 120000, polling: 500 });
  const busy = (await metric("TaskDuration")) - busy0, wall = (Date.now() - t0) / 1000;
  const times = (await page.evaluate(() => window.__frames)).slice(0, count);
  await page.evaluate(() => Vorrel.noteOff(60));
  await page.context().close();
  return { times, busy, wall, turns };
}

(async () => {
  const count = Math.max(60, Number(process.argv[2]) || 600);
  const view = process.argv[3] === "all" ? "all" : "std";
  const browser = await launch();
  try {
    for (const flush of [false, true]) {
      const { times, busy, wall, turns } = await run(browser, flush, count, view);
      console.log(`drawing loop, ${view} view, held key, ${flush ? "canvases flushed" : "script only"}: ` +
        `median ${ms(quantile(times, 0.5))}, 95th percentile ${ms(quantile(times, 0.95))}, largest ${ms(Math.max(...times))} ` +
        `over ${times.length} frames; ${(times.length / wall).toFixed(1)} frames/s; main thread busy ${(100 * busy / wall).toFixed(1)}% ` +
        `(${ms(1000 * busy / times.length)} per frame, all work included)`);
      if (!flush) {
        const longest = Math.max(...turns.map(([a, b]) => b - a));
        console.log(`space sketches: all 26 drawn ${ms(turns[turns.length - 1][1])} after navigation began, ` +
          `in ${turns.length} turns; longest turn ${ms(longest)} (each: ${turns.map(([a, b]) => (b - a).toFixed(1)).join(", ")})`);
      }
    }
  } finally {
    await browser.close();
  }
})();
