// The space picker: the dialog's 26 tiles in six group columns with their decay sketches, a
// tile switching the reverb on, the switch emptying the convolver, the four sliders with their
// readouts, Size rebuilding once after a drag pauses, and Distance raising the wet gain 3.5
// times. The audio is the plug-in-like fake, which takes every gain change at once.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { fileUrl } = require("./support");
const { openReady, shareFakePage, takeSent, slide, frames } = require("./page-tools");
const VorrelSpaces = require("../../web/ir.js");

// One page with the plug-in-like audio serves the tests that need an engine, in order.
let browser, page;
shareFakePage({}, (b, p) => { browser = b; page = p; });

const row = (label) => `#place .mac:nth-child(${["Mix", "Size", "Distance", "Brightness"].indexOf(label) + 1})`;
const readout = (page, label) => page.textContent(`${row(label)} output`);
const place = (page) => page.evaluate(() => Vorrel.getState().place);
const gains = (page) => page.evaluate(() => ({ dry: __audio.dry.gain.value, wet: __audio.wet.gain.value }));

// How many of a canvas's pixels are drawn in the sketch's ember.
const inked = (page, selector) => page.$eval(selector, (c) => {
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i] > 0) n++;
  return n;
});

test("the dialog holds every space in its group's column, each tile with its decay sketch", async () => {
  await page.click("#spacePick");
  const columns = await page.$$eval("#spaceGrid .scol", (cs) => cs.map((c) => ({
    head: c.querySelector(".shead").textContent,
    tiles: [...c.querySelectorAll(".tile")].map((t) => t.textContent),
    sizes: [...c.querySelectorAll(".tile canvas")].map((k) => `${k.width}x${k.height}`),
  })));
  const groups = [...new Set(VorrelSpaces.SPACES.map((s) => s.group))];
  assert.deepEqual(columns.map((c) => c.head), groups);
  assert.equal(groups.length, 6);
  for (const c of columns) {
    assert.deepEqual(c.tiles, VorrelSpaces.SPACES.filter((s) => s.group === c.head).map((s) => s.name));
    assert.ok(c.sizes.every((s) => s === "132x18"));
  }
  assert.deepEqual(await page.$$eval("#spaceGrid .tile.on", (ts) => ts.map((t) => t.dataset.name)), ["Pine Forest"]);
  // Every sketch gets drawn, a few at a time; a long hall fills more of its sketch than a glade.
  await page.waitForFunction(() => [...document.querySelectorAll("#spaceGrid .tile canvas")].every((c) =>
    c.getContext("2d").getImageData(0, 0, c.width, c.height).data.some((v, i) => i % 4 === 3 && v > 0)));
  const cathedral = await inked(page, '#spaceGrid .tile[data-name="Cathedral"] canvas');
  const birch = await inked(page, '#spaceGrid .tile[data-name="Birch Grove"] canvas');
  assert.ok(cathedral > 3 * birch, `${cathedral} ${birch}`);
  assert.ok(await inked(page, "#spaceSketch") > 0, "the card shows the chosen space's sketch");
  await page.click("#spaceClose");
});

test("the switch empties the convolver; a tile chosen while off switches the reverb on with it", async () => {
  const buffers = () => page.evaluate(() => __audio.buffers.map((b) => b.length));
  assert.ok((await buffers())[0] > 0, "the engine's start builds the space");
  await page.click("#revOn");
  assert.deepEqual((await buffers()).slice(-1), [0]);
  assert.deepEqual(await gains(page), { dry: 1, wet: 0 });
  assert.equal((await place(page)).on, false);
  assert.ok(await page.$eval("#spacePick", (b) => b.classList.contains("off")));
  assert.ok(!(await page.$eval("#revOn", (b) => b.classList.contains("on"))));

  const sketchBefore = await inked(page, "#spaceSketch");
  await page.click("#spacePick");
  await page.click('#spaceGrid .tile[data-name="Cathedral"]');
  assert.equal(await page.isVisible("#spaceMenu"), false, "choosing closes the dialog");
  assert.deepEqual(await place(page), { sel: "Cathedral", on: true, mix: 0.3, size: 1, dist: 0, bright: 1 });
  assert.equal(await page.textContent("#spaceName"), "Cathedral");
  assert.ok(await page.$eval("#revOn", (b) => b.classList.contains("on")));
  assert.ok(!(await page.$eval("#spacePick", (b) => b.classList.contains("off"))));
  assert.deepEqual(await page.$$eval("#spaceGrid .tile.on", (ts) => ts.map((t) => t.dataset.name)), ["Cathedral"]);
  const built = (await buffers()).slice(-1)[0];
  assert.equal(built, VorrelSpaces.build(VorrelSpaces.SPACES.find((s) => s.name === "Cathedral"), 48000, 1, 1)[0].length);
  assert.notEqual(await inked(page, "#spaceSketch"), sketchBefore, "the card's sketch follows the choice");
  const g = await gains(page);
  assert.ok(Math.abs(g.dry - Math.cos(0.3 * Math.PI / 2)) < 1e-12 && Math.abs(g.wet - Math.sin(0.3 * Math.PI / 2) * 2.4) < 1e-12);
});

test("the sliders: readouts at their ends and centres, before the engine too", async () => {
  const page = await openReady(browser, fileUrl());
  assert.deepEqual(await page.$$eval("#place .mac label", (ls) => ls.map((l) => l.textContent)), ["Mix", "Size", "Distance", "Brightness"]);
  assert.deepEqual(await page.$$eval("#place .mac output", (os) => os.map((o) => o.textContent)), ["30%", "1.00x", "0%", "1.00x"]);
  const table = [
    ["Mix", 0, "0%", "mix", 0], ["Mix", 1, "100%", "mix", 1],
    ["Size", 0, "0.50x", "size", 0.5], ["Size", 0.5, "1.00x", "size", 1], ["Size", 1, "2.00x", "size", 2],
    ["Distance", 1, "100%", "dist", 1], ["Distance", 0.004, "0%", "dist", 0.004],
    ["Brightness", 0, "0.50x", "bright", 0.5], ["Brightness", 1, "2.00x", "bright", 2],
  ];
  for (const [label, x, text, field, value] of table) {
    await slide(page, `${row(label)} input`, x);
    assert.equal(await readout(page, label), text, `${label} at ${x}`);
    assert.ok(Math.abs((await place(page))[field] - value) < 1e-12, `${label} at ${x}`);
  }
  // A restored state moves the sliders and readouts with it.
  await page.evaluate(() => Vorrel.setState({ place: { sel: "Crypt", on: false, mix: 0.25, size: 0.5, dist: 0.5, bright: 2 } }));
  assert.deepEqual(await page.$$eval("#place .mac output", (os) => os.map((o) => o.textContent)), ["25%", "0.50x", "50%", "2.00x"]);
  assert.deepEqual(await page.$$eval("#place .mac input", (is) => is.map((i) => Number(i.value))), [0.25, 0, 0.5, 1]);
  assert.equal(await page.textContent("#spaceName"), "Crypt");
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("Size dragged in many steps rebuilds once, 120 ms after the last move; Distance raises the wet gain 3.5 times", async () => {
  const before = await page.evaluate(() => __audio.buffers.length);
  // Thirty moves 10 ms apart, as a drag delivers them.
  const last = await page.evaluate(() => new Promise((resolve) => {
    const s = document.querySelector("#place .mac:nth-child(2) input");
    let i = 0;
    const step = () => {
      s.value = String(0.5 + i / 60);
      s.dispatchEvent(new Event("input", { bubbles: true }));
      if (++i < 30) setTimeout(step, 10); else resolve(performance.now());
    };
    step();
  }));
  await page.waitForTimeout(400);
  const builds = await page.evaluate((n) => __audio.buffers.slice(n), before);
  assert.equal(builds.length, 1, JSON.stringify(builds));
  assert.ok(builds[0].at - last >= 120, `${builds[0].at - last} ms after the last move`);
  const { sel, size } = await place(page);
  assert.equal(builds[0].length, VorrelSpaces.build(VorrelSpaces.SPACES.find((s) => s.name === sel), 48000, size, 1)[0].length);

  await takeSent(page);
  await slide(page, `${row("Distance")} input`, 0);
  const near = (await gains(page)).wet;
  await slide(page, `${row("Distance")} input`, 1);
  const far = (await gains(page)).wet;
  assert.ok(Math.abs(far / near - 3.5) < 1e-12, `${far / near}`);
  assert.deepEqual(await takeSent(page), [{ t: "p", p: { distance: 0 } }, { t: "p", p: { distance: 1 } }]);
  assert.equal(await page.evaluate(() => Vorrel.params.distance), 1);
  assert.equal(await readout(page, "Distance"), "100%");
  // Mix moves only the gains: no rebuild, no message.
  const n = await page.evaluate(() => __audio.buffers.length);
  await slide(page, `${row("Mix")} input`, 1);
  await frames(page, 2);
  assert.deepEqual(await gains(page), { dry: Math.cos(Math.PI / 2), wet: 2.4 * 3.5 });
  assert.equal(await page.evaluate(() => __audio.buffers.length), n);
  assert.deepEqual(await takeSent(page), []);
  assert.deepEqual(await page.evaluate(() => __audio.unknown), [], "only what the plug-in's bridge offers");
});
