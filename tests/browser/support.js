// Shared support for the browser tests: Debian's Chromium driven by playwright-core, the page
// served from a small static server on 127.0.0.1 or opened from its file, and the problems a
// user would meet (console errors, failed requests, uncaught exceptions) collected per page.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { chromium } = require("playwright-core");

const ROOT = path.join(__dirname, "..", "..");
const WEB = path.join(ROOT, "web");
const CHROMIUM = process.env.VORREL_CHROMIUM || "/usr/bin/chromium";

// Flags for a machine with no display, no sound card and a closed network.
const ARGS = [
  "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
  "--autoplay-policy=no-user-gesture-required",
];

function launch(options = {}) {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ARGS, ...options });
}

const TYPES = {
  ".html": "text/html", ".js": "text/javascript", ".json": "application/json",
  ".css": "text/css", ".png": "image/png", ".wav": "audio/wav",
};

// Serves `dir` (the page's folder by default) on 127.0.0.1 at a free port. `extra` maps a
// path such as "/fixture.html" to a text or a function (request) -> { type, body }.
async function serve(dir = WEB, extra = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    requests.push(url.pathname + url.search);
    let item = extra[url.pathname];
    if (typeof item === "function") item = item(req);
    if (item !== undefined) {
      const body = typeof item === "string" ? item : item.body;
      const type = typeof item === "string" ? "text/html" : item.type;
      res.writeHead(200, { "Content-Type": type });
      res.end(body);
      return;
    }
    const file = path.join(dir, decodeURIComponent(url.pathname === "/" ? "/index.html" : url.pathname));
    if (!file.startsWith(dir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "Content-Type": TYPES[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    url: (p = "/index.html") => base + p,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

function fileUrl(name = "index.html", dir = WEB) {
  return pathToFileURL(path.join(dir, name)).href;
}

// A page in a fresh context, with every console error, page error and failed request kept in
// `page.problems`. `init` is a function or script text run before any of the page's scripts.
async function openPage(browser, url, { init, initArg, viewport = { width: 1600, height: 1000 }, context = {} } = {}) {
  const ctx = await browser.newContext({ viewport, acceptDownloads: true, ...context });
  const page = await ctx.newPage();
  page.problems = [];
  page.on("console", (m) => { if (m.type() === "error") page.problems.push("console: " + m.text()); });
  page.on("pageerror", (e) => page.problems.push("page error: " + (e.stack || e.message)));
  page.on("requestfailed", (r) => page.problems.push("request failed: " + r.url() + " " + (r.failure() || {}).errorText));
  page.on("response", (r) => { if (r.status() >= 400) page.problems.push("HTTP " + r.status() + ": " + r.url()); });
  if (init) await page.addInitScript(init, initArg);
  if (url) await page.goto(url);
  return page;
}

module.exports = { ROOT, WEB, launch, serve, fileUrl, openPage };
