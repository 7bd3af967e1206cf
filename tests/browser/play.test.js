// Playing the beast: the on-screen keys (layout, velocity from the height of the hit, latching,
// a held pointer), the computer keys, MIDI input (status texts, every message kind, malformed
// messages), the pedal, all notes off, the keyboard shift, and the pads. The engine is the
// plug-in-like fake, so every message the page sends is seen.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { fileUrl } = require("./support");
const { openFake, shareFakePage, takeSent } = require("./page-tools");

// One page serves the tests that leave nothing held, the shift at none and the Standard view.
let browser, page;
shareFakePage({ midi: ["Keys"] }, (b, p) => { browser = b; page = p; });

const on = (n, v) => ({ t: "on", n, v });
const off = (n) => ({ t: "off", n });

// Where to press a key: its centre across, `f` of the way down.
async function keyPoint(page, n, f = 0.5) {
  const r = await page.$eval(`.key[data-n="${n}"]`, (k) => k.getBoundingClientRect().toJSON());
  return { x: r.x + r.width / 2, y: r.y + r.height * f, r };
}

async function press(page, n, { f = 0.8, shift = false, release = true } = {}) {
  const p = await keyPoint(page, n, f);
  if (shift) await page.keyboard.down("Shift");
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  if (release) await page.mouse.up();
  if (shift) await page.keyboard.up("Shift");
}

const marks = (page) => page.evaluate(() => ({
  down: [...document.querySelectorAll(".key.down")].map((k) => Number(k.dataset.n)),
  latch: [...document.querySelectorAll(".key.latch")].map((k) => Number(k.dataset.n)),
}));

const midi = (page, ...messages) => page.evaluate((ms) => ms.forEach((m) => __midi.play("Keys", m)), messages);

test("the keyboard: 48 keys in zones, with labels, caps and titles, black keys over the boundaries", async () => {
  const keys = await page.$$eval("#kb .key", (ks) => ks.map((k) => ({
    n: Number(k.dataset.n), cls: k.className, label: k.querySelector("span") ? k.querySelector("span").textContent : null,
    cap: k.querySelector("em") ? k.querySelector("em").textContent : null, title: k.title,
    box: k.getBoundingClientRect().toJSON(),
  })));
  assert.equal(keys.length, 48);
  assert.deepEqual(keys.map((k) => k.n), Array.from({ length: 48 }, (_, i) => 36 + i));
  assert.equal(keys.filter((k) => k.cls.includes("wk")).length, 28);
  assert.equal(keys.filter((k) => k.cls.includes("bk")).length, 20);
  const at = (n) => keys[n - 36];
  const table = [
    [36, "key wk zg", "Roar", "1", "Roar (MIDI 36)"],
    [37, "key bk zg", "Bark", "2", "Bark (MIDI 37)"],
    [47, "key wk zg", "Death rattle", "=", "Death rattle (MIDI 47)"],
    [48, "key wk", null, "Z", "Voice (MIDI 48)"],
    [60, "key wk", null, ",", "Voice (MIDI 60)"],
    [64, "key wk", null, "/", "Voice (MIDI 64)"],
    [65, "key wk", null, null, "Voice (MIDI 65)"],
    [72, "key wk zm", "Growl", "Q", "Growl (MIDI 72)"],
    [81, "key wk zm", "Two voices", "P", "Two voices (MIDI 81)"],
    [83, "key wk zm", "Breathy", "]", "Breathy (MIDI 83)"],
  ];
  for (const [n, cls, label, cap, title] of table)
    assert.deepEqual([at(n).cls, at(n).label, at(n).cap, at(n).title], [cls, label, cap, title], `key ${n}`);
  // White keys share the width; each black key straddles the boundary after the white one below.
  const whites = keys.filter((k) => k.cls.includes("wk"));
  const w = whites[1].box.x - whites[0].box.x;
  assert.ok(Math.abs(whites[27].box.right - whites[0].box.x - 28 * w) < 1);
  for (const k of keys.filter((x) => x.cls.includes("bk"))) {
    const below = at(k.n - 1).box;
    assert.ok(Math.abs(k.box.x - (below.x + 0.69 * w)) < 1, `black key ${k.n} left`);
    assert.ok(Math.abs(k.box.width - 0.62 * w) < 1, `black key ${k.n} width`);
  }
});

test("velocity comes from the height of the hit: 40 at the top edge, 127 at the bottom", async () => {
  await takeSent(page);
  for (const n of [60, 61]) {
    const { r } = await keyPoint(page, n);
    for (const [y, v] of [[r.y + 0.5, 40], [r.y + r.height / 2, 84], [r.bottom - 0.5, 127]]) {
      await page.mouse.move(r.x + r.width / 2, y);
      await page.mouse.down();
      await page.mouse.up();
      assert.deepEqual(await takeSent(page), [on(n, v), off(n)], `key ${n} at ${y - r.y}`);
    }
  }
});

test("a held pointer keeps its note across the keys, and a cancelled one lets it go", async () => {
  await takeSent(page);
  const a = await keyPoint(page, 60), b = await keyPoint(page, 67);
  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.mouse.move(b.x, b.y, { steps: 5 });
  await page.mouse.move(b.x, b.y - 400, { steps: 3 });   // off the keyboard altogether
  assert.deepEqual((await marks(page)).down, [60]);
  await page.mouse.up();
  assert.deepEqual(await takeSent(page), [on(60, 84), off(60)]);
  assert.deepEqual((await marks(page)).down, []);

  await page.mouse.move(a.x, a.y);
  await page.mouse.down();
  await page.$eval("#kb", (kb) => kb.dispatchEvent(new PointerEvent("pointercancel", { pointerId: 1, bubbles: true })));
  assert.deepEqual(await takeSent(page), [on(60, 84), off(60)]);
  await page.mouse.up();
  assert.deepEqual(await takeSent(page), [], "nothing more when the cancelled pointer comes up");
});

test("held, latched and pedalled notes, and all notes off", async (t) => {
  const cases = [
    ["a held key pressed again sends off, then on", async () => {
      await midi(page, [0x90, 60, 100]);
      await press(page, 60, { release: false });
      assert.deepEqual((await marks(page)).down, [60]);
      await page.mouse.up();
      return [on(60, 100), off(60), on(60, 110), off(60)];
    }],
    ["the pedal keeps a released key sounding and marked until it goes up", async () => {
      await midi(page, [0xB0, 64, 127]);
      await press(page, 62);
      assert.deepEqual((await marks(page)).down, [62]);
      assert.deepEqual(await takeSent(page), [on(62, 110)]);
      await midi(page, [0xB0, 64, 0]);
      assert.deepEqual((await marks(page)).down, []);
      return [off(62)];
    }],
    ["shift-click latches; shift-click again under the pedal hands it to the pedal", async () => {
      await press(page, 64, { shift: true });
      assert.deepEqual(await marks(page), { down: [64], latch: [64] });
      await page.keyboard.down("Space");
      await press(page, 64, { shift: true });
      assert.deepEqual(await marks(page), { down: [64], latch: [] });
      assert.deepEqual(await takeSent(page), [on(64, 110)], "no off while the pedal is down");
      await page.keyboard.up("Space");
      return [off(64)];
    }],
    ["controllers 120 and 123 end every note, latched ones too, and clear the marks", async () => {
      for (const c of [120, 123]) {
        await press(page, 50, { shift: true });
        await midi(page, [0x91, 52, 90]);
        assert.deepEqual(await marks(page), { down: [50, 52], latch: [50] });
        await midi(page, [0xB5, c, 0]);
        assert.deepEqual(await marks(page), { down: [], latch: [] });
        await midi(page, [0x81, 52, 0]);
        assert.deepEqual(await takeSent(page), [on(50, 110), on(52, 90), { t: "panic" }], `controller ${c}`);
      }
      return [];
    }],
    ["a note from MIDI ends as the note it started when the shift changes meanwhile", async () => {
      await midi(page, [0x90, 60, 70]);
      await page.evaluate(() => document.querySelector('#kbShift button[data-v="12"]').click());
      await midi(page, [0x80, 60, 0], [0x90, 60, 70]);
      assert.deepEqual((await marks(page)).down, [72]);
      await midi(page, [0x80, 60, 0]);
      await page.evaluate(() => document.querySelector('#kbShift button[data-v="0"]').click());
      return [on(60, 70), off(60), on(72, 70), off(72)];
    }],
    ["a MIDI note 60 under a shift of +24 plays 84, which has no key", async () => {
      await page.evaluate(() => document.querySelector('#kbShift button[data-v="24"]').click());
      assert.deepEqual(await page.$$eval("#kbShift button.on", (bs) => bs.map((b) => b.dataset.v)), ["24"]);
      await midi(page, [0x90, 60, 100]);
      assert.deepEqual((await marks(page)).down, []);
      await midi(page, [0x90, 60, 0]);
      await page.evaluate(() => document.querySelector('#kbShift button[data-v="0"]').click());
      return [on(84, 100), off(84)];
    }],
  ];
  for (const [name, run] of cases) {
    await t.test(name, async () => {
      await takeSent(page);
      const expected = await run();
      assert.deepEqual(await takeSent(page), expected);
      assert.deepEqual(await marks(page), { down: [], latch: [] }, "nothing left held");
    });
  }
});

test("the computer keys play by physical key, at velocity 104, unshifted, and never while typing", async (t) => {
  const cases = [
    ["the three rows", async () => {
      for (const code of ["Digit1", "Equal", "KeyZ", "Comma", "Slash", "KeyQ", "BracketRight"]) await page.keyboard.press(code);
      return [36, 47, 48, 60, 64, 72, 83].flatMap((n) => [on(n, 104), off(n)]);
    }],
    ["Backslash, the key after the last bracket, plays nothing; nor do other keys", async () => {
      for (const code of ["Backslash", "KeyA", "KeyK", "Quote", "Digit0"]) await page.keyboard.press(code);
      return [on(45, 104), off(45)];
    }],
    ["the keyboard shift leaves the computer keys alone; auto-repeat and modifiers do nothing", async () => {
      await page.evaluate(() => document.querySelector('#kbShift button[data-v="-12"]').click());
      await page.keyboard.down("KeyX");
      await page.keyboard.down("KeyX");        // the browser's auto-repeat
      await page.keyboard.up("KeyX");
      for (const mod of ["Control", "Alt", "Meta"]) {
        await page.keyboard.down(mod);
        await page.keyboard.press("KeyC");
        await page.keyboard.up(mod);
      }
      await page.evaluate(() => document.querySelector('#kbShift button[data-v="0"]').click());
      return [on(50, 104), off(50)];
    }],
    ["typing a preset name plays nothing", async () => {
      await page.click("#userName");
      await page.keyboard.type("Roar of the zxcv [1]");
      await page.keyboard.press("Space");
      assert.equal(await page.inputValue("#userName"), "Roar of the zxcv [1] ");
      await page.$eval("#userName", (f) => { f.value = ""; f.blur(); });
      return [];
    }],
    ["the space bar holds the notes, and losing the window lets everything go", async () => {
      // A beast just clicked keeps the focus: the space bar must not click it again.
      await page.click('#bestiary .pre[data-i="3"]');
      await page.evaluate(() => { Vorrel.params.pitch = 99; });
      await takeSent(page);
      await page.keyboard.down("Space");
      await page.keyboard.down("KeyC");
      await page.keyboard.down("KeyV");
      await page.keyboard.up("KeyC");
      assert.deepEqual((await marks(page)).down, [52, 53]);
      await page.evaluate(() => window.dispatchEvent(new Event("blur")));
      assert.deepEqual((await marks(page)).down, []);
      await page.keyboard.up("KeyV");
      await page.keyboard.up("Space");
      assert.equal(await page.evaluate(() => Vorrel.params.pitch), 99, "the beast was not applied again");
      return [on(52, 104), on(53, 104), off(52), off(53)];
    }],
  ];
  for (const [name, run] of cases) {
    await t.test(name, async () => {
      await takeSent(page);
      const expected = await run();
      assert.deepEqual(await takeSent(page), expected);
      assert.deepEqual((await marks(page)).down, []);
    });
  }
});

test("inside a host the computer keys belong to the host", async () => {
  const page = await openFake(browser, fileUrl(), {
    init: () => { window.__JUCE__ = { initialisationData: { inDaw: [true] } }; },
  });
  await takeSent(page);
  for (const code of ["KeyZ", "KeyQ", "Digit1", "Space"]) await page.keyboard.press(code);
  await press(page, 60);
  assert.deepEqual(await takeSent(page), [on(60, 110), off(60)], "the mouse still plays");
  await page.context().close();
});

test("MIDI: every message kind on any channel, and malformed messages pass by", async () => {
  const table = [
    [[0x93, 60, 100], [on(60, 100)]],
    [[0x83, 60, 10], [off(60)]],
    [[0x9F, 61, 1], [on(61, 1)]],
    [[0x90, 61, 0], [off(61)]],
    [[0xB0, 1, 127], [{ t: "ctl", k: "wheel", v: 1 }]],
    [[0xB2, 1, 0], [{ t: "ctl", k: "wheel", v: 0 }]],
    [[0xB0, 7, 100], []],
    [[0xE0, 0, 64], [{ t: "ctl", k: "bend", v: 0 }]],
    [[0xE4, 0, 0], [{ t: "ctl", k: "bend", v: -1 }]],
    [[0xE0, 127, 127], [{ t: "ctl", k: "bend", v: 8191 / 8192 }]],
    [[0xD0, 127], [{ t: "ctl", k: "touch", v: 1 }]],
    [[0xA0, 60, 127], [{ t: "ctl", k: "touch", v: 1 }]],
    [[0x80, 50, 0], []],
    // One byte, no bytes, a missing velocity, data bytes out of range or not whole, a data
    // byte first, system and real-time messages: nothing.
    [[0x90], []], [[], []], [[0x90, 60], []], [[0xB0, 64], []], [[0x90, 128, 100], []],
    [[0x90, 60, 300], []], [[0x90, -1, 100], []], [[0x90, 60.5, 100], []], [[0xD0, 200], []],
    [[0x3C, 0x40, 0x40], []], [[0xF8], []], [[0xF0, 0x7E, 0x7F, 0xF7], []], [[0xFF, 60, 100], []],
    [["0x90", 60, 100], []], [[0x90, "60", 100], []],
  ];
  await takeSent(page);
  for (const [bytes, expected] of table) {
    await midi(page, bytes);
    assert.deepEqual(await takeSent(page), expected, JSON.stringify(bytes));
  }
  await page.evaluate(() => {
    __midi.play("Keys", Uint8Array.of(0x90, 62, 64));
    __midi.play("Keys", Uint8Array.of(0x80, 62, 64));
  });
  assert.deepEqual(await takeSent(page), [on(62, 64), off(62)], "typed arrays, as browsers deliver them");
  // Events with no data, or data that is no list of bytes.
  await page.evaluate(() => {
    for (const data of [undefined, null, "\x90\x3c\x40", { length: 3 }, 144]) __midi.play("Keys", data);
  });
  assert.deepEqual(await takeSent(page), []);
});

test("MIDI start-up: the indicator and the three status texts, and devices found as they come", async (t) => {
  const text = (page) => page.evaluate(() =>
    [document.getElementById("midi").classList.contains("on"), document.getElementById("midiList").textContent]);
  const cases = [
    [null, [false, "MIDI is not available in this browser (Chrome or Edge have it)."]],
    ["refuse", [false, "MIDI permission was declined. Allow MIDI for this page in the browser and reload."]],
    [[], [false, "No MIDI keyboard found. Plug one in; it is picked up straight away."]],
    [["Keys", "<b>Pads</b>"], [true, "Connected: Keys, <b>Pads</b>"]],
  ];
  for (const [midiNames, expected] of cases) {
    await t.test(JSON.stringify(midiNames), async () => {
      const page = await openFake(browser, fileUrl(), { midi: midiNames });
      await page.waitForFunction(() => document.getElementById("midiList").textContent !== "Looking for MIDI...");
      assert.deepEqual(await text(page), expected);
      assert.equal(await page.$("#midiList b"), null, "device names stay text");
      if (Array.isArray(midiNames) && midiNames.length === 0) {
        await page.evaluate(() => __midi.plug("Late Keys"));
        assert.deepEqual(await text(page), [true, "Connected: Late Keys"]);
        await takeSent(page);
        await page.evaluate(() => __midi.play("Late Keys", [0x90, 48, 80]));
        assert.deepEqual(await takeSent(page), [on(48, 80)]);
      }
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});

test("the pads move their two parameters, holding the point at the edges", async () => {
  await page.click('.seg.view button[data-v="all"]');
  await page.$eval("#pads", (p) => p.scrollIntoView());
  const pads = await page.$$eval("#pads canvas", (cs) => cs.map((c) => ({ label: c.getAttribute("aria-label"), ...c.getBoundingClientRect().toJSON() })));
  assert.deepEqual(pads.map((p) => p.label), ["Voice", "Second voice", "Breakage", "Growl", "Vibrato"]);
  const voice = pads[0], sx = voice.width / 196, sy = voice.height / 68;
  const params = () => page.evaluate(() => [Vorrel.params.press, Vorrel.params.power]);
  await takeSent(page);
  // A press in the middle of the field, then a drag far beyond each corner.
  await page.mouse.move(voice.x + (10 + 88) * sx, voice.y + 34 * sy);
  await page.mouse.down();
  const [press, power] = await params();
  assert.ok(Math.abs(press - 0.5) < 0.01 && Math.abs(power - 0.8) < 0.02, `${press} ${power}`);
  const sent = await takeSent(page);
  assert.deepEqual(sent.map((m) => Object.keys(m.p)), [["press"], ["power"]], "two one-key messages per move");
  await page.mouse.move(voice.x - 300, voice.bottom + 300, { steps: 4 });
  assert.deepEqual(await params(), [0, 0.1]);
  await page.mouse.move(voice.right + 300, voice.y - 300, { steps: 4 });
  assert.deepEqual(await params(), [1, 1.5]);
  await page.mouse.up();
  // The All controls rows follow at the next frame.
  await page.waitForFunction(() => [...document.querySelectorAll(".ctl")].some((r) =>
    r.querySelector("label").textContent === "Lung power" && r.querySelector("output").textContent === "1.50"));
  await page.click('.seg.view button[data-v="std"]');
});
