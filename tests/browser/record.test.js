// The browser's recording: Record and "Stop + save" make a 16-bit stereo WAV download of the
// take, dry when the space is not in force, else run through the space with its tail.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { launch, fileUrl } = require("./support");
const { openReady, begin, takeSent, downloadOf } = require("./page-tools");
const VorrelSpaces = require("../../web/ir.js");

let browser;
test.before(async () => { browser = await launch(); });
test.after(async () => { await browser.close(); });

// The header's fields, checked against the data that follows; returns frames, rate, samples.
function readWav(bytes) {
  const text = (at) => bytes.toString("latin1", at, at + 4);
  const frames = (bytes.length - 44) / 4;
  assert.equal(text(0), "RIFF");
  assert.equal(bytes.readUInt32LE(4), 36 + 4 * frames);
  assert.equal(text(8), "WAVE");
  assert.equal(text(12), "fmt ");
  assert.equal(bytes.readUInt32LE(16), 16);
  assert.equal(bytes.readUInt16LE(20), 1, "PCM");
  assert.equal(bytes.readUInt16LE(22), 2, "stereo");
  const rate = bytes.readUInt32LE(24);
  assert.equal(bytes.readUInt32LE(28), 4 * rate);
  assert.equal(bytes.readUInt16LE(32), 4);
  assert.equal(bytes.readUInt16LE(34), 16);
  assert.equal(text(36), "data");
  assert.equal(bytes.readUInt32LE(40), 4 * frames);
  assert.ok(Number.isInteger(frames) && frames > 0);
  const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
  return { frames, rate, samples };
}

// A take of about `ms` milliseconds of a held voice key; returns the file and the frames the
// page took in while Record was lit.
async function recordTake(page, ms = 400) {
  await page.evaluate(() => Vorrel.noteOn(60, 110));
  await page.waitForTimeout(150);
  await takeSent(page);
  await page.evaluate(() => { window.__recFrames = 0; });
  await page.click("#rec");
  assert.equal(await page.textContent("#rec"), "Stop + save");
  assert.equal(await page.evaluate(() => document.getElementById("rec").classList.contains("hot")), true);
  await page.waitForTimeout(ms);
  const file = await downloadOf(page, () => page.click("#rec"));
  assert.equal(await page.textContent("#rec"), "Record");
  assert.equal(await page.evaluate(() => document.getElementById("rec").classList.contains("hot")), false);
  const sent = (await takeSent(page)).filter((m) => m.t === "rec");
  assert.deepEqual(sent, [{ t: "rec", on: true }, { t: "rec", on: false }]);
  await page.evaluate(() => Vorrel.noteOff(60));
  return { file, take: await page.evaluate(() => window.__recFrames) };
}

test("Record does nothing until the engine runs", async () => {
  const page = await openReady(browser, fileUrl());
  await page.evaluate(() => { document.getElementById("wake").hidden = true; });
  await page.click("#rec");
  assert.equal(await page.textContent("#rec"), "Record");
  assert.equal(await page.evaluate(() => document.getElementById("rec").classList.contains("hot")), false);
  assert.deepEqual(page.problems, []);
  await page.context().close();
});

test("a take is saved dry when the space is off or silent, and through the space otherwise", async (t) => {
  const cases = [
    ["reverb off", { place: { on: false } }, "dry"],
    ["mix at 0.001", { place: { mix: 0.001 } }, "dry"],
    ["Pine Forest", {}, "wet"],
    ["Great Hall, far off", { place: { sel: "Great Hall", mix: 0.6, dist: 0.5, size: 0.7 } }, "wet"],
  ];
  for (const [name, state, kind] of cases) {
    await t.test(name, async () => {
      const page = await openReady(browser, fileUrl());
      await begin(page);
      await page.evaluate((s) => Vorrel.setState(s), state);
      const { file, take } = await recordTake(page);
      assert.match(file.name, /^vorrel-\d{8}-\d{6}\.wav$/);
      const stamp = file.name.slice(7, 22);
      const now = new Date();
      const two = (n) => String(n).padStart(2, "0");
      assert.equal(stamp.slice(0, 8), `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}`);

      const wav = readWav(file.bytes);
      assert.ok(take > 0.2 * wav.rate, `a take of ${take} frames`);
      if (kind === "dry") {
        assert.equal(wav.frames, take);
      } else {
        const place = (await page.evaluate(() => Vorrel.getState().place));
        const space = VorrelSpaces.SPACES.find((s) => s.name === place.sel);
        const impulse = VorrelSpaces.build(space, wav.rate, place.size, place.bright)[0].length;
        assert.ok(wav.frames > take + 0.05 * wav.rate, `a tail: ${wav.frames} frames for a take of ${take}`);
        assert.ok(wav.frames <= take + impulse, `at most the impulse's length (${impulse}) longer`);
        // The quiet end is cut: the last frame is not silent.
        const last = wav.samples.slice(-2);
        assert.ok(Math.abs(last[0]) + Math.abs(last[1]) > 0);
      }
      assert.ok(wav.samples.some((s) => s !== 0), "not all silence");
      assert.ok(wav.samples.every((s) => s >= -32767 && s <= 32767));
      assert.deepEqual(page.problems, []);
      await page.context().close();
    });
  }
});
