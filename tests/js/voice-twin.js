// Shared by the voice tests: the page's voice model (web/dsp.js) and the plug-in's native
// engine (tools/voice_render) playing the same take: seed, rate, beast and timed events.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");

const ROOT = path.join(__dirname, "..", "..");
const SCRIPT = path.join(ROOT, "web", "dsp.js");
const VorrelDSP = require(SCRIPT);
const dsp = VorrelDSP();

const buildDir = process.env.VORREL_BUILD_DIR;
function tool(name) {
  const file = buildDir ? path.join(buildDir, name) : null;
  return file && fs.existsSync(file) ? file : null;
}
const renderTool = tool("voice_render");
const noRenderTool = renderTool ? false : "voice_render is not built (CTest sets VORREL_BUILD_DIR)";

// The factory beasts, read from the page's own file.
const { factoryPresets: factoryBeasts } = require("../browser/presets-file");

const TELE_EVERY = 1536;     // the worklet's telemetry cadence
const TELE_SIZE = 8 + 8 + 24 * 11;
// The render state a difference is traced with, read through the parts' accessors, in the
// native tool's probe order.
const PROBE = ["pressure", "pressure target", "air", "log pitch", "log pitch target", "rest gap",
  "glottal opening", "flow", "asymmetry", "growl", "main folds' opening", "jaw", "section delay",
  "back-pressure", "pressure at the folds", "draws"];

function probeScript(e, draws) {
  const lungs = e.lungs(), pitch = e.pitch(), glottis = e.glottis(), throat = e.throat();
  return [lungs.pressure(), lungs.target(), lungs.air(), pitch.logPitch(), pitch.target(),
    glottis.restGap(), glottis.opening(), glottis.flow(), glottis.asymmetry(), glottis.growl(),
    glottis.mainFolds().amin, throat.jaw(), throat.delay(), throat.backPressure(),
    throat.foldPressure(), draws];
}

function teleScript(e) {
  const t = e.telemetry();
  return [...t.area, t.jaw, t.lung, t.ps, t.f0, t.amin, t.eff, t.growl, t.inh, ...e.strobe(24)];
}

// Draws taken between two native generator states (each draw adds one odd step).
function drawsBetween(seed, state) {
  const M = 1n << 32n, step = 0x6D2B79F5n;
  let inverse = step;
  for (let i = 0; i < 5; i++) inverse = (inverse * (((2n - step * inverse) % M) + M)) % M;
  return Number(((((BigInt(state) - BigInt(seed)) % M) + M) % M * inverse) % M);
}

// A take: { beast: parameter object, events: [[sample, kind, ...args]], length }. Kinds: "p"
// (a parameter object), "set" (one raw slot value, bypassing the message reading, for the
// engine's own guards), "on", "off", "ctl", "panic".
function commands(take, probeEvery) {
  const events = [[0, "p", take.beast || {}], ...(take.events || [])].sort((a, b) => a[0] - b[0]);
  const stops = new Set([take.length]);
  for (let t = TELE_EVERY; t <= take.length; t += TELE_EVERY) stops.add(t);
  if (probeEvery) for (let t = probeEvery; t <= take.length; t += probeEvery) stops.add(t);
  for (const [at] of events) if (at < take.length) stops.add(at);
  const list = [];
  let now = 0, next = 0;
  for (const stop of [...stops].sort((a, b) => a - b)) {
    while (next < events.length && events[next][0] <= now) list.push(events[next++].slice(1));
    if (stop > now) list.push(["render", stop - now]);
    now = stop;
    if (now % TELE_EVERY === 0) list.push(["tele"]);
    if (probeEvery && now % probeEvery === 0) list.push(["probe"]);
  }
  return list;
}

function number(x) {
  return Number.isInteger(x) ? String(x) : Number.isNaN(x) ? "nan" : x.toPrecision(17);
}

// The native tool's lines for one command.
function nativeLines(c) {
  const [kind, ...args] = c;
  if (kind === "p") {
    const lines = [];
    for (const [key, value] of Object.entries(args[0])) {
      if (key === "shape")
        lines.push(Array.isArray(value) ? "drawn " + value.map(number).join(" ") : "shape " + value);
      else
        lines.push(`set ${key} ${number(value)}`);
    }
    return [...lines, "apply"];
  }
  if (kind === "set") return [`set ${args[0]} ${number(args[1])}`, "apply"];
  return [[kind, ...args.map((a) => typeof a === "number" ? number(a) : a)].join(" ")];
}

function runNative(take, rate, seed, probeEvery) {
  const list = commands(take, probeEvery);
  const input = list.flatMap(nativeLines).join("\n") + "\n";
  const out = execFileSync(renderTool, [String(rate), String(seed)], { input, maxBuffer: 1 << 28 });
  const bytes = out.buffer.slice(out.byteOffset, out.byteOffset + out.length);
  const result = { samples: new Float32Array(take.length), tele: [], probes: [] };
  let at = 0, written = 0;
  for (const [kind, n] of list) {
    if (kind === "render") {
      result.samples.set(new Float32Array(bytes, at, n), written);
      written += n;
      at += 4 * n;
    } else if (kind === "tele") {
      result.tele.push(Array.from(new Float64Array(bytes, at, TELE_SIZE)));
      at += 8 * TELE_SIZE;
    } else if (kind === "probe") {
      const values = Array.from(new Float64Array(bytes, at, PROBE.length));
      values[PROBE.length - 1] = drawsBetween(seed, values[PROBE.length - 1]);
      result.probes.push(values);
      at += 8 * PROBE.length;
    }
  }
  return result;
}

function runScript(take, rate, seed, probeEvery, blockSize) {
  let draws = 0;
  const sequence = dsp.mulberry32(seed);
  const e = new dsp.Engine(rate, () => { draws++; return sequence(); });
  const result = { samples: new Float32Array(take.length), tele: [], probes: [] };
  const right = new Float32Array(take.length);
  let written = 0;
  for (const [kind, ...args] of commands(take, probeEvery)) {
    if (kind === "p") e.update(args[0]);
    else if (kind === "set") { e.params().p[dsp.PNAMES.indexOf(args[0])] = args[1]; e.apply(); }
    else if (kind === "on") e.noteOn(args[0], args[1]);
    else if (kind === "off") e.noteOff(args[0]);
    else if (kind === "ctl") e.setCtl(args[0], args[1]);
    else if (kind === "panic") e.allOff();
    else if (kind === "tele") result.tele.push(teleScript(e));
    else if (kind === "probe") result.probes.push(probeScript(e, draws));
    else if (kind === "render") {
      // In the worklet's blocks, to show that the block size changes nothing.
      for (let end = written + args[0]; written < end;) {
        const n = Math.min(blockSize || 128, end - written);
        e.render(result.samples.subarray(written, written + n), right.subarray(written, written + n), n);
        written += n;
      }
    }
  }
  result.engine = e;
  result.sameChannels = result.samples.every((y, i) => Object.is(y, right[i]));
  return result;
}

// Both twins playing one take.
function play(take, rate, seed, { probeEvery = 0 } = {}) {
  return { native: runNative(take, rate, seed, probeEvery), script: runScript(take, rate, seed, probeEvery) };
}

// The first sample where the two differ by more than `tolerance`, or -1; and the largest difference.
function compareSamples(a, b, tolerance, from = 0, to = a.length) {
  let first = -1, largest = 0;
  for (let i = from; i < to; i++) {
    const d = Math.abs(a[i] - b[i]);
    if (!(d <= tolerance) && first < 0) first = i;
    if (d > largest || Number.isNaN(d)) largest = Number.isNaN(d) ? Infinity : d;
  }
  return { first, largest };
}

// Largest difference between telemetry records, relative to the value where it exceeds 1.
function teleDifference(a, b) {
  let largest = 0;
  for (let r = 0; r < Math.min(a.length, b.length); r++)
    for (let k = 0; k < TELE_SIZE; k++) {
      const d = Math.abs(a[r][k] - b[r][k]) / Math.max(1, Math.abs(a[r][k]));
      largest = Number.isNaN(d) ? Infinity : Math.max(largest, d);
    }
  return largest;
}

module.exports = {
  ROOT, SCRIPT, VorrelDSP, dsp, renderTool, noRenderTool, tool, factoryBeasts, TELE_EVERY, PROBE,
  play, runNative, runScript, compareSamples, teleDifference,
};
