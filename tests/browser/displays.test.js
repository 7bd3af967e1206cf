// The live displays: the sonogram's columns, the throat drawing and its handles, the
// stroboscope, the call shape's handles, the pads' glow and readouts, and a drawing loop that
// survives bad telemetry. Pixels are read straight from the canvases; telemetry and spectra
// come in as the plug-in's bridge delivers them. Screenshots of the playing page are kept.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { fileUrl } = require("./support");
const { openReady, openFake, shareFakePage, begin, frames, shotPath } = require("./page-tools");
const VorrelDSP = require("../../web/dsp.js");

const { SHAPES } = VorrelDSP();
const INK = [8, 10, 7, 255], GOLD = [201, 162, 74, 255], LINE = [46, 52, 40, 255];
const RESTING = { t: "tele", area: SHAPES.cat, jaw: 0.3, lung: 1, ps: 0, f0: 0, amin: 0.05, eff: 0, growl: 0, inh: 0 };

// One page with the plug-in-like engine serves most tests, each starting from the first beast
// at rest in the Standard view.
let browser, shared;
shareFakePage({}, (b, p) => { browser = b; shared = p; });

async function fresh() {
  await shared.click('.seg.view button[data-v="std"]');
  await shared.click('#bestiary .pre[data-i="0"]');
  await shared.mouse.move(5, 5);
  await shared.evaluate((r) => { __audio.spec = null; __audio.node.port.onmessage({ data: r }); }, RESTING);
  return shared;
}

// Canvas pixels, read from the drawing itself: one [r, g, b, a], or a row or area of them.
const pixel = (page, id, x, y) => page.evaluate(([i, px, py]) =>
  Array.from(document.getElementById(i).getContext("2d").getImageData(px, py, 1, 1).data), [id, x, y]);
const area = (page, id, x, y, w, h) => page.evaluate(([i, ...r]) =>
  Array.from(document.getElementById(i).getContext("2d").getImageData(...r).data), [id, x, y, w, h]);

// A canvas's whole picture kept in the page under a name, and how far another differs from it
// (the largest difference of any channel of any pixel).
const keep = (page, id, name) => page.evaluate(([i, n]) => {
  const c = document.getElementById(i);
  window.__pictures = window.__pictures || {};
  window.__pictures[n] = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
}, [id, name]);
const differs = (page, id, name) => page.evaluate(([i, n]) => {
  const c = document.getElementById(i), a = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  const b = window.__pictures[n];
  let most = 0;
  for (let k = 0; k < a.length; k++) most = Math.max(most, Math.abs(a[k] - b[k]));
  return most;
}, [id, name]);
const tele = (page, rec) => page.evaluate((r) => __audio.node.port.onmessage({ data: r }), rec);
const handle = (page, drawing, id) => page.evaluate(([d, i]) => Vorrel.handles[d]().find((h) => h.id === i), [drawing, id]);

// A canvas point in page coordinates.
async function client(page, id, x, y) {
  const r = await page.$eval(`#${id}`, (c) => ({ ...c.getBoundingClientRect().toJSON(), w: c.width, h: c.height }));
  return { x: r.x + x * r.width / r.w, y: r.y + y * r.height / r.h };
}

async function grab(page, id, x, y) {
  const p = await client(page, id, x, y);
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
}

async function moveTo(page, id, x, y) {
  const p = await client(page, id, x, y);
  await page.mouse.move(p.x, p.y, { steps: 3 });
}

test("sonogram: black before the engine, black for a spectrum of the wrong length, scrolling 2 pixels a frame", async () => {
  const idle = await openReady(browser, fileUrl());
  await frames(idle, 2);
  assert.deepEqual(await pixel(idle, "sono", 839, 100), INK);
  await idle.context().close();

  const page = await fresh();
  const column = (x) => area(page, "sono", x, 0, 1, 200);
  const black = (px) => px.every((v, i) => (i % 4 === 3 ? v === 255 : v === 0));
  await page.evaluate(() => { __audio.spec = new Uint8Array(1024).fill(255); });
  await frames(page, 3);
  assert.equal(await page.evaluate(() => __audio.asked), 2048, "the page asks for 2048 bins");
  assert.ok(black(await column(839)), "a 1024-byte spectrum draws silence");
  assert.ok(black(await column(838)));

  // One frame of a loud spectrum, then silence again: a bright band 2 pixels per frame wide,
  // carried to the left by whole columns.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    __audio.spec = new Uint8Array(2048).fill(255);
    requestAnimationFrame(() => { __audio.spec = null; resolve(); });
  })));
  await frames(page, 4);
  const row = await area(page, "sono", 780, 60, 60, 1);
  const bright = [];
  for (let x = 0; x < 60; x++) if (row[4 * x] + row[4 * x + 1] + row[4 * x + 2] > 60) bright.push(780 + x);
  assert.ok(bright.length >= 2 && bright.length % 2 === 0, `bright columns ${bright}`);
  assert.equal(bright[bright.length - 1] - bright[0], bright.length - 1, "one band");
  assert.ok(bright[bright.length - 1] < 837 && (839 - bright[bright.length - 1]) % 2 === 0, `moved left by columns: ${bright}`);
  // The loud end of the colour map: the top of the scale is a dark red.
  const [r, g, b] = row.slice(4 * (bright[0] - 780), 4 * (bright[0] - 780) + 3);
  assert.ok(r > 100 && g < 40 && b < 20, `${r} ${g} ${b}`);
});

test("throat: a section drag draws the shape, clamped, without rescaling under the pointer", async () => {
  const page = await fresh();
  await page.evaluate(() => Vorrel.setState({ params: { shape: "beak" } }));
  const s2 = await handle(page, "throat", "s2"), s1 = await handle(page, "throat", "s1");
  await grab(page, "throat", s2.x, s2.y);
  await moveTo(page, "throat", s2.x, -300);      // far above the canvas: the widest section
  await frames(page, 2);
  let shape = await page.evaluate(() => Vorrel.params.shape);
  assert.deepEqual(shape, SHAPES.beak.map((a, i) => (i === 2 ? 20 : a)));
  assert.deepEqual(await handle(page, "throat", "s1"), s1, "the scale holds during the drag");
  await page.mouse.up();
  const after = await handle(page, "throat", "s1");
  assert.ok(after.y > s1.y + 5, `the drawing rescales once the drag ends: ${s1.y} -> ${after.y}`);

  const s5 = await handle(page, "throat", "s5");
  await grab(page, "throat", s5.x, s5.y);
  await moveTo(page, "throat", s5.x, 400);       // far below the centre line: the narrowest
  await page.mouse.up();
  shape = await page.evaluate(() => Vorrel.params.shape);
  assert.deepEqual(shape, SHAPES.beak.map((a, i) => (i === 2 ? 20 : i === 5 ? 0.05 : a)));
  assert.equal(await page.evaluate(() => Vorrel.getState().params.shape.length), 8);
  await page.click('.seg.view button[data-v="all"]');
  assert.deepEqual(await page.$$eval(".ctlseg button.on", (bs) => bs.map((b) => b.textContent)), ["(drawn)"]);
});

test("throat: the jaw handles, the length, the soft tissue and the lungs", async (t) => {
  const page = await fresh();
  const p = (k) => page.evaluate((key) => Vorrel.params[key], k);
  await t.test("the jaw at full effort never goes above the jaw at rest", async () => {
    const jaw = await handle(page, "throat", "jaw"), jawE = await handle(page, "throat", "jawE");
    assert.equal(jawE.hollow, true);
    await grab(page, "throat", jawE.x, jawE.y);
    await moveTo(page, "throat", jawE.x, jaw.y - 30);
    assert.equal(await p("jawFollow"), 0);
    await moveTo(page, "throat", jawE.x, 213);
    assert.ok((await p("jawFollow")) > 0.2);
    await page.mouse.up();
  });
  await t.test("the length handle and the lungs move their parameters along their scales", async () => {
    const len = await handle(page, "throat", "len");
    await grab(page, "throat", len.x, len.y);
    await moveTo(page, "throat", 2000, len.y);
    assert.equal(await p("tract"), 400);
    await moveTo(page, "throat", -2000, len.y);
    assert.equal(await p("tract"), 6);
    await page.mouse.up();
    const lungs = await handle(page, "throat", "lungs");
    await grab(page, "throat", lungs.x, lungs.y);
    await moveTo(page, "throat", lungs.x, -500);
    await page.mouse.up();
    assert.equal(await p("lungs"), 30);
  });
  await t.test("a second pointer during a drag is passed over, and a cancelled drag leaves no handle stuck", async () => {
    const flesh = await handle(page, "throat", "flesh"), lungs = await handle(page, "throat", "lungs");
    const pointer = (type, id, x, y) => page.evaluate(([ty, i, px, py]) => {
      const c = document.getElementById("throat"), r = c.getBoundingClientRect();
      c.dispatchEvent(new PointerEvent(ty, {
        pointerId: i, bubbles: true, cancelable: true, isPrimary: i === 1,
        clientX: r.x + px * r.width / c.width, clientY: r.y + py * r.height / c.height,
      }));
    }, [type, id, x, y]);
    const before = await p("lungs");
    await pointer("pointerdown", 1, flesh.x, flesh.y);
    await pointer("pointermove", 1, flesh.x, flesh.y + 40);
    assert.equal(await p("flesh"), 1);
    await pointer("pointerdown", 2, lungs.x, lungs.y);
    await pointer("pointermove", 2, lungs.x, lungs.y - 100);
    assert.equal(await p("lungs"), before, "the second pointer moves nothing");
    await pointer("pointermove", 1, flesh.x, flesh.y - 200);
    assert.equal(await p("flesh"), 0, "the first pointer still drags");
    await pointer("pointercancel", 1, flesh.x, flesh.y - 200);
    await pointer("pointermove", 1, flesh.x, flesh.y + 40);
    assert.equal(await p("flesh"), 0, "after the cancel the pointer only hovers");
    assert.deepEqual(page.problems, []);
  });
  await t.test("lungs of 30 draw the tallest box, 150 pixels, and read endless", async () => {
    await page.evaluate(() => Vorrel.setState({ params: { lungs: 30 } }));
    await frames(page, 2);
    assert.deepEqual(await pixel(page, "throat", 28, 8), LINE, "the top edge at 158 - 150");
    assert.deepEqual(await pixel(page, "throat", 28, 158), LINE, "the bottom edge");
    assert.deepEqual(await pixel(page, "throat", 28, 5), INK);
    assert.equal((await handle(page, "throat", "lungs")).y, 8);
    await page.evaluate(() => Vorrel.setState({ params: { lungs: 1 } }));
    await frames(page, 2);
    assert.deepEqual(await pixel(page, "throat", 28, 118), LINE, "the smallest box, 40 pixels");
    assert.deepEqual(await pixel(page, "throat", 28, 100), INK);
  });
});

test("stroboscope: a thin still slit while silent, the folds opening and closing while the voice sounds", async () => {
  const page = await fresh();
  // Dark pixels across the folds' ellipse, on the centre line, for 40 frames.
  const slitWidths = () => page.evaluate(() => new Promise((resolve) => {
    const g = document.getElementById("throat").getContext("2d"), widths = [];
    const look = () => {
      const d = g.getImageData(128, 108, 24, 1).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i] < 40 && d[i + 1] < 40 && d[i + 2] < 40) n++;
      widths.push(n);
      if (widths.length < 40) requestAnimationFrame(look); else resolve(widths);
    };
    requestAnimationFrame(look);
  }));
  await tele(page, RESTING);
  const silent = await slitWidths();
  assert.ok(Math.max(...silent) <= 2, `silent: ${silent}`);
  assert.equal(new Set(silent).size, 1, "the silent slit does not move");

  // One cycle: all ten slices opening and closing together, rest gap 0.02.
  const st = [];
  for (let f = 0; f < 24; f++) {
    const d = 0.08 * Math.sin(2 * Math.PI * f / 24);
    st.push(...Array(10).fill(d), 0.02);
  }
  await tele(page, { ...RESTING, ps: 0.02, st });
  const sounding = await slitWidths();
  assert.ok(Math.max(...sounding) >= 8 && Math.min(...sounding) <= 2, `sounding: ${sounding}`);
});

test("bad telemetry draws the resting picture, and a failing drawing stops neither the loop nor the others", async () => {
  const page = await openFake(browser, fileUrl());
  await tele(page, RESTING);
  await frames(page, 60);
  await keep(page, "throat", "resting");
  const bad = [
    { t: "tele" },
    { t: "tele", area: [1, 2, 3], jaw: "wide", lung: null, ps: NaN, st: [1, 2, 3] },
    { t: "tele", area: Array(8).fill(NaN), ps: Infinity, eff: -Infinity, growl: {}, inh: [], st: Array(264).fill(NaN) },
    { t: "tele", area: "abcdefgh", st: "x".repeat(264), lung: 1e400 },
    { t: "tele", area: Array(8).fill("2"), st: Array(263).fill(0), ps: 0.02 },
    { t: "tele", area: null, st: null },
  ];
  for (const rec of bad) {
    await tele(page, rec);
    await frames(page, 2);
  }
  await frames(page, 60);
  assert.equal(await differs(page, "throat", "resting"), 0);
  assert.deepEqual(page.problems, []);

  // The throat's drawing breaks (at its next repaint, which the voice sounding asks for): the
  // sonogram and the call shape go on, and one error is told.
  await page.evaluate(() => {
    CanvasRenderingContext2D.prototype.ellipse = () => { throw new Error("broken drawing"); };
    __audio.spec = new Uint8Array(2048).fill(255);
  });
  await tele(page, { ...RESTING, ps: 0.02 });
  await keep(page, "env", "before");
  await frames(page, 30);
  assert.notDeepEqual(await pixel(page, "sono", 839, 60), [0, 0, 0, 255], "the sonogram goes on");
  assert.ok(await differs(page, "env", "before") > 0, "the call shape's drift goes on");
  assert.equal(page.problems.length, 1);
  assert.match(page.problems[0], /broken drawing/);
  await page.context().close();
});

// Counts, from now on, the paints that reach each visible canvas (by id; the pads as "pad").
const countPaints = (page) => page.evaluate(() => {
  window.__paints = {};
  const P = CanvasRenderingContext2D.prototype;
  ["drawImage", "putImageData", "fillRect", "fill", "stroke", "fillText"].forEach((m) => {
    const real = P[m];
    P[m] = function (...a) {
      const c = this.canvas;
      if (c.isConnected) {
        const id = c.id || (c.parentNode.id === "pads" ? "pad" : "other");
        window.__paints[id] = (window.__paints[id] || 0) + 1;
      }
      return real.apply(this, a);
    };
  });
});
const paints = (page) => page.evaluate(() => { const p = window.__paints; window.__paints = {}; return p; });

test("drawings repaint only when their picture changes, and a repaint of the moved parts equals a whole one", async () => {
  const page = await openFake(browser, fileUrl());
  await countPaints(page);
  await page.evaluate(() => Vorrel.setState({ params: { drift: 0 } }));
  await tele(page, RESTING);
  // Past the easing, and past a whole width of silent sonogram columns (420 frames).
  await frames(page, 440);
  await paints(page);
  await frames(page, 30);
  assert.deepEqual(await paints(page), {}, "a resting beast, silence and no drift paint nothing");

  // The voice moves the throat and the lungs: the eased picture is copied in part, and ends
  // exactly as a whole repaint draws it.
  await tele(page, { ...RESTING, area: [0.5, 1, 2, 4, 6, 8, 9, 10], lung: 0.4, growl: 0.3 });
  await frames(page, 2);
  assert.ok((await paints(page)).throat > 0, "new telemetry repaints the throat");
  await frames(page, 100);
  await paints(page);
  await frames(page, 10);
  assert.deepEqual(await paints(page), {}, "the eased throat at rest paints nothing");
  await keep(page, "throat", "moved");
  const flesh = await page.evaluate(() => Vorrel.params.flesh);
  await page.evaluate(() => Vorrel.setState({ params: { flesh: 0.9 } }));
  await frames(page, 2);
  assert.ok(await differs(page, "throat", "moved") > 0, "a parameter repaints at once");
  await page.evaluate((f) => Vorrel.setState({ params: { flesh: f } }), flesh);
  await frames(page, 2);
  assert.equal(await differs(page, "throat", "moved"), 0);

  // A drift moves the call shape's pitch line; the sonogram takes sound at once.
  await page.evaluate(() => Vorrel.setState({ params: { drift: 1 } }));
  await frames(page, 20);
  assert.ok((await paints(page)).env > 2, "the drift repaints the call shape");
  await page.evaluate(() => { __audio.spec = new Uint8Array(2048).fill(200); });
  await frames(page, 1);
  assert.ok((await paints(page)).sono > 0, "sound scrolls the sonogram");
  await page.context().close();
});

test("call shape: handle styles, the scoop in half semitones within -6..8, the climb within 0..8", async () => {
  const page = await fresh();
  await page.mouse.move(5, 5);
  await frames(page, 2);
  const hs = await page.evaluate(() => Vorrel.handles.env());
  assert.deepEqual(hs.map((h) => h.id), ["attack", "release", "scoop", "glide", "follow"]);
  for (const h of hs)
    assert.deepEqual(await pixel(page, "env", Math.floor(h.x), Math.floor(h.y)), h.id === "glide" ? INK : GOLD, h.id);

  const scoop = hs.find((h) => h.id === "scoop");
  await grab(page, "env", scoop.x, scoop.y);
  const seen = [];
  for (const y of [64, 66, 68.4, 71, 90, 400, 40, 20, -400]) {
    await moveTo(page, "env", scoop.x, y);
    seen.push(await page.evaluate(() => Vorrel.params.scoop));
  }
  await page.mouse.up();
  assert.deepEqual(seen, [0, 0.5, 1, 1.5, 6, 8, -5.5, -6, -6]);

  const follow = hs.find((h) => h.id === "follow");
  await grab(page, "env", follow.x, follow.y);
  await moveTo(page, "env", follow.x, 400);
  assert.equal(await page.evaluate(() => Vorrel.params.pitchFollow), 0);
  await moveTo(page, "env", follow.x, -400);
  assert.equal(await page.evaluate(() => Vorrel.params.pitchFollow), 8);
  await page.mouse.up();

  // The hovered handle shows its readout beside it.
  const f = await handle(page, "env", "follow");
  await moveTo(page, "env", f.x, f.y);
  await frames(page, 2);
  assert.deepEqual(await pixel(page, "env", Math.floor(f.x), Math.floor(f.y)), [255, 255, 255, 255], "hot handles are white");
});

test("pads: a resting glow while silent, brighter with effort while sounding, and the readout inside the pad", async () => {
  const page = await fresh();
  await page.click('.seg.view button[data-v="all"]');
  await page.evaluate(() => Vorrel.setState({ params: { press: 0.5, power: 0.2667 } }));
  const canvas = () => page.$eval("#pads canvas", (c) => { c.id = "pad0"; });
  await canvas();
  const x = 10 + 176 * 0.5, y = 68 - 10 - 48 * ((0.2667 - 0.1) / 1.4);
  const glow = async (rec) => {
    await tele(page, { ...RESTING, ...rec });
    await frames(page, 2);
    return (await pixel(page, "pad0", Math.round(x + 10), Math.round(y + 6)))[0];
  };
  const silent = await glow({ eff: 0 });
  assert.equal(await glow({ eff: 1 }), silent, "silent: effort does not show");
  assert.ok(await glow({ ps: 0.01, eff: 1 }) > silent + 10, "sounding with effort: brighter");

  // Hovered with the point low in the pad, the readout is drawn above it, inside the pad.
  const bone = async () => {
    const d = await area(page, "pad0", 0, 0, 196, 68);
    let n = 0;
    for (let i = 0; i < d.length; i += 4) if (d[i] === 230 && d[i + 1] === 223 && d[i + 2] === 202) n++;
    return n;
  };
  await frames(page, 2);
  assert.equal(await bone(), 0);
  const p = await client(page, "pad0", x, y);
  await page.mouse.move(p.x, p.y);
  await frames(page, 2);
  assert.ok(await bone() > 20, "the readout shows");
  await page.mouse.move(5, 5);
});

test("screenshots of the playing page: both views with a key held, and the space dialog", async () => {
  const page = await openReady(browser, fileUrl());
  await begin(page);
  await page.click('#bestiary .pre[data-i="3"]');
  await page.evaluate(() => Vorrel.noteOn(60, 110));
  await page.waitForTimeout(1500);
  const sono = await area(page, "sono", 700, 0, 140, 200);
  assert.ok(sono.some((v, i) => i % 4 !== 3 && v > 60), "the sonogram shows the voice");
  await page.screenshot({ path: shotPath("page-playing-standard.png") });
  await page.click('.seg.view button[data-v="all"]');
  await page.$eval("#pads", (p) => p.scrollIntoView());
  await frames(page, 2);
  await page.screenshot({ path: shotPath("page-playing-all-controls.png") });
  await page.click('.seg.view button[data-v="std"]');
  await page.click("#spacePick");
  await page.waitForTimeout(500);
  await page.screenshot({ path: shotPath("page-spaces.png") });
  await page.evaluate(() => Vorrel.noteOff(60));
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
