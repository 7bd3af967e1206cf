// The bridge inside the page, as the plug-in serves it (the bridge first thing in the head), with
// the plug-in's side played by a fake event bridge that records every message the page sends and
// delivers the plug-in's batches: the start-up sequence, the audio and MIDI stand-ins, place
// messages, downloads, user presets and snapshots, host-held keys, the spectrum and bad input.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, serve, openPage, WEB } = require("./support");
const { shotPath } = require("./page-tools");
const VorrelDSP = require("../../web/dsp.js");
const { factoryPresets } = require("./presets-file");

const { DEF } = VorrelDSP();
const FACTORY = factoryPresets();
const DEFAULT_PLACE = { sel: "Pine Forest", on: true, mix: 0.3, size: 1, dist: 0, bright: 1 };
const HOST = "the host";
const APP_INPUTS = "the app's MIDI inputs (Options > Audio/MIDI Settings)";
const USER = JSON.stringify([{ name: "Grendel", group: "User presets", p: { pitch: 61 } }]);
const SAVED = {
  params: { ...DEF, ...FACTORY[3].p, pitch: 97, distance: 0.25 },
  current: 3,
  name: "Old Grendel",
  kbShift: 12,
  place: { sel: "Great Hall", on: true, mix: 0.5, size: 1.5, dist: 0.25, bright: 0.8 },
};
const PLUGIN = { sr: 44100, standalone: false, saved: SAVED, user: USER };

// Runs in the page before any of its scripts. `o.vr` becomes window.__VR__ (none when null);
// with `o.juce` the event bridge exists: every emitted message is kept in __toPlugin (a JSON
// copy, as the real bridge sends text), and __deliver(m) hands a copy of m to the page's
// listeners, keeping what they throw in __thrown. The browser's own anchor click is watched, and
// the times of the bridge's snapshot polls (its 400 ms timer) are kept in __polls.
function fakePlugin(o) {
  window.__toPlugin = [];
  window.__polls = [];
  const setInterval = window.setInterval;
  window.setInterval = function (fn, ms, ...rest) {
    if (ms !== 400) return setInterval.call(window, fn, ms, ...rest);
    return setInterval.call(window, function () { window.__polls.push(performance.now()); return fn.apply(this, arguments); }, ms, ...rest);
  };
  window.__thrown = [];
  window.__nativeClicks = [];
  const listeners = [];
  if (o.vr !== null) window.__VR__ = o.vr;
  if (o.savedThrows) window.__VR__.saved = { get place() { throw new Error("broken state"); } };
  if (o.juce) {
    window.__JUCE__ = {
      initialisationData: { inDaw: [!(o.vr && o.vr.standalone)] },
      backend: {
        emitEvent(id, payload) {
          window.__toPlugin.push({ id, at: performance.now(), o: JSON.parse(JSON.stringify(payload)) });
        },
        addEventListener(id, fn) {
          if (id === "fromPlugin") listeners.push(fn);
          return [id, listeners.length];
        },
        removeEventListener() {},
      },
    };
  }
  window.__deliver = (m) => {
    for (const fn of listeners) {
      try { fn(JSON.parse(JSON.stringify(m))); } catch (e) { window.__thrown.push(String(e)); }
    }
    return listeners.length;
  };
  if (o.stored !== null) localStorage.setItem("vorrel.user", o.stored);
  if (o.noStorage) {
    Object.defineProperty(window, "localStorage", {
      configurable: true,
      get() { throw new DOMException("The operation is insecure.", "SecurityError"); },
    });
  }
  const click = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    window.__nativeClicks.push({ href: this.href, download: this.download });
    return click.apply(this, arguments);
  };
}

// index.html as the editor serves it: the bridge runs ahead of everything in the page.
const SERVED = fs.readFileSync(path.join(WEB, "index.html"), "utf8")
  .replace("<head>", '<head><script src="bridge.js"></script>');

let browser, server;
test.before(async () => {
  browser = await launch();
  server = await serve(WEB, { "/index.html": { type: "text/html", body: SERVED }, "/plain.txt": { type: "text/plain", body: "plain" } });
});
test.after(async () => {
  await browser.close();
  await server.close();
});

// The page in the plug-in, once it has said hello (or, without a bridge, once it has started).
async function open({ vr = PLUGIN, juce = true, stored = null, noStorage = false, savedThrows = false } = {}) {
  const page = await openPage(browser, null, { init: fakePlugin, initArg: { vr, juce, stored, noStorage, savedThrows } });
  await page.goto(server.url("/index.html"));
  if (juce) await page.waitForFunction(() => window.__toPlugin.some((m) => m.o.type === "snap"));
  else await page.waitForFunction(() => window.Vorrel && document.getElementById("wake").hidden);
  return page;
}

const sent = (page) => page.evaluate(() => window.__toPlugin.map((m) => ({ ...m.o, at: m.at })));
const clearSent = (page) => page.evaluate(() => { window.__toPlugin.length = 0; });
const deliver = (page, m) => page.evaluate((x) => window.__deliver(x), m);
const ofType = (list, type) => list.filter((m) => m.type === type);
const pause = (page, ms) => page.waitForTimeout(ms);

function b64(bytes) { return Buffer.from(bytes).toString("base64"); }

test("start-up: the engine starts on the saved beast and space, then hello and the first snapshot", async () => {
  const page = await open();
  await pause(page, 100);
  const list = await sent(page);
  const types = list.map((m) => m.type);

  // The saved state is in the page before its engine starts: the engine's first message is the
  // whole saved parameter set, and the space reported is the saved one; nothing of the page's
  // first beast or space reaches the plug-in.
  assert.equal(list[0].type, "engine");
  assert.equal(list[0].m.t, "p");
  assert.deepEqual(Object.keys(list[0].m.p), Object.keys(DEF));
  assert.deepEqual(list[0].m.p, SAVED.params);
  assert.deepEqual(list[1], { type: "place", p: SAVED.place, at: list[1].at });
  assert.deepEqual(types, ["engine", "place", "hello", "snap"]);

  // About 30 ms later hello, and the first snapshot: the restored state with the shared presets.
  assert.ok(list[2].at - list[0].at >= 25, `hello after ${list[2].at - list[0].at} ms`);
  assert.deepEqual(list[3].s, SAVED);
  assert.equal(list[3].user, USER);

  const shown = await page.evaluate(() => ({
    name: document.getElementById("name").textContent,
    wake: document.getElementById("wake").hidden,
    rec: getComputedStyle(document.getElementById("rec")).display,
    space: document.getElementById("spaceName").textContent,
  }));
  assert.deepEqual(shown, { name: "Old Grendel", wake: true, rec: "none", space: "Great Hall" });
  // The plug-in's batches reach one listener, subscribed once.
  assert.equal(await deliver(page, { t: "batch", list: [] }), 1);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("the audio and MIDI stand-ins have what the page uses", async () => {
  const page = await open();
  const seen = await page.evaluate(async () => {
    const c = new AudioContext();
    const a = c.createAnalyser();
    const g = c.createGain();
    const v = c.createConvolver();
    const b = c.createBuffer(2, 4, 8000);
    b.copyToChannel(new Float32Array([1, 2, 3, 4, 5, 6]), 0);
    b.copyToChannel([7, 8], 1);
    const out = new Float32Array(3);
    b.copyFromChannel(out, 0);
    const wide = new Float32Array(6).fill(9);
    b.copyFromChannel(wide, 1);
    g.gain.setTargetAtTime(0.5, 10, 0.03);
    const afterTarget = g.gain.value;
    g.gain.linearRampToValueAtTime(0.25, 99);
    const afterRamp = g.gain.value;
    g.gain.setValueAtTime(2, 5);
    let offline = null;
    try { new OfflineAudioContext(2, 10, 44100); } catch (e) { offline = e.message; }
    const midi = await navigator.requestMIDIAccess();
    const t0 = c.currentTime;
    await new Promise((r) => setTimeout(r, 50));
    return {
      same: window.webkitAudioContext === window.AudioContext,
      rate: c.sampleRate, latency: c.baseLatency, state: c.state,
      promises: [c.resume(), c.suspend(), c.close(), c.audioWorklet.addModule("x.js")].every((p) => p instanceof Promise),
      clock: c.currentTime - t0 >= 0.04 && c.currentTime - t0 < 5,
      analyser: [a.fftSize, a.frequencyBinCount, a.smoothingTimeConstant, a.minDecibels, a.maxDecibels],
      floats: [a.getFloatFrequencyData, a.getByteTimeDomainData, a.getFloatTimeDomainData].map((f) => {
        const x = new Float32Array(2); f.call(a, x); return Array.from(x);
      }),
      connects: [g.connect(a) === a, v.connect(g) === g, a.connect(c.destination) === c.destination],
      gain: [afterTarget, afterRamp, g.gain.value],
      convolver: [v.buffer, v.normalize],
      buffer: [b.numberOfChannels, b.length, b.sampleRate, b.duration, Array.from(b.getChannelData(0)),
        Array.from(b.getChannelData(1)), Array.from(out), Array.from(wide)],
      offline,
      midi: [...midi.inputs.keys()].concat([...midi.inputs.values()].map((i) => i.name), midi.outputs.size),
    };
  });
  assert.deepEqual(seen, {
    same: true, rate: 44100, latency: 0, state: "running", promises: true, clock: true,
    analyser: [4096, 2048, 0, -100, -30],
    floats: [[-120, -120], [128, 128], [0, 0]],
    connects: [true, true, true],
    gain: [0.5, 0.25, 2],
    convolver: [null, true],
    buffer: [2, 4, 8000, 0.0005, [1, 2, 3, 4], [7, 8, 0, 0], [1, 2, 3], [7, 8, 0, 0, 9, 9]],
    offline: "not in the plugin",
    midi: ["host", HOST, 0],
  });
  await page.context().close();
});

test("one place message per turn, with the page's final settings", async (t) => {
  const page = await open();
  await pause(page, 50);
  const cases = [
    ["switching the reverb off rebuilds the space (convolver and both gains)", () => document.getElementById("revOn").click(),
      { ...SAVED.place, on: false }],
    ["switching it on again", () => document.getElementById("revOn").click(), SAVED.place],
    ["three gain changes in one go", () => {
      const c = new AudioContext(), g = c.createGain();
      g.gain.value = 0.1; g.gain.setTargetAtTime(0.2, 0, 1); g.gain.linearRampToValueAtTime(0.3, 1);
    }, SAVED.place],
  ];
  for (const [name, action, place] of cases) {
    await t.test(name, async () => {
      await clearSent(page);
      await page.evaluate(action);
      await pause(page, 60);
      const places = ofType(await sent(page), "place");
      assert.deepEqual(places.map((m) => m.p), [place]);
    });
  }
  await page.context().close();
});

test("the browser's recording never reaches the plug-in", async () => {
  const page = await open();
  await clearSent(page);
  await page.evaluate(() => {
    document.getElementById("rec").click();   // hidden, but clicked all the same
    Vorrel.send({ t: "rec", on: true });
    Vorrel.send(null);
    Vorrel.send({ t: "on", n: 60, v: 100 });
    document.getElementById("rec").click();
  });
  await pause(page, 50);
  const engine = ofType(await sent(page), "engine").map((m) => m.m);
  assert.deepEqual(engine, [{ t: "on", n: 60, v: 100 }]);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("downloads: a named blob: link becomes the save dialog, other links stay the browser's", async (t) => {
  const page = await open();
  const saves = async () => ofType(await sent(page), "save").map(({ name, text }) => ({ name, text }));

  await t.test("the page's export becomes one save message and no download", async () => {
    await clearSent(page);
    let downloads = 0;
    page.on("download", () => downloads++);
    await page.evaluate(() => { document.getElementById("infoBtn").click(); document.getElementById("uExp").click(); });
    await page.waitForFunction(() => window.__toPlugin.some((m) => m.o.type === "save"));
    const record = { name: "Old Grendel", group: "User presets", p: SAVED.params };
    assert.deepEqual(await saves(), [{ name: "Old Grendel.vorrel.json", text: JSON.stringify(record, null, 1) }]);
    await pause(page, 200);
    assert.equal(downloads, 0);
    assert.deepEqual(await page.evaluate(() => window.__nativeClicks), []);
  });

  const cases = [
    ["a named link to an ordinary address downloads as in a browser", "/plain.txt", "plain.txt", true],
    ["a blob: link without a download name is followed as in a browser", "blob", "", false],
  ];
  for (const [name, href, download, downloads] of cases) {
    await t.test(name, async () => {
      await clearSent(page);
      const event = downloads ? page.waitForEvent("download", { timeout: 10000 }) : null;
      const clicked = await page.evaluate(([h, d]) => {
        const a = document.createElement("a");
        a.href = h === "blob" ? URL.createObjectURL(new Blob(["x"])) : h;
        a.target = "_blank";
        if (d) a.download = d;
        a.click();
        return window.__nativeClicks.splice(0).map((c) => c.download);
      }, [href, download]);
      assert.deepEqual(clicked, [download]);
      if (event) assert.equal((await event).suggestedFilename(), "plain.txt");
      assert.deepEqual(await saves(), []);
    });
  }

  await t.test("a blob: address that cannot be read sends nothing and downloads nothing", async () => {
    await clearSent(page);
    let downloads = 0;
    page.on("download", () => downloads++);
    await page.evaluate(() => {
      const a = document.createElement("a");
      a.href = URL.createObjectURL(new Blob(["gone"]));
      URL.revokeObjectURL(a.href);
      a.download = "Gone.vorrel.json";
      a.click();
    });
    await pause(page, 300);
    assert.deepEqual(await saves(), []);
    assert.equal(downloads, 0);
    assert.deepEqual(await page.evaluate(() => window.__nativeClicks), []);
    // The browser reports the failed read itself; nothing the page or the bridge throws.
    assert.deepEqual(page.problems.filter((p) => !p.includes("ERR_FILE_NOT_FOUND")), []);
  });
  await page.context().close();
});

const userList = (page) => page.evaluate(() => [...document.querySelectorAll("#bestiary .prerow .pre")].map((b) => b.textContent));

test("the user presets are the plug-in's, and each change is reported within a poll", async (t) => {
  const cases = [
    ["the shared file's presets replace what the web view had stored", { stored: "[]" }, USER, ["Grendel"]],
    ["no shared file: the stored presets are removed", { stored: USER, vr: { ...PLUGIN, user: null } }, null, []],
    ["storage refused: the presets live in memory for this load", { noStorage: true }, USER, ["Grendel"]],
  ];
  for (const [name, options, expected, shown] of cases) {
    await t.test(name, async () => {
      const page = await open(options);
      const first = ofType(await sent(page), "snap");
      assert.equal(first.length, 1);
      assert.equal(first[0].user, expected);
      assert.deepEqual(await userList(page), shown);

      // Saving a preset and then deleting one each send a snapshot by the next poll, though
      // the page's state is unchanged.
      for (const step of ["save", "delete"]) {
        await clearSent(page);
        const at = await page.evaluate((s) => {
          if (s === "save") {
            document.getElementById("userName").value = "Nidhogg";
            document.getElementById("uSave").click();
          } else {
            document.querySelector("#bestiary .prerow .pre.on + .pdel").click();
            document.querySelector("#bestiary .prerow.confirm .btn.danger").click();
          }
          return performance.now();
        }, step);
        await page.waitForFunction(() => window.__toPlugin.some((m) => m.o.type === "snap"), null, { timeout: 2000 });
        const snap = ofType(await sent(page), "snap")[0];
        // Sent by the first poll after the change, however late a busy machine runs the timer.
        const polls = await page.evaluate(() => window.__polls);
        assert.equal(polls.filter((p) => p > at && p <= snap.at).length, 1, `${step}: polls ${polls}, change at ${at}, snapshot at ${snap.at}`);
        const names = JSON.parse(snap.user).map((u) => u.name);
        assert.deepEqual(names, step === "save" ? [...shown, "Nidhogg"] : shown, step);
      }
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});

test("snapshots go only when something changed", async () => {
  const page = await open();
  await clearSent(page);
  await pause(page, 900);
  assert.deepEqual(ofType(await sent(page), "snap"), []);
  await page.evaluate(() => { document.querySelector('#bestiary .pre[data-i="5"]').click(); });
  await page.waitForFunction(() => window.__toPlugin.some((m) => m.o.type === "snap"), null, { timeout: 2000 });
  await pause(page, 900);
  const snaps = ofType(await sent(page), "snap");
  assert.equal(snaps.length, 1);
  assert.equal(snaps[0].s.name, FACTORY[5].name);
  assert.equal(snaps[0].user, USER);
  await page.context().close();
});

test("a saved state that throws is logged, and hello and the snapshots follow all the same", async () => {
  const page = await open({ savedThrows: true });
  const list = await sent(page);
  const types = list.map((m) => m.type);
  assert.equal(types[types.indexOf("hello") + 1], "snap");
  assert.equal(ofType(list, "snap")[0].s.name, FACTORY[0].name);
  assert.equal(page.problems.length, 1);
  assert.match(page.problems[0], /broken state/);
  await page.context().close();
});

test("the plug-in's spectrum: exactly 2048 bytes are served, anything else reads as silence", async () => {
  const page = await open();
  const ramp = Array.from({ length: 2048 }, (_, i) => (i * 7) % 256);
  const read = () => page.evaluate(() => {
    const a = new AudioContext().createAnalyser(), x = new Uint8Array(a.frequencyBinCount);
    a.getByteFrequencyData(x);
    return Array.from(x);
  });
  const steps = [
    [{ t: "spec", b: b64(ramp) }, ramp],
    [{ t: "spec", b: b64(ramp.slice(0, 1024)) }, new Array(2048).fill(0)],
    [{ t: "spec", b: b64(ramp.map((x) => 255 - x)) }, ramp.map((x) => 255 - x)],
  ];
  for (const [item, expected] of steps) {
    await deliver(page, { t: "batch", list: [item] });
    assert.deepEqual(await read(), expected);
  }
  await page.context().close();
});

test("bad messages from the plug-in are passed over, and the batches after them still work", async () => {
  const page = await open();
  const good = Array.from({ length: 2048 }, (_, i) => i % 200);
  const bad = [
    null, 7, "batch", [], {}, { t: "batch" }, { t: "batch", list: "x" }, { t: "batch", list: { 0: {} } },
    { t: "batch", list: [null, 3, "tele", { t: "nothing" }] },
    { t: "tele" }, { t: "tele", d: null }, { t: "tele", d: 5 }, { t: "tele", d: [1, 2] }, { t: "tele", d: {} },
    { t: "tele", d: { t: "tele", area: "x", st: 5, jaw: "wide", f0: null } },
    { t: "spec" }, { t: "spec", b: 12 }, { t: "spec", b: "not base64!!" }, { t: "spec", b: null },
    { t: "held" }, { t: "held", n: 60 }, { t: "held", n: "60" }, { t: "held", n: { 0: 60 } },
    { t: "held", n: ['"]', "60", null, {}, 60.5, NaN] },
  ];
  await deliver(page, { t: "batch", list: [{ t: "spec", b: b64(good) }] });
  for (const m of bad) await deliver(page, m);
  assert.deepEqual(await page.evaluate(() => window.__thrown), []);
  // A spectrum that was not Base64 left the last good one in place.
  const read = await page.evaluate(() => {
    const a = new AudioContext().createAnalyser(), x = new Uint8Array(2048);
    a.getByteFrequencyData(x);
    return Array.from(x);
  });
  assert.deepEqual(read, good);
  await pause(page, 200); // a few frames drawn from what got through
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("without the start-up values: rate 48000, no saved state, no user presets", async () => {
  const page = await open({ vr: null, stored: USER });
  const seen = await page.evaluate(() => ({
    rate: new AudioContext().sampleRate,
    name: Vorrel.getState().name,
    stored: localStorage.getItem("vorrel.user"),
    rec: getComputedStyle(document.getElementById("rec")).display,
  }));
  assert.deepEqual(seen, { rate: 48000, name: FACTORY[0].name, stored: null, rec: "none" });
  const snap = ofType(await sent(page), "snap");
  assert.equal(snap.length, 1);
  assert.equal(snap[0].user, null);
  assert.deepEqual(await userList(page), []);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("without the plug-in's event bridge the page still starts and sends nothing", async () => {
  const page = await open({ juce: false });
  await pause(page, 500);
  assert.deepEqual(await page.evaluate(() => window.__toPlugin), []);
  assert.equal(await page.evaluate(() => document.getElementById("name").textContent), SAVED.name);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});


// ---- the keyboard, the MIDI panel and the displays -------------------------------------------
const marked = (page) => page.evaluate(() => [...document.querySelectorAll("#kb .key.down")].map((k) => Number(k.dataset.n)));
const held = (n) => ({ t: "batch", list: [{ t: "held", n }] });

test("the host's held keys are marked and unmarked, and a host release also unmarks a page key", async () => {
  const page = await open();
  const steps = [
    ["the host holds 36 and 60", () => deliver(page, held([36, 60])), [36, 60]],
    ["the same list again changes nothing", () => deliver(page, held([36, 60])), [36, 60]],
    ["the host lets go of 60 alone", () => deliver(page, held([36])), [36]],
    ["notes without a key are passed over", () => deliver(page, held([36, 20, 84, 127])), [36]],
    ["a key pressed on the page", () => page.evaluate(() => Vorrel.noteOn(48, 100)), [36, 48]],
    ["the host holds it too", () => deliver(page, held([36, 48])), [36, 48]],
    ["the host lets go: its mark goes", () => deliver(page, held([36])), [36]],
    ["the page's own release of a key the host holds unmarks it", async () => {
      await deliver(page, held([36, 48]));
      await page.evaluate(() => Vorrel.noteOff(48));
    }, [36]],
    ["an unchanged list touches no key", () => deliver(page, held([36, 48])), [36]],
    ["the host lets go of everything", () => deliver(page, held([])), []],
    ["marks come back on the next batch", () => deliver(page, held([83, 36])), [36, 83]],
  ];
  for (const [name, step, expected] of steps) {
    await step();
    assert.deepEqual(await marked(page), expected, name);
  }
  assert.deepEqual(await page.evaluate(() => window.__thrown), []);
  await page.context().close();
});

test("captions and the MIDI panel: hidden captions and the host in a plug-in, the app's inputs standalone", async () => {
  const cases = [
    ["in a host", PLUGIN, "none", "Connected: " + HOST],
    ["standalone", { ...PLUGIN, standalone: true }, "block", "Connected: " + APP_INPUTS],
    ["without start-up values", null, "none", "Connected: " + HOST],
  ];
  for (const [name, vr, captions, midi] of cases) {
    const page = await open({ vr });
    await page.waitForFunction(() => document.getElementById("midi").classList.contains("on"));
    const seen = await page.evaluate(() => ({
      captions: [...new Set([...document.querySelectorAll("#kb .key em")].map((e) => getComputedStyle(e).display))],
      count: document.querySelectorAll("#kb .key em").length,
      midi: document.getElementById("midiList").textContent,
      rec: getComputedStyle(document.getElementById("rec")).display,
    }));
    assert.deepEqual(seen, { captions: [captions], count: 41, midi, rec: "none" }, name);
    await page.screenshot({ path: shotPath(`bridge-${name.replace(/ /g, "-")}.png`) });
    await page.context().close();
  }
});

// The sonogram's newest column, one brightness per row (0 black).
const newestColumn = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const c = document.getElementById("sono");
    const d = c.getContext("2d").getImageData(c.width - 1, 0, 1, c.height).data;
    const rows = [];
    for (let i = 0; i < d.length; i += 4) rows.push(d[i] + d[i + 1] + d[i + 2]);
    resolve(rows);
  }));
}));

// The row where a tone at `hz` shows: 16 kHz at the top, 30 Hz at the bottom, logarithmic.
const rowOf = (hz, H) => Math.round(H * (1 - Math.log(hz / 30) / Math.log(16000 / 30)));

test("the sonogram draws the plug-in's spectrum at the served rate, and silence for a wrong length", async () => {
  const page = await open();
  const H = await page.evaluate(() => document.getElementById("sono").height);
  const bin = 100;
  const tone = new Array(2048).fill(0);
  tone[bin] = 255;
  const brightest = (rows) => rows.indexOf(Math.max(...rows));

  await deliver(page, { t: "batch", list: [{ t: "spec", b: b64(tone) }] });
  const rows = await newestColumn(page);
  const expected = rowOf(bin * PLUGIN.sr / 4096, H);
  assert.ok(Math.abs(expected - rowOf(bin * 48000 / 4096, H)) >= 2, "the two rates must be told apart");
  assert.ok(Math.abs(brightest(rows) - expected) <= 1, `tone at row ${brightest(rows)}, expected ${expected}`);

  await deliver(page, { t: "batch", list: [{ t: "spec", b: b64(new Array(1024).fill(255)) }] });
  assert.equal(Math.max(...(await newestColumn(page))), 0, "1024 bytes draw silence");
  await deliver(page, { t: "batch", list: [{ t: "spec", b: b64(new Array(2048).fill(255)) }] });
  assert.ok(Math.min(...(await newestColumn(page))) > 0, "2048 bytes draw again");
  await page.context().close();
});

test("the plug-in's telemetry moves the page's throat", async () => {
  const page = await open();
  const throat = () => page.evaluate(() => new Promise((resolve) => {
    setTimeout(() => requestAnimationFrame(() => {
      const c = document.getElementById("throat");
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let sum = 0;
      for (let i = 0; i < d.length; i += 97) sum = (sum * 31 + d[i]) % 1000000007;
      resolve(sum);
    }), 300);
  }));
  const tele = (area, jaw) => ({
    t: "tele", d: { t: "tele", area, jaw, lung: 0.8, ps: 0.01, f0: 110, amin: 0.04, eff: 0.6, growl: 0, inh: 0, st: new Array(264).fill(0) },
  });
  const still = await throat();
  assert.equal(await throat(), still, "without telemetry the drawing stands still");
  const wide = [8, 8, 8, 8, 8, 8, 8, 8], narrow = [0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3];
  await deliver(page, { t: "batch", list: [tele(wide, 1)] });
  const open1 = await throat();
  assert.notEqual(open1, still);
  await deliver(page, { t: "batch", list: [tele(narrow, 0)] });
  assert.notEqual(await throat(), open1);
  await page.context().close();
});

test("the drawings follow the batches: frames between two paint only the user's changes, and the sonogram's owed columns come with the next", async () => {
  const page = await open();
  const sounding = (area, spec) => ({
    t: "batch",
    list: [
      { t: "tele", d: { t: "tele", area, jaw: 0.5, lung: 0.7, ps: 0.02, f0: 110, amin: 0.04, eff: 0.6, growl: 0, inh: 0,
        st: Array.from({ length: 264 }, (_, i) => (i % 11 === 10 ? 0.02 : 0.05 * Math.sin(i / 11))) } },
      { t: "spec", b: b64(new Array(2048).fill(spec)) },
    ],
  });
  // Runs one step per animation frame, each after the page's own drawing of that frame, and
  // reports which frames painted the throat or the sonogram.
  const run = (steps) => page.evaluate((list) => new Promise((resolve) => {
    const seen = [], P = CanvasRenderingContext2D.prototype, real = P.drawImage;
    let painted = new Set();
    P.drawImage = function (...a) {
      if (this.canvas.id === "sono" || this.canvas.id === "throat") painted.add(this.canvas.id);
      return real.apply(this, a);
    };
    let i = 0;
    const go = () => {
      seen.push([...painted].sort().join(" "));
      painted = new Set();
      const s = list[i++];
      if (s && s.batch) window.__deliver(s.batch);
      if (s && s.flesh !== undefined) Vorrel.setState({ params: { flesh: s.flesh } });
      if (i <= list.length) requestAnimationFrame(go);
      else { P.drawImage = real; resolve(seen.slice(1)); }
    };
    requestAnimationFrame(go);
  }), steps);

  const wide = [6, 6, 6, 6, 6, 6, 6, 6], narrow = [1, 1, 1, 1, 1, 1, 1, 1];
  const seen = await run([{ batch: sounding(wide, 200) }, {}, {}, {}, { batch: sounding(narrow, 255) }, {}, { flesh: 0.9 }, {}]);
  assert.deepEqual(seen, ["sono throat", "", "", "", "sono throat", "", "throat", ""],
    "a batch repaints at the next frame; the easing and the stroboscope wait for the next batch; a parameter repaints at once");

  // The first batch's spectrum stood for four frames (its own and three owed), the second's
  // for one: 8 and 2 pixels at the right edge, as if every frame had painted its column.
  const row = await page.evaluate(() => Array.from(document.getElementById("sono").getContext("2d").getImageData(826, 100, 14, 1).data));
  const kinds = [];
  for (let x = 0; x < 14; x++) kinds.push(row.slice(4 * x, 4 * x + 3).join(","));
  const b = kinds[13], a = kinds[11];
  assert.notEqual(a, b);
  assert.deepEqual(kinds.slice(4), [a, a, a, a, a, a, a, a, b, b]);
  assert.notEqual(kinds[3], a);
  await page.context().close();
});
