// The factory beasts read from web/presets.js as a native tool reads them: the text after the
// one assignment up to the final semicolon, parsed as JSON.
"use strict";

const fs = require("node:fs");
const path = require("node:path");

const FILE = path.join(__dirname, "..", "..", "web", "presets.js");
const MARK = "VORREL_PRESETS = ";

function factoryPresets() {
  const text = fs.readFileSync(FILE, "utf8");
  const at = text.indexOf(MARK);
  if (at < 0 || text.indexOf(MARK, at + 1) >= 0) throw new Error("presets.js needs exactly one assignment");
  return JSON.parse(text.slice(at + MARK.length, text.lastIndexOf(";")));
}

module.exports = { factoryPresets };
