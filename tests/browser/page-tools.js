// Helpers for the page's own tests: the page opened and ready, the engine started, what the
// page sends to its engine and what the engine sends back, files it offers for download.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { openPage } = require("./support");

// Runs in the page before its scripts: the engine node keeps every message the page posts to
// it (a JSON copy, in `__sent`) and counts the recorded frames that reach the page while its
// Record button is lit (`__recFrames`) and the telemetry records (`__teles`).
function spyOnEngine() {
  window.__sent = [];
  window.__recFrames = 0;
  window.__teles = 0;
  const Real = window.AudioWorkletNode;
  if (!Real) return;
  window.AudioWorkletNode = class extends Real {
    constructor(...args) {
      super(...args);
      const post = this.port.postMessage.bind(this.port);
      this.port.postMessage = (m, ...rest) => {
        window.__sent.push(JSON.parse(JSON.stringify(m)));
        return post(m, ...rest);
      };
      this.port.addEventListener("message", (e) => {
        if (e.data && e.data.t === "tele") window.__teles++;
        const lit = document.getElementById("rec").classList.contains("hot");
        if (e.data && e.data.t === "rec" && lit) window.__recFrames += e.data.l.length;
      });
    }
  };
}

// A page opened at `url` with the engine spy, once window.Vorrel is published.
async function openReady(browser, url, options = {}) {
  const init = options.init;
  const page = await openPage(browser, null, {
    ...options,
    init: init ? `(${spyOnEngine})();(${init})(${JSON.stringify(options.initArg)});` : `(${spyOnEngine})();`,
    initArg: undefined,
  });
  await page.goto(url);
  await page.waitForFunction(() => window.Vorrel);
  return page;
}

// Clicks Begin and waits until the engine's first telemetry has come back.
async function begin(page) {
  await page.click("#wakeBtn");
  await page.waitForFunction(() => document.getElementById("wake").hidden && window.__teles > 0, null, { timeout: 10000 });
}

// The engine messages sent since the last call.
async function takeSent(page) {
  return page.evaluate(() => window.__sent.splice(0));
}

// Runs `action` and returns the file the page offers: its suggested name and its bytes.
async function downloadOf(page, action) {
  const [d] = await Promise.all([page.waitForEvent("download", { timeout: 20000 }), action()]);
  return { name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) };
}

// Moves a range slider to position x as a user's drag would end there.
async function slide(page, selector, x) {
  await page.$eval(selector, (s, v) => {
    s.value = String(v);
    s.dispatchEvent(new Event("input", { bubbles: true }));
  }, x);
}

// Where screenshots go: the build tree when the suite runs, else the system's temporary folder.
function shotPath(name) {
  return path.join(process.env.VORREL_BUILD_DIR || os.tmpdir(), name);
}

module.exports = { openReady, begin, takeSent, downloadOf, slide, shotPath };
