#!/usr/bin/env node
// Times the page script's longest impulse build (Deep Lair: 10 s stereo at 48 kHz).
// Compare with the native benchmark ImpulseDeepLair10s48k in vorrel_bench.
//   node tools/bench-ir.js [runs]
"use strict";

const path = require("path");
const { SPACES, build } = require(path.join(__dirname, "..", "web", "ir.js"));

const runs = Math.max(1, Number(process.argv[2]) || 20);
const space = SPACES.find((s) => s.name === "Deep Lair");
const times = [];
let samples = 0;
for (let i = 0; i < runs; i++) {
  const start = process.hrtime.bigint();
  samples = build(space, 48000, 1, 1)[0].length;
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
const first = times[0];
const sorted = times.slice(1).sort((a, b) => a - b);
const median = sorted.length ? sorted[sorted.length >> 1] : first;
console.log(`Deep Lair, 48 kHz, ${samples} samples per channel, ${runs} runs`);
console.log(`first build ${first.toFixed(1)} ms, median of the rest ${median.toFixed(1)} ms`);
