// The worklet processor, run from the module text the page loads (workletSource) inside a
// stand-in for the browser's worklet scope: messages, telemetry cadence, recording, a missing
// right channel and the safety net. The real browser runs it in tests/browser.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const vm = require("node:vm");
const { dsp } = require("./voice-twin");

const BLOCK = 128;

// A worklet scope at `rate` with the module evaluated; returns a processor made with `options`.
function processor(rate, options = {}) {
  const scope = { sampleRate: rate, console };
  vm.createContext(scope);
  vm.runInContext(`
    class AudioWorkletProcessor {
      constructor() { this.port = { posted: [], postMessage(m) { this.posted.push(m); }, onmessage: null }; }
    }
    var registered = {};
    function registerProcessor(name, cls) { registered[name] = cls; }`, scope);
  vm.runInContext(dsp.workletSource(), scope, { filename: "worklet" });
  const Processor = vm.runInContext("registered.vorrel", scope);
  assert.ok(Processor, "registers a processor named vorrel");
  const p = new Processor({ processorOptions: options });
  p.send = (m) => p.port.onmessage({ data: m });
  p.block = (channels = 2) => {
    const out = Array.from({ length: channels }, () => new Float32Array(BLOCK));
    assert.equal(p.process([], [out], {}), true);
    return out;
  };
  return p;
}

const WYVERN = { pitch: 380, tract: 65, shape: "dragon", voice2: 0.25, edge: 0.75, lungs: 30 };

test("plays what the engine plays with the same generator, in both channels", () => {
  const p = processor(48000, { seed: 9 });
  p.send({ t: "p", p: WYVERN });
  p.send({ t: "on", n: 60, v: 100 });
  const e = new dsp.Engine(48000, dsp.mulberry32(9));
  e.update(WYVERN);
  e.noteOn(60, 100);
  let loud = 0;
  for (let b = 0; b < 80; b++) {
    const [L, R] = p.block();
    const eL = new Float32Array(BLOCK), eR = new Float32Array(BLOCK);
    e.render(eL, eR, BLOCK);
    assert.deepEqual(L, eL, `block ${b}`);
    assert.deepEqual(R, L, `block ${b}`);
    loud = Math.max(loud, ...L.map(Math.abs));
  }
  assert.ok(loud > 0.05, "the voice sounds");
});

test("reads messages as the plug-in does and skips what it does not know", () => {
  const p = processor(44100, { seed: 3 });
  const e = new dsp.Engine(44100, dsp.mulberry32(3));
  const messages = [
    null, 7, "on", { t: "nope" }, { t: "p", p: { pitch: 220, shape: "ape" } }, { t: "p", p: [1, 2] },
    { t: "on", n: "62", v: "90" }, { t: "on", n: 72 }, { t: "ctl", k: "wheel", v: 0.5 },
    { t: "ctl", k: "Wheel", v: 1 }, { t: "ctl", k: "bend", v: NaN }, { t: "on", n: NaN, v: 100 },
  ];
  for (const m of messages) p.send(m);
  e.update({ pitch: 220, shape: "ape" });
  e.noteOn(62, 90);
  e.noteOn(72, 100);
  e.setCtl("wheel", 0.5);
  e.noteOn(60, 100);   // a note that is no number falls back to 60, as in the plug-in
  for (let b = 0; b < 20; b++) {
    const eL = new Float32Array(BLOCK);
    e.render(eL, new Float32Array(BLOCK), BLOCK);
    assert.deepEqual(p.block()[0], eL, `block ${b}`);
  }
  p.send({ t: "panic" });
  e.allOff();
  p.send({ t: "off", n: 62 });
  const eL = new Float32Array(BLOCK);
  e.render(eL, new Float32Array(BLOCK), BLOCK);
  assert.deepEqual(p.block()[0], eL);
});

test("posts telemetry after every 1536 samples, in the plug-in's record layout", () => {
  const p = processor(48000, { seed: 4 });
  p.send({ t: "on", n: 48, v: 100 });
  const posted = p.port.posted;
  for (let b = 1; b <= 36; b++) {
    p.block();
    assert.equal(posted.length, Math.floor((b * BLOCK) / 1536), `after block ${b}`);
  }
  const record = posted.at(-1);
  assert.deepEqual(Object.keys(record), ["t", "area", "jaw", "lung", "ps", "f0", "amin", "eff", "growl", "inh", "st"]);
  assert.equal(record.t, "tele");
  assert.ok(Array.isArray(record.area) && record.area.length === 8);
  assert.ok(Array.isArray(record.st) && record.st.length === 24 * 11);
  assert.ok(record.f0 > 20 && record.ps > 0 && record.eff > 0, JSON.stringify(record).slice(0, 200));
});

test("a missing right output is no problem, and recording posts every block while on", () => {
  const stereo = processor(48000, { seed: 5 }), mono = processor(48000, { seed: 5 });
  for (const p of [stereo, mono]) {
    p.send({ t: "on", n: 57, v: 100 });
    p.send({ t: "rec", on: true });
  }
  for (let b = 0; b < 5; b++) {
    const [L, R] = stereo.block();
    const [M] = mono.block(1);
    assert.deepEqual(M, L);
    const rec = stereo.port.posted.filter((m) => m.t === "rec").at(-1);
    assert.deepEqual([rec.l, rec.r], [L, R]);
  }
  stereo.send({ t: "rec", on: false });
  const count = stereo.port.posted.length;
  stereo.block();
  assert.equal(stereo.port.posted.length, count);
  assert.equal(mono.port.posted.filter((m) => m.t === "rec").length, 5);
});

// A voice that blows up mid-block must not reach the speakers from that sample on; a fresh
// voice with the same beast takes over.
test("the safety net silences the block from the first bad sample and starts a fresh voice", () => {
  for (const bad of [NaN, 1.5, -Infinity]) {
    const p = processor(48000, { seed: 6 });
    p.send({ t: "p", p: { pitch: 97, shape: [1, 2, 3, 4, 5, 6, 7, 8], gain: 1.1 } });
    p.send({ t: "on", n: 60, v: 100 });
    for (let b = 0; b < 20; b++) p.block();
    const blown = p.engine, output = blown.output(), process = output.process;
    let calls = 0;
    output.process = function (throat, chest) {
      process.call(this, throat, chest);
      if (++calls === 41) this.y = bad;
    };
    const [L, R] = p.block();
    assert.ok(L.subarray(0, 40).some((y) => y !== 0), "the samples before stay");
    assert.ok(L.subarray(40).every((y) => y === 0) && R.subarray(40).every((y) => y === 0), `${bad}: silenced`);
    assert.notEqual(p.engine, blown);
    assert.deepEqual(Array.from(p.engine.params().p), Array.from(blown.params().p));
    assert.equal(p.engine.params().drawn, true);
    assert.deepEqual(Array.from(p.engine.throat().sh), [1, 2, 3, 4, 5, 6, 7, 8]);
  }

  // A real blow-up of the flow from the block's first sample.
  const p = processor(48000, { seed: 8 });
  p.send({ t: "on", n: 60, v: 100 });
  for (let b = 0; b < 10; b++) p.block();
  const blown = p.engine;
  blown.glottis().Up = NaN;
  // The flow reaches the lips a few samples later; from there on the block is silent.
  const [L] = p.block();
  assert.notEqual(p.engine, blown);
  assert.ok(L.every((y) => y >= -1 && y <= 1) && L[BLOCK - 1] === 0);
  p.send({ t: "on", n: 60, v: 100 });
  let loud = 0;
  for (let b = 0; b < 80; b++) loud = Math.max(loud, ...p.block()[0].map(Math.abs));
  assert.ok(loud > 0.01 && loud <= 1, `the fresh voice sounds (${loud})`);
});
