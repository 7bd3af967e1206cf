#!/usr/bin/env node
// Real-time factor of the page's voice model (web/dsp.js) at 48 kHz: seconds of audio per
// second of one core, for the same three cases as the native Engine/* benchmarks, printed
// beside the native figures when a build's vorrel_bench is found.
//   node tools/bench-dsp.js [runs] [build directory]
"use strict";

const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");

const ROOT = path.join(__dirname, "..");
const dsp = require(path.join(ROOT, "web", "dsp.js"))();
const { factoryPresets } = require(path.join(ROOT, "tests", "browser", "presets-file"));

const RATE = 48000, SECONDS = 10, BLOCK = 512;
const runs = Math.max(1, Number(process.argv[2]) || 5);

// The default beast: the first factory beast, with endless lungs so that it sounds for all ten
// seconds (as the native benchmark makes it).
const wyvern = { ...factoryPresets()[0].p, lungs: 30 };

const CASES = {
  default: () => {},
  // A held Roar with the Growl and Two voices modifiers on top of the voice key.
  call: (e) => { e.noteOn(36, 110); e.noteOn(72, 90); e.noteOn(81, 90); },
  // The dearest corner of the controls: a shrill voice, full second voice at three times its
  // pitch, and full growl and roughness.
  worst: (e) => e.update({ pitch: 3000, voice2: 1, ratio2: 3, growl: 1, rough: 1 }),
};

// Processor time, as the native benchmark counts it, so other work on the machine counts less.
// The first run only warms the compiler up: a page plays for minutes.
function scriptFactor(setup) {
  const L = new Float32Array(BLOCK), R = new Float32Array(BLOCK);
  const blocks = Math.floor((SECONDS * RATE) / BLOCK);
  let best = Infinity;
  for (let run = 0; run <= runs; run++) {
    const e = new dsp.Engine(RATE, dsp.mulberry32(run + 1));
    e.update(wyvern);
    setup(e);
    e.noteOn(60, 100);
    const start = process.cpuUsage();
    for (let b = 0; b < blocks; b++) e.render(L, R, BLOCK);
    const used = process.cpuUsage(start);
    if (run > 0) best = Math.min(best, (used.user + used.system) / 1e6);
  }
  return (blocks * BLOCK) / RATE / best;
}

function nativeFactors() {
  const dirs = [process.argv[3], process.env.VORREL_BUILD_DIR, path.join(ROOT, "build"), path.join(ROOT, "build-dsp")];
  const bench = dirs.filter(Boolean).map((d) => path.join(d, "vorrel_bench")).find((f) => fs.existsSync(f));
  if (!bench) return {};
  const out = execFileSync(bench, ["--benchmark_filter=^Engine/", "--benchmark_format=json",
    `--benchmark_repetitions=${runs}`, "--benchmark_report_aggregates_only=false"], { maxBuffer: 1 << 24 });
  const factors = {};
  for (const b of JSON.parse(out).benchmarks) {
    if (b.run_type !== "iteration") continue;
    const name = b.name.split("/")[1];
    factors[name] = Math.max(factors[name] || 0, b.rtf);
  }
  return factors;
}

const native = nativeFactors();
console.log(`Real-time factor at ${RATE} Hz: seconds of sound per second of processor time, best of ${runs} runs of ${SECONDS} s`);
console.log("case      script   native   script time / native time");
for (const [name, setup] of Object.entries(CASES)) {
  const s = scriptFactor(setup), n = native[name];
  console.log(`${name.padEnd(8)} ${s.toFixed(1).padStart(7)}x ${n ? n.toFixed(1).padStart(7) + "x" : "       -"}   ${n ? (n / s).toFixed(2) : "-"}`);
}
