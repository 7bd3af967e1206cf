// The page's state as the plug-in keeps it (getState and setState, damaged chunks included),
// the parameter messages the engine gets, and the macro column: nudges around hand-set bases.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, fileUrl } = require("./support");
const { openReady, begin, takeSent, slide } = require("./page-tools");
const VorrelDSP = require("../../web/dsp.js");
const { factoryPresets } = require("./presets-file");

const { DEF } = VorrelDSP();
const FACTORY = factoryPresets();
const applied = (i) => ({ ...DEF, ...FACTORY[i].p, distance: 0 });

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { await browser.close(); });

async function fresh() {
  const page = await openReady(browser, fileUrl());
  await page.evaluate(() => { document.getElementById("wake").hidden = true; });
  return page;
}

const state = (page) => page.evaluate(() => Vorrel.getState());
const setState = (page, s) => page.evaluate((x) => Vorrel.setState(x), s);

test("right after start-up the state is the first beast over the defaults", async () => {
  const page = await fresh();
  const s = await state(page);
  assert.deepEqual(Object.keys(s), ["params", "current", "name", "kbShift", "place"]);
  assert.deepEqual(Object.keys(s.params), Object.keys(DEF));
  assert.deepEqual(s.params, applied(0));
  assert.deepEqual(s, {
    params: applied(0), current: 0, name: "Wyvern", kbShift: 0,
    place: { sel: "Pine Forest", on: true, mix: 0.3, size: 1, dist: 0, bright: 1 },
  });
  // A copy: changing it changes nothing on the page.
  await page.evaluate(() => { const s = Vorrel.getState(); s.params.pitch = 1; s.place.mix = 1; });
  assert.deepEqual(await state(page), s);
  await page.context().close();
});

test("setState restores what it can and passes over what it cannot", async (t) => {
  const page = await fresh();
  const drawn = [0.5, 1, 2, 3, 4, 5, 6, 7.5];
  const cases = [
    {
      name: "a drawn throat survives a round trip and shows as drawn",
      before: { params: { shape: drawn } },
      state: "round trip",
      check: (s, ui) => {
        assert.deepEqual(s.params.shape, drawn);
        assert.deepEqual(ui.shapeOn, ["(drawn)"]);
        assert.equal(ui.drawnDisabled, true);
        assert.equal(ui.drawnTitle, "Drag the throat drawing to make one");
      },
    },
    {
      name: "a space that is not in the catalogue becomes Pine Forest",
      state: { place: { sel: "Moon Base", on: false, mix: 0.5 } },
      check: (s, ui) => {
        assert.deepEqual(s.place, { sel: "Pine Forest", on: false, mix: 0.5, size: 1, dist: 0, bright: 1 });
        assert.equal(ui.spaceName, "Pine Forest");
        assert.equal(ui.revOn, false);
      },
    },
    {
      name: "a state without place keeps the current place",
      before: { place: { sel: "Great Hall", on: true, mix: 0.7, size: 1.5, dist: 0.4, bright: 0.8 } },
      state: { params: { pitch: 200 } },
      check: (s) => {
        assert.deepEqual(s.place, { sel: "Great Hall", on: true, mix: 0.7, size: 1.5, dist: 0.4, bright: 0.8 });
        assert.equal(s.params.distance, 0.4, "the distance follows the place");
        assert.equal(s.params.pitch, 200);
      },
    },
    {
      name: "a preset index beyond the list still restores params and name",
      before: { current: 9 },
      state: { current: 400, params: { pitch: 222, shape: "horn" }, name: "Lost Beast" },
      check: (s, ui) => {
        assert.equal(s.current, 9);
        assert.equal(s.params.pitch, 222);
        assert.equal(s.params.shape, "horn");
        assert.equal(s.params.scoop, applied(9).scoop);
        assert.equal(ui.name, "Lost Beast");
      },
    },
    {
      name: "the preset goes first, the saved hand edits on top of it",
      state: { current: 11, params: { pitch: 1234 } },
      check: (s, ui) => {
        assert.deepEqual(s.params, { ...applied(11), pitch: 1234 });
        assert.equal(s.current, 11);
        assert.equal(ui.name, "Roc");
      },
    },
    {
      name: "values of the wrong kind are passed over, the rest applies",
      before: { params: { shape: "sac" }, kbShift: -12 },
      state: {
        params: {
          pitch: "200", size: null, tract: [1], jaw: { v: 1 }, gain: true, rough: 0.9, unknown: 5,
          shape: "dragonfly", bend: 12,
        },
        place: { sel: 7, on: "yes", mix: "0.5", size: null, dist: 0.25, bright: [2] },
        kbShift: 7, name: 42,
      },
      check: (s, ui) => {
        const kept = applied(0);
        for (const k of ["pitch", "size", "tract", "jaw", "gain"]) assert.equal(s.params[k], kept[k], k);
        assert.equal(s.params.shape, "sac");
        assert.equal(s.params.rough, 0.9);
        assert.equal(s.params.bend, 12);
        assert.equal("unknown" in s.params, false);
        assert.deepEqual(s.place, { sel: "Pine Forest", on: true, mix: 0.3, size: 1, dist: 0.25, bright: 1 });
        assert.equal(s.params.distance, 0.25);
        assert.equal(s.kbShift, -12);
        assert.equal(ui.name, "Wyvern");
      },
    },
    {
      name: "non-finite numbers and short or wordy drawn throats are passed over",
      state: "non-finite",
      check: (s) => {
        assert.equal(s.params.pitch, applied(0).pitch);
        assert.equal(s.params.shape, applied(0).shape);
        assert.equal(s.place.mix, 0.3);
      },
    },
    {
      name: "a shift of the five is taken and marked",
      state: { kbShift: 24 },
      check: (s, ui) => {
        assert.equal(s.kbShift, 24);
        assert.deepEqual(ui.shiftOn, ["24"]);
      },
    },
    {
      name: "no state, or not an object, changes nothing",
      state: "nothing",
      check: (s) => assert.deepEqual(s.params, applied(0)),
    },
  ];
  const ui = () => page.evaluate(() => ({
    name: document.getElementById("name").textContent,
    spaceName: document.getElementById("spaceName").textContent,
    revOn: document.getElementById("revOn").classList.contains("on"),
    shapeOn: [...document.querySelectorAll("#groups .ctlseg button.on")].map((b) => b.textContent),
    drawnDisabled: [...document.querySelectorAll("#groups .ctlseg button")].pop().disabled,
    drawnTitle: [...document.querySelectorAll("#groups .ctlseg button")].pop().title,
    shiftOn: [...document.querySelectorAll("#kbShift button.on")].map((b) => b.dataset.v),
  }));
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(() => Vorrel.setState({
        current: 0, kbShift: 0, name: "Wyvern",
        place: { sel: "Pine Forest", on: true, mix: 0.3, size: 1, dist: 0, bright: 1 },
      }));
      if (c.before) await setState(page, c.before);
      if (c.state === "round trip") {
        const saved = await state(page);
        await setState(page, { current: 3 });
        await setState(page, saved);
      } else if (c.state === "non-finite") {
        await page.evaluate(() => Vorrel.setState({
          params: { pitch: Infinity, shape: [1, 2, 3, 4, 5, 6, 7] }, place: { mix: NaN },
        }));
        await page.evaluate(() => Vorrel.setState({ params: { shape: ["1", 2, 3, 4, 5, 6, 7, 8] } }));
      } else if (c.state === "nothing") {
        await page.evaluate(() => { Vorrel.setState(); Vorrel.setState(null); Vorrel.setState(5); Vorrel.setState("x"); });
      } else {
        await setState(page, c.state);
      }
      await page.evaluate(() => new Promise(requestAnimationFrame));
      c.check(await state(page), await ui());
    });
  }
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("the engine gets every change: a whole set for presets and states, one key for a hand edit", async () => {
  const page = await fresh();
  await page.evaluate(() => { document.getElementById("wake").hidden = false; });
  await begin(page);
  await takeSent(page);

  await page.click('#bestiary .pre[data-i="3"]');
  assert.deepEqual(await takeSent(page), [{ t: "p", p: applied(3) }]);

  await setState(page, { params: { pitch: 99 }, place: { dist: 0.5 } });
  const sent = await takeSent(page);
  assert.equal(sent.length, 1);
  assert.deepEqual(sent[0], { t: "p", p: { ...applied(3), pitch: 99, distance: 0.5 } });

  await page.click('.seg.view button[data-v="all"]');
  await slide(page, ".ctl:has(> label:text-is('Chest')) input", 0.25);
  assert.deepEqual(await takeSent(page), [{ t: "p", p: { chest: 0.25 } }]);
  await page.click("#groups .ctlseg button:text-is('horn')");
  assert.deepEqual(await takeSent(page), [{ t: "p", p: { shape: "horn" } }]);
  await page.context().close();
});

test("sliders map positions on their scales and readouts format values", async () => {
  const page = await fresh();
  await page.click('.seg.view button[data-v="all"]');
  const row = (label) => `.ctl:has(> label:text-is('${label}'))`;
  const cases = [
    ["Size", 0.5, "size", 1, "1.00 x"],
    ["Pitch", 0, "pitch", 20, "20.0 Hz"],
    ["Pitch", 1, "pitch", 3000, "3000 Hz"],
    ["Lung capacity", 1, "lungs", 30, "endless"],
    ["Onset scoop", 0, "scoop", -6, "-6.00 st"],
    ["Jaw at rest", 0.25, "jaw", 0.25, "0.25"],
    ["Volume", 0.4, "gain", 0.6, "0.60"],
  ];
  for (const [label, x, key, value, text] of cases) {
    await slide(page, `${row(label)} input`, x);
    await page.evaluate(() => new Promise(requestAnimationFrame));
    const v = await page.evaluate((k) => Vorrel.params[k], key);
    assert.ok(Math.abs(v - value) < 1e-9 * Math.max(1, value), `${label}: ${v}`);
    assert.equal(await page.textContent(`${row(label)} output`), text, label);
  }
  // Values set from outside show at their clamped positions and as they are.
  for (const [params, label, position, text] of [
    [{ lungs: 29.4 }, "Lung capacity", null, "29.4 s"],
    [{ lungs: 29.5 }, "Lung capacity", null, "endless"],
    [{ pitch: 380 }, "Pitch", Math.log(19) / Math.log(150), "380 Hz"],
    [{ pitch: 5000 }, "Pitch", 1, "5000 Hz"],
    [{ jaw: -1 }, "Jaw at rest", 0, "-1.00"],
  ]) {
    await setState(page, { params });
    await page.evaluate(() => new Promise(requestAnimationFrame));
    assert.equal(await page.textContent(`${row(label)} output`), text);
    if (position !== null)
      assert.ok(Math.abs(Number(await page.inputValue(`${row(label)} input`)) - position) < 0.001, label);
  }
  await page.context().close();
});

test("macros: nudges move their keys around the hand-set values", async (t) => {
  const page = await fresh();
  const mac = (label) => `#macros .mac:has(> label:text-is('${label}'))`;
  const readout = (label) => page.textContent(`${mac(label)} output`);
  const nudge = (label, x) => slide(page, `${mac(label)} input`, x);
  const frame = () => page.evaluate(() => new Promise(requestAnimationFrame));
  const p = (k) => page.evaluate((key) => Vorrel.params[key], k);
  const pitchFollowRow = "#groups .ctl:has(> label:text-is('Pitch follows effort')) input";

  await t.test("Fury raises pitchFollow by 2.5, never above 8, and a hand edit stays exact", async () => {
    await setState(page, { current: 0, params: { pitchFollow: 7 } });
    await nudge("Fury", 1);
    await frame();
    assert.equal(await readout("Fury"), "+1.00");
    assert.equal(await p("pitchFollow"), 8);
    assert.ok(Math.abs((await p("power")) - (0.8 + 0.45)) < 1e-12);
    // By hand to 5 (position 5/8), then Fury back to 0: 2.5 lower.
    await slide(page, pitchFollowRow, 5 / 8);
    assert.equal(await p("pitchFollow"), 5);
    await nudge("Fury", 0.5);
    assert.equal(await p("pitchFollow"), 2.5);
    // From 1 by hand under full Fury, Fury to 0 stops at 0.
    await nudge("Fury", 1);
    await slide(page, pitchFollowRow, 1 / 8);
    assert.equal(await p("pitchFollow"), 1);
    await nudge("Fury", 0.5);
    assert.equal(await p("pitchFollow"), 0);
  });

  await t.test("within 0.02 of the centre a nudge reads 0 and does nothing", async () => {
    await setState(page, { current: 0 });
    const before = await state(page);
    for (const x of [0.51, 0.49, 0.519, 0.481]) {
      await nudge("Battered", x);
      await frame();
      assert.equal(await readout("Battered"), "0", String(x));
      assert.deepEqual((await state(page)).params, before.params);
    }
    await nudge("Battered", 0.52);
    await frame();
    assert.equal(await readout("Battered"), "+0.04");
    await nudge("Battered", 0.53);
    await frame();
    assert.equal(await readout("Battered"), "+0.06");
    assert.ok(Math.abs((await p("rough")) - (0.3 + 0.06 * 0.45)) < 1e-12);
    await nudge("Gurgle", 0.375);
    await frame();
    assert.equal(await readout("Gurgle"), "-0.25");
  });

  await t.test("a double click re-centres a nudge; the plain rows have their own readouts", async () => {
    await setState(page, { current: 0 });
    await nudge("Gurgle", 1);
    assert.ok(Math.abs((await p("wet")) - 0.8) < 1e-12);
    await page.dblclick(`${mac("Gurgle")} input`);
    await frame();
    assert.equal(await readout("Gurgle"), "0");
    assert.equal(await p("wet"), 0.1);
    assert.equal(await page.inputValue(`${mac("Gurgle")} input`), "0.5");
    assert.equal(await readout("Size"), "1.00 x");
    assert.equal(await readout("Pitch"), "380 Hz");
    assert.equal(await readout("Stiffness"), "0.50");
    await slide(page, `${mac("Stiffness")} input`, 0.333);
    await frame();
    assert.equal(await readout("Stiffness"), "0.33");
  });

  await t.test("a preset re-centres every nudge and keeps its own values", async () => {
    await nudge("Battered", 0.9);
    await nudge("Fury", 0.1);
    await nudge("Gurgle", 0.8);
    for (const i of [7, 0]) {
      await page.click(`#bestiary .pre[data-i="${i}"]`);
      await frame();
      assert.deepEqual((await state(page)).params, applied(i));
      for (const m of ["Battered", "Fury", "Gurgle"]) {
        assert.equal(await readout(m), "0");
        assert.equal(await page.inputValue(`${mac(m)} input`), "0.5");
      }
      // The centred nudges now work from the preset's values.
      await nudge("Fury", 1);
      assert.ok(Math.abs((await p("edge")) - Math.min(1, applied(i).edge + 0.35)) < 1e-12);
    }
  });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
