// The page's spaces script against the plug-in's native generator (tools/ir_dump).
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { execFileSync } = require("node:child_process");

const SCRIPT = path.join(__dirname, "..", "..", "web", "ir.js");
const VorrelSpaces = require(SCRIPT);
const { SPACES, build } = VorrelSpaces;

const buildDir = process.env.VORREL_BUILD_DIR;
const dumpTool = buildDir ? path.join(buildDir, "ir_dump") : null;
const noTool = buildDir ? false : "VORREL_BUILD_DIR is not set (CTest sets it)";

function dump(...args) {
  return execFileSync(dumpTool, args.map(String), { maxBuffer: 1 << 26 });
}

function nativeImpulse(space, rate, size, bright) {
  const bytes = dump("impulse", space, rate, size, bright);
  const all = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
  const n = all.length / 2;
  return [all.subarray(0, n), all.subarray(n)];
}

// Equal up to single-precision rounding: a float step of the sample itself, or of the
// impulse's peak where the sample comes from a cancellation near zero.
function firstDifference(native, script) {
  let peak = 0;
  for (const ch of script)
    for (let i = 0; i < ch.length; i++) peak = Math.max(peak, Math.abs(ch[i]));
  for (let c = 0; c < 2; c++) {
    if (native[c].length !== script[c].length)
      return `channel ${c}: ${native[c].length} native samples, ${script[c].length} script samples`;
    for (let i = 0; i < native[c].length; i++) {
      const a = native[c][i], b = script[c][i];
      const allowed = 2 ** -22 * Math.max(Math.abs(a), Math.abs(b)) + 2 ** -24 * peak;
      if (!(Math.abs(a - b) <= allowed))
        return `channel ${c} sample ${i}: native ${a}, script ${b}`;
    }
  }
  return null;
}

function compare(cases) {
  for (const [space, rate, size, bright] of cases) {
    const diff = firstDifference(nativeImpulse(space, rate, size, bright),
      build(SPACES[space], rate, size, bright));
    assert.equal(diff, null, `${SPACES[space].name} at ${rate} Hz, size ${size}, bright ${bright}`);
  }
}

const every = SPACES.map((_, i) => i);

test("loads as a classic script and publishes only VorrelSpaces", () => {
  const source = fs.readFileSync(SCRIPT, "utf8");
  const page = vm.createContext({});
  vm.runInContext(source, page, { filename: "ir.js" });
  assert.deepEqual(Object.keys(page), ["VorrelSpaces"]);
  assert.deepEqual(Object.keys(page.VorrelSpaces).sort(), ["SPACES", "build"]);
  assert.deepEqual(Object.keys(VorrelSpaces).sort(), ["SPACES", "build"]);
  assert.equal(page.VorrelSpaces.SPACES.length, 26);
});

test("a missing or zero size or brightness counts as 1", () => {
  const reference = build(SPACES[0], 44100, 1, 1);
  for (const [size, bright] of [[undefined, undefined], [0, 0], [0, 1], [1, 0], [-1, NaN]]) {
    const [L, R] = build(SPACES[0], 44100, size, bright);
    assert.deepEqual([L, R], reference, `size ${size}, bright ${bright}`);
  }
});

test("the catalogue equals the native one", { skip: noTool }, () => {
  const native = JSON.parse(dump("catalogue").toString());
  assert.equal(native.length, SPACES.length);
  native.forEach((n, i) => {
    const s = SPACES[i];
    for (const key of Object.keys(n))
      if (key !== "er") assert.equal(s[key], n[key], `${n.name}: ${key}`);
    assert.equal(s.er.length, n.er.length, `${n.name}: echo count`);
    // The generated runs may differ in the last bit: the script's Math.pow is not
    // correctly rounded. Hand-written echoes are exact.
    n.er.forEach((echo, e) => echo.forEach((v, k) => {
      const w = s.er[e][k];
      assert.ok(Math.abs(v - w) <= 4 * Number.EPSILON * Math.abs(v),
        `${n.name} echo ${e} value ${k}: native ${v}, script ${w}`);
    }));
  });
});

test("every space agrees with the native build at 44.1 kHz", { skip: noTool }, () => {
  compare(every.map((i) => [i, 44100, 1, 1]));
});

test("every space agrees with the native build at 48 kHz", { skip: noTool }, () => {
  compare(every.map((i) => [i, 48000, 1, 1]));
});

test("sizes and brightnesses agree with the native build", { skip: noTool }, () => {
  compare([
    [0, 48000, 0.5, 2], [7, 44100, 2, 0.5], [9, 48000, 1.37, 0.8], [12, 44100, 0.5, 0.5],
    [25, 48000, 2, 2], [6, 44100, 0.73, 1.6], [22, 48000, 0, 0], [13, 44100, 1.9, 1.1],
  ]);
});

test("the sketch rate, where dense spaces turn to plain noise, agrees too", { skip: noTool }, () => {
  compare([[13, 6000, 1, 1], [23, 6000, 1, 1], [9, 6000, 1, 1], [0, 6000, 1, 1]]);
});
