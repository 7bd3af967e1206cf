// The page opens in Chromium from its file and from a local server, asking for nothing but
// its own files and reporting no error.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, serve, fileUrl, openPage } = require("./support");

test("the page loads from a file and from a local server without a problem", async (t) => {
  const browser = await launch();
  const server = await serve();
  t.after(async () => { await browser.close(); await server.close(); });

  for (const url of [fileUrl(), server.url("/index.html")]) {
    const page = await openPage(browser, url);
    await page.waitForLoadState("load");
    assert.deepEqual(page.problems, [], url);
    await page.context().close();
  }
  const own = new Set(["/index.html", "/dsp.js", "/ir.js", "/presets.js", "/app.js"]);
  for (const r of server.requests)
    assert.ok(own.has(r.split("?")[0]) || r === "/favicon.ico", "unexpected request " + r);
});
