// The page's voice model against the plug-in's native engine: the same Mulberry32 seed, rate,
// beast and timed events must give the same voice, and bad input the same parameter block.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const vm = require("node:vm");
const { execFileSync } = require("node:child_process");
const twin = require("./voice-twin");

const { dsp, play, compareSamples, teleDifference, factoryBeasts, noRenderTool, TELE_EVERY, PROBE } = twin;
const RATES = [44100, 48000];
const beasts = factoryBeasts();
const beast = (name) => beasts.find((b) => b.name === name).p;
const endless = (p) => ({ ...p, lungs: 30 });

test("loads as a classic script and publishes only VorrelDSP", () => {
  const page = vm.createContext({});
  vm.runInContext(fs.readFileSync(twin.SCRIPT, "utf8"), page, { filename: "dsp.js" });
  assert.deepEqual(Object.keys(page), ["VorrelDSP"]);
  const d = page.VorrelDSP();
  for (const name of ["NSL", "LG", "Engine", "DEF", "SHAPES", "MODS", "GESTURES", "NSEG", "GEST", "ZONES", "workletSource"])
    assert.ok(name in d, name);
  assert.deepEqual(Object.keys(d.DEF).slice(0, 4), ["size", "pitch", "tract", "shape"]);
  assert.equal(d.PNAMES.length, 38);
});

// The generator the tests inject is the native one (the engine tests hold the same values).
test("the injected generator is the native Mulberry32", () => {
  assert.equal(dsp.mulberry32(0)(), 0.26642920868471265);
  assert.equal(dsp.mulberry32(42)(), 0.6011037519201636);
  const top = dsp.mulberry32(2 ** 32 - 1);
  for (let i = 0; i < 1000; i++) {
    const u = top();
    assert.ok(u >= 0 && u < 1, String(u));
  }
});

// ---- twin takes ----------------------------------------------------------------------------

const DRAWN = [0.9, 2.2, 6.5, 3.1, 1.4, 4.4, 7.7, 2.8];
// Every way of playing the voice, each inside the first second.
const TAKES = {
  "voice keys, controllers and a mid-note change": {
    beast: beast("Wyvern"), length: 48000, events: [
      [0, "on", 60, 100], [2000, "on", 67, 80], [3000, "ctl", "wheel", 0.7], [6000, "ctl", "bend", 0.5],
      [9000, "ctl", "touch", 0.8], [20000, "off", 67], [24000, "p", { pitch: 300, shape: "sac", edge: 0.3 }],
      [30000, "ctl", "bend", -1], [36000, "off", 60], [40000, "on", 52, 127]],
  },
  "a call under modifiers": {
    beast: beast("Elder Dragon"), length: 48000, events: [
      [0, "on", 36, 110], [1000, "on", 72, 90], [1500, "on", 81, 90], [16000, "off", 72],
      [22000, "off", 36], [30000, "on", 37, 100], [36000, "on", 41, 70], [44000, "on", 47, 120]],
  },
  "every modifier over a drawn throat, then all notes off": {
    beast: { ...beast("Great Ape"), shape: DRAWN }, length: 48000, events: [
      [0, "on", 55, 90], [1000, "on", 76, 100], [4000, "on", 78, 100], [6000, "on", 79, 60],
      [8000, "on", 80, 100], [10000, "off", 76], [12000, "on", 77, 100], [14000, "on", 83, 100],
      [16000, "on", 82, 100], [18000, "on", 74, 100], [22000, "on", 75, 100], [26000, "on", 73, 80],
      [28000, "on", 43, 100], [34000, "panic"]],
  },
  "a wet bull, a shrill crawler and a long leviathan": {
    beast: beast("Swamp Bull"), length: 36000, events: [
      [0, "on", 48, 127], [12000, "p", beast("Cave Crawler")], [12000, "on", 71, 100],
      [24000, "p", beast("Leviathan")], [24000, "on", 40, 100]],
  },
  "the smallest and the largest beast": {
    beast: { size: 0.25, pitch: 3000, tract: 6, voice2: 1, ratio2: 3, growl: 1, rough: 1 }, length: 24000, events: [
      [0, "on", 70, 100], [12000, "p", { size: 4, pitch: 20, tract: 400, chestHz: 25, distance: 1 }],
      [12000, "on", 38, 100]],
  },
};

function assertTwins(name, rate, result, length) {
  const { native, script } = result;
  assert.ok(script.sameChannels, `${name} at ${rate} Hz: left and right differ`);
  const s = compareSamples(native.samples, script.samples, 1e-5, 0, length);
  assert.equal(s.first, -1, `${name} at ${rate} Hz: sample ${s.first} differs (largest ${s.largest})`);
  const records = Math.floor(length / TELE_EVERY);
  const t = teleDifference(native.tele.slice(0, records), script.tele.slice(0, records));
  assert.ok(t <= 1e-5, `${name} at ${rate} Hz: telemetry differs by ${t}`);
  return s.largest;
}

test("every factory beast: the first 4096 samples and telemetry agree", { skip: noRenderTool }, () => {
  for (const rate of RATES)
    for (const b of beasts) {
      const take = { beast: b.p, length: 4096, events: [[0, "on", 60, 100]] };
      assertTwins(b.name, rate, play(take, rate, 17, { probeEvery: 4096 }), 4096);
    }
});

test("keys, calls, modifiers, controllers, changes and drawn throats agree", { skip: noRenderTool }, () => {
  for (const rate of RATES)
    for (const [name, take] of Object.entries(TAKES)) {
      const result = play(take, rate, 23, { probeEvery: take.length });
      assertTwins(name, rate, result, take.length);
      // The same generator draws in the same order: no branch taken differently.
      assert.equal(result.script.probes[0].at(-1), result.native.probes[0].at(-1), `${name}: draws`);
    }
});

// Values no control offers, set straight into the block: the engine's own guards must make
// the same choices on both sides.
test("out-of-range and non-finite settings meet the same guards", { skip: noRenderTool }, () => {
  const cases = [
    ["jaw", -0.5], ["flesh", -2], ["flesh", 100], ["snap", -0.5], ["couple", -100], ["growlHz", 0],
    ["growlHz", -10], ["ratio2", -2], ["power", 1e100], ["edge", 1e40], ["noise", 1e40], ["hiss", 1e30],
    ["drift", 1e20], ["lungs", 0], ["size", -3], ["pitch", NaN], ["size", Infinity], ["gain", -Infinity],
  ];
  for (const [key, value] of cases) {
    // Long enough after the panic for the breath to die away: some guards act only then.
    const take = {
      beast: { voice2: 1, growl: 1, wet: 1, release: 0.02 }, length: 19200, events: [
        [0, "set", key, value], [0, "on", 60, 100], [0, "on", 37, 100], [10, "on", 61, NaN],
        [20, "ctl", "wheel", NaN], [30, "ctl", "touch", Infinity], [4800, "panic"]],
    };
    const result = play(take, 48000, 29);
    assert.ok(result.script.samples.every((y) => y >= -1 && y <= 1), `${key} ${value}: out of range`);
    assertTwins(`${key} = ${value}`, 48000, result, take.length);
  }
});

// ---- divergence ----------------------------------------------------------------------------

// The twins part only where a library function (exp, log, pow, sin, tanh) rounds its last bit
// differently from the native one. A wrong transcription shows at once, in the draws or in the
// output; a last-bit difference starts a unit or two of the last place down and, in this
// well-damped voice, stays near there: five seconds of the wildest beast, and of a calm one,
// still agree to the last float bit of the output.
test("a wild beast's twins part only in the last bit, and no more than a calm one's", { skip: noRenderTool }, () => {
  const wild = { rough: 1, chaos: 1, wet: 1, drift: 1, voice2: 1, growl: 0.6, pitch: 200, lungs: 30 };
  const calm = { rough: 0, chaos: 0, drift: 0, lungs: 30 };
  const length = 5 * 48000, every = 480;
  for (const [name, p] of [["wild", wild], ["calm", calm]]) {
    const take = { beast: p, length, events: [[0, "on", 60, 100], [2 * 48000, "on", 36, 100]] };
    const { native, script } = play(take, 48000, 5, { probeEvery: every });
    let firstAt = -1, firstSize = 0, largest = 0;
    native.probes.forEach((values, r) => values.forEach((a, k) => {
      const b = script.probes[r][k];
      if (a === b) return;
      const size = Math.abs(a - b) / Math.max(Math.abs(a), Math.abs(b));
      if (firstAt < 0) { firstAt = r; firstSize = size; }
      largest = Math.max(largest, size);
      assert.notEqual(PROBE[k], "draws", `${name}: the generator was drawn differently at ${r * every}`);
    }));
    assert.ok(firstAt >= 0, `${name}: no state differs at all (the test would prove nothing)`);
    assert.ok(firstSize <= 8 * Number.EPSILON, `${name}: the first difference, ${firstSize}, is no last-bit one`);
    assert.ok(largest <= 1e-8, `${name}: the states part by ${largest}`);
    const s = compareSamples(native.samples, script.samples, 1e-5);
    assert.equal(s.first, -1, `${name}: sample ${s.first} differs by more than 1e-5 (largest ${s.largest})`);
  }
});

// The plug-in's audio thread flushes numbers below the smallest normal double to 0; a voice
// that has died away must hold none either, or an idle page keeps a core busy with them.
test("a voice that has died away holds no numbers below the smallest normal double", () => {
  const tiny = (v) => v !== 0 && Math.abs(v) < 2.2250738585072014e-308;
  function denormals(o, where, seen = new Set()) {
    if (!o || typeof o !== "object" || seen.has(o)) return [];
    seen.add(o);
    if (o instanceof Float64Array) return o.some(tiny) ? [where] : [];
    return Object.keys(o).flatMap((k) => typeof o[k] === "number"
      ? (tiny(o[k]) ? [`${where}.${k}`] : []) : denormals(o[k], `${where}.${k}`, seen));
  }
  for (const name of ["Wyvern", "Canopy Screamer", "Leviathan"]) {
    const e = new dsp.Engine(48000, dsp.mulberry32(2));
    e.update(beast(name));
    const L = new Float32Array(4800), R = new Float32Array(4800);
    e.noteOn(60, 100);
    e.noteOn(36, 100);
    for (let b = 0; b < 20; b++) e.render(L, R, 4800);
    e.allOff();
    for (let b = 0; b < 300; b++) e.render(L, R, 4800);
    assert.deepEqual(denormals(e, "engine"), [], name);
  }
});

// ---- five seconds of play ------------------------------------------------------------------

function windowMeans(records, field, per) {
  const out = [];
  for (let i = 0; i + per <= records.length; i += per)
    out.push(records.slice(i, i + per).reduce((sum, r) => sum + r[field], 0) / per);
  return out;
}

test("five seconds of several beasts: pitch, effort and lung curves within 1 %, level within 0.5 dB", { skip: noRenderTool }, () => {
  const F0 = 8 + 3, EFF = 8 + 5, LUNG = 8 + 1;
  for (const rate of RATES)
    for (const name of ["Wyvern", "Elder Dragon", "Swamp Bull", "Cave Crawler", "Carrion Bird"]) {
      const length = 5 * rate;
      const take = { beast: beast(name), length, events: [[0, "on", 57, 100], [3 * rate, "on", 38, 100], [4 * rate, "off", 57]] };
      const { native, script } = play(take, rate, 31);
      const per = Math.round(rate / 2 / TELE_EVERY);   // half-second windows
      for (const [field, label] of [[F0, "f0"], [EFF, "eff"], [LUNG, "lung"]]) {
        const a = windowMeans(native.tele, field, per), b = windowMeans(script.tele, field, per);
        const scale = Math.max(...a.map(Math.abs));
        a.forEach((v, i) => assert.ok(Math.abs(v - b[i]) <= 0.01 * scale,
          `${name} at ${rate} Hz: ${label} window ${i}: native ${v}, script ${b[i]}`));
      }
      const rms = (x) => Math.sqrt(x.reduce((s, y) => s + y * y, 0) / x.length);
      const dB = 20 * Math.log10(rms(script.samples) / rms(native.samples));
      assert.ok(Math.abs(dB) <= 0.5, `${name} at ${rate} Hz: level differs by ${dB} dB`);
    }
});

// ---- bad input -------------------------------------------------------------------------------

const blockTool = twin.tool("param_block");
const noBlockTool = blockTool ? false : "param_block is not built (it needs the full build)";

const SPECIAL = new Map([["__NaN__", NaN], ["__Infinity__", Infinity], ["__-Infinity__", -Infinity]]);
function encode(updates) {
  return JSON.stringify(updates, (k, v) => typeof v === "number" && !isFinite(v)
    ? [...SPECIAL].find(([, x]) => Object.is(x, v))[0] : v);
}

function scriptBlock(updates) {
  const e = new dsp.Engine(48000, dsp.mulberry32(1));
  for (const u of updates) e.update(u);
  const v = e.params();
  return { p: Array.from(v.p), shapeName: v.shapeName, drawn: v.drawn, drawnAreas: Array.from(v.drawnAreas), sh: Array.from(e.throat().sh) };
}

// [updates, what the case shows]; every update list starts from the defaults.
const BAD_INPUT = [
  [[{ pitch: 300 }], "a number"],
  [[{ pitch: "abc" }, { size: "" }, { jaw: "  " }], "text that is no number"],
  [[{ pitch: null }, { size: true }, { jaw: {} }, { tract: [300] }, { edge: false }], "null, booleans, objects, arrays"],
  [[{ pitch: NaN }, { size: Infinity }, { gain: -Infinity }], "non-finite numbers"],
  [[{ pitch: 300 }, { pitch: NaN }], "a NaN after a number keeps the number"],
  [[{ size: 1e300 }, { tract: -1e300 }, { gain: 2e6 }], "magnitudes past a million"],
  [[{ size: 0.05 }, { distance: 2 }], "values outside the engine's limits are kept as sent"],
  [[JSON.parse('{"nosuch": 5, "Pitch": 3, "toString": 4, "constructor": 1, "__proto__": 2}')], "keys outside the set"],
  [[5, null, "text", [60, 100]], "a number, null, text or an array instead of an object"],
  [[{ shape: "dragon" }], "a shape name"],
  [[{ shape: "Dragon" }], "names are case-sensitive"],
  [[{ shape: "toString" }], "an inherited name is no shape"],
  [[{ shape: [1, 2, 3, 4, 5, 6, 7] }], "seven areas"],
  [[{ shape: [1, 2, 3, 4, 5, 6, 7, 8, 9] }], "nine areas"],
  [[{ shape: 5 }, { shape: true }], "a number or a boolean shape"],
  [[{ shape: {} }], "an object shape"],
  [[{ shape: DRAWN }], "a drawn throat"],
  [[{ shape: [0, NaN, 0.01, 30, -1, 1.5, Infinity, -Infinity] }], "drawn areas out of range"],
  [[{ shape: [null, "2", "x", true, {}, [], "3abc", " 4"] }], "drawn areas that are no numbers"],
  [[{ shape: DRAWN }, { pitch: 200 }], "a later update leaves a drawn throat alone"],
  [[{ shape: DRAWN }, { shape: "beak" }], "a name replaces a drawn throat"],
  [[{ shape: "beak" }, { shape: DRAWN }], "a drawn throat replaces a name"],
];

test("bad input gives the plug-in's parameter block", { skip: noBlockTool }, () => {
  const cases = BAD_INPUT.map(([updates]) => updates);
  const lines = execFileSync(blockTool, [], { input: cases.map(encode).join("\n") + "\n" }).toString().trim().split("\n");
  assert.equal(lines.length, cases.length);
  BAD_INPUT.forEach(([updates, what], i) =>
    assert.deepEqual(scriptBlock(updates), JSON.parse(lines[i]), `${what}: ${encode(updates)}`));
});

// The one deliberate difference: text that reads as a number is a number to the script (the
// page's own controls never send text; a hand-made message may).
test("text that reads as a number is taken by the script alone", { skip: noBlockTool }, () => {
  const updates = [{ pitch: "300", size: " 2 ", tract: "1e2" }];
  const [line] = execFileSync(blockTool, [], { input: encode(updates) + "\n" }).toString().trim().split("\n");
  const native = JSON.parse(line), script = scriptBlock(updates);
  assert.deepEqual(native.p, scriptBlock([]).p);
  assert.deepEqual([script.p[1], script.p[0], script.p[2]], [300, 2, 100]);
});
