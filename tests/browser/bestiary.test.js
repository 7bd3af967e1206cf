// The bestiary: the factory beasts applied exactly, the user's own presets saved, overwritten,
// deleted, exported and imported, and names from outside shown as text, never as markup.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, fileUrl } = require("./support");
const { openReady, downloadOf } = require("./page-tools");
const VorrelDSP = require("../../web/dsp.js");
const { factoryPresets } = require("./presets-file");

const { DEF } = VorrelDSP();
const FACTORY = factoryPresets();
const N = FACTORY.length;
const GROUPS = ["Dragons", "Apes", "Lizards", "Big cats", "Birds", "Leviathans", "Chitin", "Others"];

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { await browser.close(); });

// A fresh page; `stored` (text) is put under "vorrel.user" before the page starts, and
// `refuseWrites` makes the storage throw on every write.
async function fresh({ stored, refuseWrites } = {}) {
  const page = await openReady(browser, fileUrl(), {
    init: ([text, refuse]) => {
      if (text !== null) localStorage.setItem("vorrel.user", text);
      if (refuse) Storage.prototype.setItem = () => { throw new Error("storage is full"); };
    },
    initArg: [stored === undefined ? null : stored, !!refuseWrites],
  });
  await page.evaluate(() => { document.getElementById("wake").hidden = true; });
  return page;
}

const state = (page) => page.evaluate(() => Vorrel.getState());
const stored = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("vorrel.user")));
const list = (page) => page.evaluate(() => [...document.querySelectorAll("#bestiary > *")].map((e) => {
  if (e.classList.contains("grp")) return "# " + e.textContent;
  if (e.classList.contains("userbox")) return "[save box]";
  const b = e.classList.contains("pre") ? e : e.querySelector(".pre");
  return b.textContent + (b.classList.contains("on") ? " *" : "");
}));

async function saveAs(page, name) {
  await page.fill("#userName", name);
  await page.click("#uSave");
}

// Export through the info dialog, as a user does it.
async function exportBeast(page) {
  await page.click("#infoBtn");
  const d = await downloadOf(page, () => page.click("#uExp"));
  await page.click("#infoClose");
  return d;
}

async function importFile(page, content, name = "beast.vorrel.json") {
  const before = await page.$$eval("#bestiary .pre", (b) => b.length);
  await page.setInputFiles("#uFile", { name, mimeType: "application/json", buffer: Buffer.from(content) });
  return page.waitForFunction((n) => document.querySelectorAll("#bestiary .pre").length > n, before, { timeout: 3000 })
    .then(() => true, () => false);
}

test("presets.js holds the factory table as plain JSON", () => {
  assert.equal(N, 19);
  assert.deepEqual([...new Set(FACTORY.map((r) => r.group))], GROUPS);
  for (const row of FACTORY) {
    assert.deepEqual(Object.keys(row), ["name", "group", "p"]);
    assert.equal(row.p.distance, 0, row.name);
    assert.equal(row.p.gain, 0.8, row.name);
    for (const k of Object.keys(row.p)) assert.ok(k in DEF, `${row.name}: ${k}`);
    assert.equal(typeof row.p.shape, "string");
  }
  assert.deepEqual(FACTORY.filter((r) => r.p.scoop < 0).map((r) => r.name), ["Roc"]);
});

test("the list shows the groups in order and every factory beast applies exactly its values", async () => {
  const page = await fresh();
  const shown = await list(page);
  const expected = [];
  FACTORY.forEach((r, i) => {
    if (i === 0 || FACTORY[i - 1].group !== r.group) expected.push("# " + r.group);
    expected.push(r.name + (i === 0 ? " *" : ""));
  });
  assert.deepEqual(shown, [...expected, "[save box]"]);

  // Each beast after Roc, whose downward scoop and other keys must not linger.
  for (let i = 0; i < N; i++) {
    await page.click('#bestiary .pre[data-i="11"]');
    await page.fill("#userName", "typed");
    await page.click(`#bestiary .pre[data-i="${i}"]`);
    const s = await state(page);
    assert.deepEqual(s.params, { ...DEF, ...FACTORY[i].p, distance: 0 }, FACTORY[i].name);
    assert.equal(s.current, i);
    assert.equal(s.name, FACTORY[i].name);
    assert.equal(await page.inputValue("#userName"), "", "a factory beast empties the name field");
    assert.deepEqual(await page.$$eval("#bestiary .pre.on", (b) => b.map((x) => x.dataset.i)), [String(i)]);
  }
  // Great Ape sets none of these: they come back to their defaults.
  await page.click('#bestiary .pre[data-i="3"]');
  const ape = (await state(page)).params;
  for (const k of ["scoop", "glide", "vibRate", "vibDepth", "voice2", "ratio2"]) assert.equal(ape[k], DEF[k], k);
  // The distance belongs to the space, not to the beast.
  await page.evaluate(() => Vorrel.setState({ place: { dist: 0.7 } }));
  await page.click('#bestiary .pre[data-i="5"]');
  assert.equal((await state(page)).params.distance, 0.7);
  await page.context().close();
});

test("saving: new names append, an exact name overwrites in place, factory names are never touched", async () => {
  const page = await fresh();
  await page.click('#bestiary .pre[data-i="9"]');
  await page.evaluate(() => Vorrel.setState({ params: { pitch: 111 } }));
  await saveAs(page, "  Cave Cat  ");
  await page.click('#bestiary .pre[data-i="12"]');
  await saveAs(page, "Roc");
  await page.click('#bestiary .pre[data-i="0"]');
  await saveAs(page, "roc");

  let s = await stored(page);
  assert.deepEqual(s.map((u) => u.name), ["Cave Cat", "Roc", "roc"]);
  assert.deepEqual(s.map((u) => u.group), ["User presets", "User presets", "User presets"]);
  assert.deepEqual(Object.keys(s[0].p), Object.keys(DEF));
  assert.equal(s[0].p.pitch, 111);
  assert.deepEqual(s[1].p, { ...DEF, ...FACTORY[12].p, distance: 0 });
  assert.equal(FACTORY[11].name, "Roc");
  assert.deepEqual((await list(page)).slice(-5), ["# User presets", "Cave Cat", "Roc", "roc *", "[save box]"]);
  assert.equal((await state(page)).current, N + 2);
  assert.equal(await page.inputValue("#userName"), "roc", "a user preset fills the name field");

  // Overwrite the first: its place is kept, and the macros start centred on the saved values.
  await page.click(`#bestiary .pre[data-i="${N}"]`);
  assert.equal(await page.inputValue("#userName"), "Cave Cat");
  await page.evaluate(() => Vorrel.setState({ params: { pitch: 222, shape: [1, 1, 1, 1, 1, 1, 1, 2] } }));
  await page.click("#uSave");
  s = await stored(page);
  assert.deepEqual(s.map((u) => u.name), ["Cave Cat", "Roc", "roc"]);
  assert.equal(s[0].p.pitch, 222);
  assert.deepEqual(s[0].p.shape, [1, 1, 1, 1, 1, 1, 1, 2]);
  const st = await state(page);
  assert.equal(st.current, N);
  assert.equal(st.params.pitch, 222);

  // The factory row named Roc still applies as before.
  await page.click('#bestiary .pre[data-i="11"]');
  assert.deepEqual((await state(page)).params, { ...DEF, ...FACTORY[11].p, distance: 0 });

  // An empty name saves nothing and puts the cursor in the field.
  await saveAs(page, "   ");
  assert.equal((await stored(page)).length, 3);
  assert.equal(await page.evaluate(() => document.activeElement.id), "userName");
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("deleting asks first and always returns to the first factory beast", async () => {
  const seeded = [{ name: "One", group: "x", p: { pitch: 90 } }, { name: "Two", group: "x", p: { pitch: 91 } }];
  const page = await fresh({ stored: JSON.stringify(seeded) });
  const visibleBins = () => page.$$eval("#bestiary .pdel", (b) => b.map((x) => getComputedStyle(x).display !== "none"));
  assert.deepEqual(await visibleBins(), [false, false]);
  await page.click(`#bestiary .pre[data-i="${N + 1}"]`);
  assert.deepEqual(await visibleBins(), [false, true]);
  assert.equal(await page.getAttribute("#bestiary .prerow:nth-last-of-type(2) .pdel", "title"), "Delete this preset");

  await page.click("#bestiary .pdel >> visible=true");
  assert.equal(await page.textContent("#bestiary .pconf >> visible=true"), "Delete?DeleteCancel");
  assert.equal(await page.isVisible(`#bestiary .pre[data-i="${N + 1}"]`), false);
  await page.click("#bestiary .pconf .btn:text-is('Cancel') >> visible=true");
  assert.equal(await page.isVisible(`#bestiary .pre[data-i="${N + 1}"]`), true);
  assert.deepEqual(await stored(page), seeded, "nothing was written yet");

  // Applying another beast closes an open confirmation.
  await page.click("#bestiary .pdel >> visible=true");
  await page.click('#bestiary .pre[data-i="4"]');
  assert.equal(await page.$$eval("#bestiary .prerow.confirm", (r) => r.length), 0);

  await page.click(`#bestiary .pre[data-i="${N + 1}"]`);
  await page.click("#bestiary .pdel >> visible=true");
  await page.click("#bestiary .pconf .btn.danger:text-is('Delete') >> visible=true");
  assert.deepEqual((await stored(page)).map((u) => u.name), ["One"]);
  const s = await state(page);
  assert.equal(s.current, 0);
  assert.equal(s.name, "Wyvern");
  assert.deepEqual(s.params, { ...DEF, ...FACTORY[0].p, distance: 0 });
  assert.deepEqual((await list(page)).slice(-3), ["# User presets", "One", "[save box]"]);
  await page.context().close();
});

test("export writes the current beast as an indented record, named after it", async () => {
  const page = await fresh();
  // The name the page offers (the browser itself drops a leading dot from what it saves).
  await page.evaluate(() => {
    const click = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function () { window.__offered = this.download; return click.call(this); };
  });
  const cases = [
    ["Sabre Cat", 9, "", "Sabre Cat.vorrel.json"],
    ["Fire/Drake: *II*", 0, "Fire/Drake: *II*", "FireDrake II.vorrel.json"],
    ["Dragon_Bird-2", 12, "  Dragon_Bird-2 ", "Dragon_Bird-2.vorrel.json"],
    ["Éclair 龍", 1, "Éclair 龍", "Éclair 龍.vorrel.json"],
    ["<>:?*", 2, "<>:?*", ".vorrel.json"],
  ];
  for (const [name, preset, field, file] of cases) {
    await page.click(`#bestiary .pre[data-i="${preset}"]`);
    await page.evaluate(() => Vorrel.setState({ params: { jaw: 0.61 } }));
    await page.fill("#userName", field);
    const d = await exportBeast(page);
    assert.equal(await page.evaluate(() => window.__offered), file);
    assert.equal(d.name, file.replace(/^\./, ""));
    const text = d.bytes.toString("utf8");
    const rec = JSON.parse(text);
    assert.deepEqual(rec, { name, group: "User presets", p: { ...DEF, ...FACTORY[preset].p, distance: 0, jaw: 0.61 } });
    assert.equal(text, JSON.stringify(rec, null, 1));
    assert.deepEqual(Object.keys(rec), ["name", "group", "p"]);
  }

  // The file read back through Import gives the same beast under User presets.
  await page.click('#bestiary .pre[data-i="14"]');
  await page.evaluate(() => Vorrel.setState({ params: { shape: [2, 2, 2, 2, 3, 3, 3, 3], release: 1.5 } }));
  const d = await exportBeast(page);
  const before = await state(page);
  await page.click('#bestiary .pre[data-i="0"]');
  assert.equal(await importFile(page, d.bytes), true);
  const after = await state(page);
  assert.deepEqual(after.params, before.params);
  assert.equal(after.name, "Sea Wyrm");
  assert.equal(after.current, N);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("import keeps only what fits, under User presets, and ignores what is not a beast", async (t) => {
  const page = await fresh();
  const long = "L".repeat(45) + "M".repeat(15);
  const cases = [
    ["a 7-number shape takes the default shape", { name: "Seven", p: { shape: [1, 2, 3, 4, 5, 6, 7], pitch: 300 } },
      (s) => { assert.equal(s.params.shape, DEF.shape); assert.equal(s.params.pitch, 300); }],
    ["a pitch written as text takes the default pitch", { name: "Text", p: { pitch: "200", jaw: 0.9 } },
      (s) => { assert.equal(s.params.pitch, DEF.pitch); assert.equal(s.params.jaw, 0.9); }],
    ["an 8-number shape and a known name are kept", { name: "Drawn", p: { shape: [1, 2, 3, 4, 5, 6, 7, 8] } },
      (s) => assert.deepEqual(s.params.shape, [1, 2, 3, 4, 5, 6, 7, 8])],
    ["a shape outside the table takes the default shape", { name: "Odd", p: { shape: "dragonfly" } },
      (s) => assert.equal(s.params.shape, DEF.shape)],
    ["another group still lands under User presets", { name: "Dragon Too", group: "Dragons", p: { size: 2 } },
      (s, u) => { assert.equal(u.group, "User presets"); assert.deepEqual(u.p, { size: 2 }); }],
    ["a 60-character name is cut to 40", { name: long, p: {} },
      (s) => assert.equal(s.name, long.slice(0, 40))],
    ["no name gives Imported", { p: { pitch: 77 } },
      (s) => assert.equal(s.name, "Imported")],
    ["a number as name is made text", { name: 1234, p: {} },
      (s) => assert.equal(s.name, "1234")],
  ];
  for (const [name, file, check] of cases) {
    await t.test(name, async () => {
      await page.click('#bestiary .pre[data-i="11"]');
      assert.equal(await importFile(page, JSON.stringify(file)), true);
      const s = await state(page);
      const users = await stored(page);
      assert.equal(s.current, N + users.length - 1);
      check(s, users[users.length - 1]);
      assert.equal((await list(page)).slice(-2)[0].endsWith(" *"), true);
    });
  }
  await t.test("files that are not beasts change nothing", async () => {
    const before = await stored(page);
    for (const text of ["not json", "[1,2]", "{}", '{"name":"x"}', '{"name":"x","p":5}', '{"p":null}', "null"])
      await page.setInputFiles("#uFile", { name: "x.json", mimeType: "application/json", buffer: Buffer.from(text) });
    // A real beast after them: once it is in, every file before it has been read.
    assert.equal(await importFile(page, '{"name":"Marker","p":{}}'), true);
    assert.deepEqual(await stored(page), [...before, { name: "Marker", group: "User presets", p: {} }]);
  });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("names from files, storage and states are shown as text and run nothing", async () => {
  const hostile = [
    '<img src=x onerror="window.__pwned=1">',
    "</script><script>window.__pwned=2</script>",
    '"><svg onload="window.__pwned=3"></svg>',
  ];
  const page = await fresh({ stored: JSON.stringify(hostile.map((name) => ({ name, group: "<b>g</b>", p: { pitch: 100 } }))) });
  for (const name of hostile) assert.equal(await importFile(page, JSON.stringify({ name, p: {} })), true);
  await page.evaluate((n) => Vorrel.setState({ name: n }), hostile[0]);
  await page.click(`#bestiary .pre[data-i="${N + 1}"]`);
  await page.waitForTimeout(200);

  const names = await page.$$eval("#bestiary .prerow .pre", (b) => b.map((x) => x.textContent));
  assert.deepEqual(names, [...hostile, ...hostile.map((n) => Array.from(n).slice(0, 40).join(""))]);
  assert.equal(await page.textContent("#name"), hostile[1]);
  assert.equal(await page.inputValue("#userName"), hostile[1]);
  const found = await page.evaluate(() => ({
    pwned: window.__pwned,
    img: document.querySelectorAll("img").length,
    scripts: document.scripts.length,
    foreignSvg: document.querySelectorAll("svg[onload]").length,
    bold: document.querySelectorAll("#bestiary b").length,
  }));
  assert.deepEqual(found, { pwned: undefined, img: 0, scripts: 4, foreignSvg: 0, bold: 0 });
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a damaged stored list keeps its good entries and the page starts", async (t) => {
  const cases = [
    ["text that is not JSON", "{oops", []],
    ["an object instead of a list", '{"name":"x","p":{}}', []],
    ["entries that are not records", JSON.stringify([1, null, "Roar", [1], { name: "No p" }, { name: "Bad p", p: 5 },
      { name: "Good", group: "Dragons", p: { pitch: 99 } }, { p: { jaw: 0.5 } }, { name: "Wrong kinds", p: { pitch: "x", shape: 3 } }]),
    ["Good", "Imported", "Wrong kinds"]],
  ];
  for (const [name, text, names] of cases) {
    await t.test(name, async () => {
      const page = await fresh({ stored: text });
      assert.deepEqual(await page.$$eval("#bestiary .prerow .pre", (b) => b.map((x) => x.textContent)), names);
      assert.equal((await state(page)).name, "Wyvern");
      if (names.length) {
        await page.click(`#bestiary .pre[data-i="${N}"]`);
        assert.equal((await state(page)).params.pitch, 99);
        await page.click(`#bestiary .pre[data-i="${N + 2}"]`);
        const s = (await state(page)).params;
        assert.equal(s.pitch, DEF.pitch);
        assert.equal(s.shape, DEF.shape);
      }
      assert.deepEqual(page.problems, [], name);
      await page.context().close();
    });
  }
});

test("storage that refuses writes keeps the change for this page", async () => {
  const page = await fresh({ refuseWrites: true });
  await saveAs(page, "Kept Here");
  assert.deepEqual((await list(page)).slice(-3), ["# User presets", "Kept Here *", "[save box]"]);
  assert.equal((await state(page)).current, N);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});
