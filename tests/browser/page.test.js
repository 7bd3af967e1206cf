// The page as a whole: it starts cleanly from a file and from a server, its engine starts on
// Begin (and starts again after a failure), the views and dialogs behave, the layout steps
// down at narrower windows, and screenshots of both views are kept for a look.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, serve, fileUrl, WEB } = require("./support");
const { openReady, begin, takeSent, shotPath } = require("./page-tools");

const MEMBERS = {
  noteOn: "function", noteOff: "function", params: "object", send: "function", wake: "function",
  handles: "object", getState: "function", setState: "function", inDaw: "boolean",
};

let browser, server;
test.before(async () => {
  browser = await launch();
  server = await serve();
});
test.after(async () => {
  await browser.close();
  await server.close();
});

test("index.html is plain ASCII, as the plug-in serves it", () => {
  const bytes = fs.readFileSync(path.join(WEB, "index.html"));
  assert.equal(bytes.findIndex((b) => b > 127), -1);
});

test("the page starts cleanly from a file and from a server, and Begin starts its engine", async () => {
  for (const url of [fileUrl(), server.url("/index.html")]) {
    const page = await openReady(browser, url);
    const found = await page.evaluate(() => Object.fromEntries(Object.keys(window.Vorrel).map((k) => [k, typeof window.Vorrel[k]])));
    assert.deepEqual(found, MEMBERS, url);
    assert.equal(await page.evaluate(() => Vorrel.inDaw), false);
    assert.equal(await page.isVisible("#wake"), true);

    await begin(page);
    // The engine's first message is the whole parameter set.
    const sent = await takeSent(page);
    assert.equal(sent[0].t, "p", url);
    assert.deepEqual(sent[0].p, await page.evaluate(() => Vorrel.getState().params), url);
    assert.equal(await page.textContent("#wakeErr"), "");
    assert.deepEqual(page.problems, [], url);
    await page.context().close();
  }
});

test("inDaw is the first element of the web view's inDaw value, false when anything is missing", async () => {
  const cases = [
    [undefined, false],
    [{}, false],
    [{ initialisationData: {} }, false],
    [{ initialisationData: { inDaw: [] } }, false],
    [{ initialisationData: { inDaw: true } }, false],
    [{ initialisationData: { inDaw: [false] } }, false],
    [{ initialisationData: { inDaw: [true] } }, true],
  ];
  for (const [juce, expected] of cases) {
    const page = await openReady(browser, fileUrl(), {
      init: (j) => { if (j !== null) window.__JUCE__ = j; },
      initArg: juce === undefined ? null : juce,
    });
    assert.equal(await page.evaluate(() => Vorrel.inDaw), expected, JSON.stringify(juce));
    assert.deepEqual(page.problems, []);
    await page.context().close();
  }
});

test("a refused start shows why, leaves the page usable, and the next click starts afresh", async (t) => {
  const cases = [
    ["the audio context is refused", () => {
      const Real = window.AudioContext;
      window.__made = 0;
      window.AudioContext = class extends Real {
        constructor(o) {
          if (!window.__allow) throw new Error("no audio device");
          super(o);
          window.__made++;
        }
      };
    }, "Audio could not start: no audio device"],
    ["the worklet does not load", () => {
      const Real = window.AudioContext;
      const add = AudioWorklet.prototype.addModule;
      window.__made = 0;
      window.AudioContext = class extends Real {
        constructor(o) { super(o); window.__made++; window.__last = this; }
      };
      AudioWorklet.prototype.addModule = function (url) {
        return window.__allow ? add.call(this, url) : Promise.reject(new Error("module refused"));
      };
    }, "Audio could not start: module refused"],
  ];
  for (const [name, init, text] of cases) {
    await t.test(name, async () => {
      const page = await openReady(browser, fileUrl(), { init });
      await page.click("#wakeBtn");
      await page.waitForFunction((x) => document.getElementById("wakeErr").textContent === x, text);
      assert.equal(await page.isVisible("#wake"), true);
      // Still usable: a beast loads and the state answers.
      await page.evaluate(() => { document.getElementById("wake").hidden = true; });
      await page.click('#bestiary .pre[data-i="9"]');
      assert.equal(await page.evaluate(() => Vorrel.getState().name), "Sabre Cat");
      if (name.startsWith("the worklet"))
        assert.equal(await page.evaluate(() => window.__last.state), "closed");

      await page.evaluate(() => { window.__allow = true; document.getElementById("wake").hidden = false; });
      const before = await page.evaluate(() => window.__made);
      await begin(page);
      assert.equal(await page.evaluate(() => window.__made), before + 1);
      assert.equal(await page.textContent("#wakeErr"), "");
      await page.context().close();
    });
  }
});

test("the view switch shows one view, marks its button and starts it at the top", async () => {
  const page = await openReady(browser, fileUrl(), { viewport: { width: 1600, height: 600 } });
  await page.evaluate(() => { document.getElementById("wake").hidden = true; });
  const seen = () => page.evaluate(() => ({
    std: !document.getElementById("viewStd").hidden,
    all: !document.getElementById("viewAll").hidden,
    on: [...document.querySelectorAll(".seg.view button.on")].map((b) => b.dataset.v),
    top: document.getElementById("stage").scrollTop,
  }));
  assert.deepEqual(await seen(), { std: true, all: false, on: ["std"], top: 0 });
  for (const [v, expected] of [["all", { std: false, all: true, on: ["all"], top: 0 }], ["std", { std: true, all: false, on: ["std"], top: 0 }]]) {
    await page.evaluate(() => { document.getElementById("stage").scrollTop = 300; });
    assert.ok(await page.evaluate(() => document.getElementById("stage").scrollTop) > 0);
    await page.click(`.seg.view button[data-v="${v}"]`);
    assert.deepEqual(await seen(), expected, v);
  }
  await page.context().close();
});

test("dialogs close with Close, their backdrop and Escape, which the page sees only when nothing closed", async (t) => {
  const page = await openReady(browser, fileUrl());
  await page.evaluate(() => {
    document.getElementById("wake").hidden = true;
    window.__escapes = 0;
    window.addEventListener("keydown", (e) => { if (e.key === "Escape") window.__escapes++; });
  });
  const open = (id) => page.evaluate((i) => !document.getElementById(i).hidden, id);
  for (const [box, opener, closer] of [["info", "#infoBtn", "#infoClose"], ["spaceMenu", "#spacePick", "#spaceClose"]]) {
    await t.test(box, async () => {
      assert.equal(await open(box), false);
      await page.click(opener);
      assert.equal(await open(box), true);
      await page.click(`#${box} .mbox h3`);
      assert.equal(await open(box), true, "a click inside the box keeps it");
      await page.click(closer);
      assert.equal(await open(box), false);

      await page.click(opener);
      await page.mouse.click(5, 500);
      assert.equal(await open(box), false, "a click on the backdrop closes it");

      await page.click(opener);
      const before = await page.evaluate(() => window.__escapes);
      await page.keyboard.press("Escape");
      assert.equal(await open(box), false);
      assert.equal(await page.evaluate(() => window.__escapes), before, "the closing Escape stops there");
      await page.keyboard.press("Escape");
      assert.equal(await page.evaluate(() => window.__escapes), before + 1, "with no dialog open Escape goes on");
    });
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("the layout steps down at 1300 and 900 pixels", async () => {
  const measure = () => {
    const columns = (id) => getComputedStyle(document.getElementById(id)).gridTemplateColumns.split(" ").length;
    const box = (id) => document.getElementById(id).getBoundingClientRect();
    document.getElementById("viewAll").hidden = false;
    document.getElementById("spaceMenu").hidden = false;
    const r = {
      std: columns("viewStd"), groups: columns("groups"), spaces: columns("spaceGrid"),
      pageScrolls: document.scrollingElement.scrollHeight > innerHeight,
      listAbove: box("bestiary").bottom <= box("stage").top,
    };
    document.getElementById("viewAll").hidden = true;
    document.getElementById("spaceMenu").hidden = true;
    return r;
  };
  const table = [
    [1600, { std: 2, groups: 3, spaces: 6, pageScrolls: false, listAbove: false }],
    [1301, { std: 2, groups: 3, spaces: 6, pageScrolls: false, listAbove: false }],
    [1300, { std: 1, groups: 2, spaces: 4, pageScrolls: false, listAbove: false }],
    [901, { std: 1, groups: 2, spaces: 4, pageScrolls: false, listAbove: false }],
    [900, { std: 1, groups: 1, spaces: 2, pageScrolls: true, listAbove: true }],
    [600, { std: 1, groups: 1, spaces: 2, pageScrolls: true, listAbove: true }],
  ];
  const page = await openReady(browser, fileUrl());
  for (const [width, expected] of table) {
    await page.setViewportSize({ width, height: 900 });
    assert.deepEqual(await page.evaluate(measure), expected, `${width} px`);
  }
  await page.context().close();
});

test("screenshots of both views at 1600 x 1000", async () => {
  const page = await openReady(browser, fileUrl());
  await begin(page);
  await page.screenshot({ path: shotPath("page-standard.png") });
  await page.click('.seg.view button[data-v="all"]');
  await page.screenshot({ path: shotPath("page-all-controls.png") });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
