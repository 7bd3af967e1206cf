// Helpers for the page's own tests: the page opened and ready, the engine started (the
// browser's own, or a fake shaped like the plug-in's bridge), MIDI input, what the page sends to
// its engine and what the engine sends back, files it offers for download.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { openPage, launch, fileUrl } = require("./support");

// Runs in the page before its scripts: the engine node keeps every message the page posts to
// it (a JSON copy, in `__sent`) and counts the recorded frames that reach the page while its
// Record button is lit (`__recFrames`) and the telemetry records (`__teles`).
function spyOnEngine() {
  window.__sent = [];
  window.__recFrames = 0;
  window.__teles = 0;
  const Real = window.AudioWorkletNode;
  if (!Real) return;
  window.AudioWorkletNode = class extends Real {
    constructor(...args) {
      super(...args);
      const post = this.port.postMessage.bind(this.port);
      this.port.postMessage = (m, ...rest) => {
        window.__sent.push(JSON.parse(JSON.stringify(m)));
        return post(m, ...rest);
      };
      this.port.addEventListener("message", (e) => {
        if (e.data && e.data.t === "tele") window.__teles++;
        const lit = document.getElementById("rec").classList.contains("hot");
        if (e.data && e.data.t === "rec" && lit) window.__recFrames += e.data.l.length;
      });
    }
  };
}

// Runs in the page before its scripts, in place of the browser's audio: objects with only the
// members the plug-in's bridge gives the page, as the bridge shapes them (gains and the
// convolver take changes at once, the analyser serves `__audio.spec` when it is exactly as long
// as asked, else silence). Everything the page does with them lands in `__audio`: engine
// messages (also in `__sent`), the dry and wet gains (told apart by what feeds them), the
// convolver's buffers with their times, and any member the bridge would not have (`unknown`).
// Telemetry reaches the page through `__audio.node.port.onmessage`, as the bridge delivers it.
function fakeAudio() {
  const log = window.__audio = { node: null, conv: null, dry: null, wet: null, buffers: [], spec: null, asked: 0, unknown: [] };
  window.__sent = window.__sent || [];
  const only = (name, target) => new Proxy(target, {
    get(t, k) {
      if (typeof k !== "symbol" && !(k in t) && k !== "then") log.unknown.push(name + "." + k);
      return t[k];
    },
    set(t, k, v) {
      if (!(k in t)) log.unknown.push(name + "." + k + " =");
      t[k] = v;
      return true;
    },
  });
  const param = () => {
    let value = 1;
    const set = (x) => { value = x; };
    return only("param", {
      get value() { return value; }, set value(x) { value = x; },
      setValueAtTime: set, setTargetAtTime: set, linearRampToValueAtTime: set, cancelScheduledValues() {},
    });
  };
  const buffer = (channels, length, rate) => {
    const data = Array.from({ length: channels }, () => new Float32Array(length));
    return only("buffer", {
      numberOfChannels: channels, length, sampleRate: rate, duration: length / rate,
      getChannelData: (c) => data[c],
      copyToChannel(src, c) { data[c].set(src.length > length ? src.subarray(0, length) : src); },
      copyFromChannel(dst, c) { dst.set(data[c].subarray(0, dst.length)); },
    });
  };
  function FakeContext() {
    return only("context", {
      sampleRate: 48000, baseLatency: 0, state: "running",
      destination: only("destination", { connect() {} }),
      audioWorklet: only("audioWorklet", { addModule: () => Promise.resolve() }),
      get currentTime() { return performance.now() / 1000; },
      resume: () => Promise.resolve(), suspend: () => Promise.resolve(), close: () => Promise.resolve(),
      createGain: () => only("gain", { gain: param(), connect: (d) => d, disconnect() {} }),
      createConvolver() {
        let b = null;
        log.conv = only("convolver", {
          get buffer() { return b; },
          set buffer(x) { b = x; log.buffers.push({ at: performance.now(), length: x ? x.length : 0 }); },
          normalize: true,
          connect: (d) => { log.wet = d; return d; },
          disconnect() {},
        });
        return log.conv;
      },
      createAnalyser: () => only("analyser", {
        fftSize: 4096, smoothingTimeConstant: 0, minDecibels: -100, maxDecibels: -30,
        get frequencyBinCount() { return this.fftSize / 2; },
        getByteFrequencyData(a) {
          log.asked = a.length;
          if (log.spec && log.spec.length === a.length) a.set(log.spec);
          else a.fill(0);
        },
        getFloatFrequencyData: (a) => a.fill(-120),
        getByteTimeDomainData: (a) => a.fill(128),
        getFloatTimeDomainData: (a) => a.fill(0),
        connect: (d) => d, disconnect() {},
      }),
      createBuffer: buffer,
    });
  }
  function FakeNode() {
    const port = only("port", {
      onmessage: null,
      postMessage(m) { if (m && m.t !== "rec") window.__sent.push(JSON.parse(JSON.stringify(m))); },
      start() {},
    });
    // The engine feeds the convolver and the dry gain; the convolver feeds the wet gain.
    log.node = only("node", { port, connect: (d) => { if (d !== log.conv) log.dry = d; return d; }, disconnect() {} });
    return log.node;
  }
  window.AudioContext = window.webkitAudioContext = FakeContext;
  window.AudioWorkletNode = FakeNode;
  window.OfflineAudioContext = function () { throw new Error("not in the plugin"); };
}

// Runs in the page before its scripts: MIDI access with the inputs named in `names`; the test
// plugs in more with `__midi.plug(name)` (a state change) and plays with `__midi.play(name,
// bytes)`. `names` null takes MIDI away from the browser; "refuse" makes the request fail.
function fakeMidi(names) {
  if (names === null) {
    Object.defineProperty(Navigator.prototype, "requestMIDIAccess", { value: undefined, configurable: true });
    return;
  }
  const inputs = new Map();
  const access = { inputs, outputs: new Map(), onstatechange: null };
  window.__midi = {
    plug(name) {
      inputs.set(name, { name, onmidimessage: null });
      if (access.onstatechange) access.onstatechange({ port: inputs.get(name) });
    },
    play(name, bytes) {
      const input = inputs.get(name);
      if (input.onmidimessage) input.onmidimessage({ data: bytes });
    },
  };
  (names === "refuse" ? [] : names).forEach((n) => inputs.set(n, { name: n, onmidimessage: null }));
  Object.defineProperty(Navigator.prototype, "requestMIDIAccess", {
    configurable: true,
    value: () => (names === "refuse" ? Promise.reject(new DOMException("denied", "SecurityError")) : Promise.resolve(access)),
  });
}

// A page with the fake audio (and the fake MIDI when `midi` is given), its engine started.
async function openFake(browser, url, { midi, init, initArg, ...options } = {}) {
  const setUp = "function (arg) { window.__fakes.audio();" +
    (midi !== undefined ? ` window.__fakes.midi(${JSON.stringify(midi)});` : "") +
    (init ? ` (${init})(arg);` : "") + " }";
  const page = await openReady(browser, url, { ...options, init: setUp, initArg, fakes: true });
  await page.click("#wakeBtn");
  await page.waitForFunction(() => document.getElementById("wake").hidden && window.__audio.node);
  return page;
}

// Waits for n animation frames of the page.
function frames(page, n = 1) {
  return page.evaluate((k) => new Promise((resolve) => {
    const step = () => (--k <= 0 ? resolve() : requestAnimationFrame(step));
    requestAnimationFrame(step);
  }), n);
}

// A page opened at `url` with the engine spy, once window.Vorrel is published.
async function openReady(browser, url, options = {}) {
  const init = options.init;
  const fakes = options.fakes ? `window.__fakes = { audio: ${fakeAudio}, midi: ${fakeMidi} };` : "";
  const page = await openPage(browser, null, {
    ...options,
    init: `(${spyOnEngine})();${fakes}` + (init ? `(${init})(${JSON.stringify(options.initArg)});` : ""),
    initArg: undefined,
  });
  await page.goto(url);
  await page.waitForFunction(() => window.Vorrel);
  return page;
}

// Clicks Begin and waits until the engine's first telemetry has come back.
async function begin(page) {
  await page.click("#wakeBtn");
  await page.waitForFunction(() => document.getElementById("wake").hidden && window.__teles > 0, null, { timeout: 10000 });
}

// The engine messages sent since the last call.
async function takeSent(page) {
  return page.evaluate(() => window.__sent.splice(0));
}

// Runs `action` and returns the file the page offers: its suggested name and its bytes.
async function downloadOf(page, action) {
  const [d] = await Promise.all([page.waitForEvent("download", { timeout: 20000 }), action()]);
  return { name: d.suggestedFilename(), bytes: fs.readFileSync(await d.path()) };
}

// Moves a range slider to position x as a user's drag would end there.
async function slide(page, selector, x) {
  await page.$eval(selector, (s, v) => {
    s.value = String(v);
    s.dispatchEvent(new Event("input", { bubbles: true }));
  }, x);
}

// Where screenshots go: the build tree when the suite runs, else the system's temporary folder.
function shotPath(name) {
  return path.join(process.env.VORREL_BUILD_DIR || os.tmpdir(), name);
}

// One page with the plug-in-like engine shared by a file's tests: opened before the first, handed
// to `take (browser, page)`; after the last it must have logged no problem and asked for nothing
// the plug-in's bridge does not offer.
function shareFakePage(options, take) {
  let browser, page;
  test.before(async () => {
    browser = await launch();
    page = await openFake(browser, fileUrl(), options);
    take(browser, page);
  });
  test.after(async () => {
    try {
      assert.deepEqual(page.problems, []);
      assert.deepEqual(await page.evaluate(() => __audio.unknown), [], "only what the plug-in's bridge offers");
    } finally {
      await browser.close();
    }
  });
}

module.exports = { openReady, openFake, shareFakePage, frames, begin, takeSent, downloadOf, slide, shotPath };
