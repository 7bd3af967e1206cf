// The voice model's audio worklet in Chromium: its module loads from the page's own script
// text, and the real worklet node in an offline context plays what Node plays.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const path = require("node:path");
const { launch, serve, fileUrl, openPage, WEB } = require("./support");
const { factoryPresets } = require("./presets-file");

const dsp = require(path.join(WEB, "dsp.js"))();
const FIXTURE = '<!doctype html><meta charset="utf-8"><title>worklet</title><script src="dsp.js"></script>';

// The page's whole parameter set for the default beast, as its engine start sends it.
function defaultBeast() {
  return { ...dsp.DEF, ...factoryPresets()[0].p };
}

// In the page: the module from a data: URL of its UTF-8 text in base64, or from a blob: URL.
function moduleUrl(kind) {
  const src = VorrelDSP().workletSource();
  if (kind === "blob") return URL.createObjectURL(new Blob([src], { type: "text/javascript" }));
  let text = "";
  for (const b of new TextEncoder().encode(src)) text += String.fromCharCode(b);
  return "data:text/javascript;base64," + btoa(text);
}

test("the worklet module loads from a data: and a blob: URL, and from data: in a page opened from its file", async (t) => {
  const browser = await launch();
  const server = await serve(WEB, { "/fixture.html": FIXTURE });
  t.after(async () => { await browser.close(); await server.close(); });

  const load = (page, kinds) => page.evaluate(async ({ kinds, moduleUrlText }) => {
    const moduleUrl = eval("(" + moduleUrlText + ")");
    const out = {};
    for (const kind of kinds) {
      const ctx = new OfflineAudioContext(2, 128, 48000);
      try {
        await ctx.audioWorklet.addModule(moduleUrl(kind));
        new AudioWorkletNode(ctx, "vorrel", { numberOfInputs: 0, outputChannelCount: [2] });
        out[kind] = "loaded";
      } catch (e) {
        out[kind] = String(e);
      }
    }
    return out;
  }, { kinds, moduleUrlText: moduleUrl.toString() });

  const served = await openPage(browser, server.url("/fixture.html"));
  assert.deepEqual(await load(served, ["data", "blob"]), { data: "loaded", blob: "loaded" });
  // A page opened from its file has an opaque origin: blob: modules fail there, data: ones load.
  const local = await openPage(browser, fileUrl("index.html"));
  assert.deepEqual(await load(local, ["data"]), { data: "loaded" });
});

test("an offline context running the worklet node plays a held key of the default beast as Node does", async (t) => {
  const browser = await launch();
  const server = await serve(WEB, { "/fixture.html": FIXTURE });
  t.after(async () => { await browser.close(); await server.close(); });

  const RATE = 48000, BLOCKS = 16 * 12, SEED = 20261213;
  const params = defaultBeast();
  const page = await openPage(browser, server.url("/fixture.html"));
  const played = await page.evaluate(async ({ RATE, BLOCKS, SEED, params, moduleUrlText }) => {
    const moduleUrl = eval("(" + moduleUrlText + ")");
    const ctx = new OfflineAudioContext(2, 128 * BLOCKS, RATE);
    await ctx.audioWorklet.addModule(moduleUrl("data"));
    const node = new AudioWorkletNode(ctx, "vorrel", {
      numberOfInputs: 0, outputChannelCount: [2], processorOptions: { seed: SEED },
    });
    node.connect(ctx.destination);
    const posted = [];
    node.port.onmessage = (e) => posted.push(e.data);
    // The messages reach the processor while the context waits before its first block.
    ctx.suspend(0).then(async () => {
      node.port.postMessage({ t: "p", p: params });
      node.port.postMessage({ t: "on", n: 60, v: 100 });
      node.port.postMessage({ t: "rec", on: true });
      await new Promise((resolve) => setTimeout(resolve, 200));
      ctx.resume();
    });
    const buffer = await ctx.startRendering();
    // The last blocks' messages (their recorded samples and the last telemetry record, posted
    // after them) may still be on their way when the rendering resolves.
    const count = (kind) => posted.filter((m) => m.t === kind).length;
    for (let i = 0; i < 100 && (count("rec") < BLOCKS || count("tele") < BLOCKS / 12); i++)
      await new Promise((resolve) => setTimeout(resolve, 20));
    return {
      L: Array.from(buffer.getChannelData(0)), R: Array.from(buffer.getChannelData(1)),
      posted: posted.map((m) => m.t === "rec" ? { t: "rec", l: Array.from(m.l), r: Array.from(m.r) } : m),
    };
  }, { RATE, BLOCKS, SEED, params, moduleUrlText: moduleUrl.toString() });
  assert.deepEqual(page.problems.filter((p) => !p.includes("favicon") && !p.includes("404")), []);

  // Node with the same generator, in the worklet's blocks, telemetry after every 1536 samples.
  const e = new dsp.Engine(RATE, dsp.mulberry32(SEED));
  e.update(params);
  e.noteOn(60, 100);
  const L = new Float32Array(128 * BLOCKS), R = new Float32Array(128 * BLOCKS), tele = [];
  for (let b = 0; b < BLOCKS; b++) {
    e.render(L.subarray(128 * b, 128 * b + 128), R.subarray(128 * b, 128 * b + 128), 128);
    if ((b + 1) % 12 === 0)
      tele.push({ ...e.telemetry(), area: Array.from(e.telemetry().area), st: Array.from(e.strobe(24)) });
  }

  assert.ok(played.L.every((y) => Number.isFinite(y) && y >= -1 && y <= 1), "finite and within -1..1");
  assert.ok(Math.max(...played.L.map(Math.abs)) > 0.05, "not silent");
  assert.deepEqual(played.R, played.L);
  // Chromium's script engine is newer than Node's; a library function (exp, pow, ...) may round
  // its last bit differently, so the twins agree to a part in a million, not to the bit.
  const near = (a, b, tolerance) => Math.abs(a - b) <= tolerance * Math.max(1, Math.abs(a));
  const far = played.L.findIndex((y, i) => !near(y, L[i], 1e-6));
  assert.equal(far, -1, `sample ${far}: browser ${played.L[far]}, Node ${L[far]}`);

  // Recorded blocks, and a telemetry record after every twelfth block (1536 samples).
  const kinds = played.posted.map((m) => m.t).join(" ");
  assert.equal(kinds, Array(BLOCKS / 12).fill(Array(12).fill("rec").join(" ") + " tele").join(" "));
  const recorded = played.posted.filter((m) => m.t === "rec");
  assert.deepEqual(recorded.flatMap((m) => m.l), played.L);
  assert.deepEqual(recorded.flatMap((m) => m.r), played.R);
  const records = played.posted.filter((m) => m.t === "tele");
  records.forEach((record, i) => {
    const expected = tele[i];
    assert.deepEqual(Object.keys(record), ["t", "area", "jaw", "lung", "ps", "f0", "amin", "eff", "growl", "inh", "st"]);
    for (const key of ["area", "jaw", "lung", "ps", "f0", "amin", "eff", "growl", "inh", "st"]) {
      const got = [].concat(record[key]), want = [].concat(expected[key]);
      assert.equal(got.length, want.length, `record ${i}: ${key}`);
      got.forEach((v, k) => assert.ok(near(v, want[k], 1e-9), `record ${i}: ${key}[${k}]: browser ${v}, Node ${want[k]}`));
    }
  });
});
