// Vorrel's voice model in script form: the page's tables and, in a browser, the engine its
// audio worklet runs. A classic script that defines the one global factory VorrelDSP. The
// factory is self-contained (it reads nothing outside its own body), so its source text can
// be handed to the audio worklet as it stands.
// The plug-in's native engine is the reference: the same tables, the same arithmetic in the
// same order; keep the two in step.
function VorrelDSP() {
  "use strict";

  // ---- parameters -------------------------------------------------------------
  // Every key of the voice parameter set with its default, in the page's order (shape third).
  var DEF = {
    size: 1, pitch: 150, tract: 40, shape: "cat", jaw: 0.3, jawFollow: 0.6, flesh: 0.3,
    press: 0.35, power: 0.6, edge: 0.4, snap: 0, rough: 0.3, chaos: 0.3, couple: 0.35,
    voice2: 0, ratio2: 1.5, growl: 0.2, growlHz: 30, noise: 0.3, hiss: 0.3, wet: 0.1,
    lungs: 6, inhale: 0, attack: 0.06, release: 0.25, glide: 0.04, vibRate: 5, vibDepth: 0.1,
    trillRate: 22, drift: 0.3, pitchFollow: 2, scoop: 2, bend: 7, chest: 0.3, chestHz: 120,
    stiffness: 0.5, distance: 0, gain: 0.8, trim: 1
  };
  // The 38 numeric keys in the engine's slot order (the native block's order).
  var PNAMES = Object.keys(DEF).filter(function (k) { return k !== "shape"; });

  // ---- throat shapes ----------------------------------------------------------
  // Relative areas of the 8 sections, folds to lips, in the order the page lists them.
  var SHAPES = {
    cat: [1.2, 2.5, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0],
    ape: [0.8, 1.6, 1.2, 2.5, 4.0, 5.0, 4.0, 3.0],
    snout: [1.0, 1.5, 2.0, 2.2, 2.2, 2.0, 1.8, 1.6],
    dragon: [1.5, 3.0, 5.0, 4.0, 5.0, 7.0, 9.0, 12.0],
    beak: [0.5, 0.9, 1.4, 1.6, 1.2, 0.9, 0.7, 0.5],
    serpent: [0.6, 0.7, 0.8, 0.8, 0.7, 0.6, 0.5, 0.35],
    sac: [1.0, 6.0, 9.0, 6.0, 2.0, 2.5, 3.0, 2.5],
    horn: [0.8, 0.9, 1.0, 1.2, 1.6, 2.4, 4.0, 8.0],
    chitin: [0.3, 0.5, 0.4, 0.6, 0.4, 0.6, 0.5, 0.6]
  };
  // Section length weights: the throat's resonances are not those of a uniform pipe.
  var SEGW = [0.9, 1.25, 0.8, 1.1, 1.3, 0.85, 1.05, 0.75];

  // ---- model constants (the fold model works in cm, g and ms) ------------------
  var NSL = 5;            // slices of the main folds
  var NSL2 = 3;           // slices of the second voice and of the false folds
  var NSEG = 8;           // throat sections
  var CT = 32;            // control tick, samples
  var LG = 1.4;           // fold length, cm

  // ---- keyboard zones, modifiers and calls ---------------------------------------
  var ZONES = { callLo: 36, callHi: 47, voiceLo: 48, voiceHi: 71, modLo: 72, modHi: 83 };
  var MODS = ["Growl", "Rasp", "Jaw wide", "Mouth shut", "Scream", "Drop",
    "Trill", "Warble", "Shake", "Two voices", "Wet", "Breathy"];
  var GESTURES = ["Roar", "Bark", "Snarl", "Shriek", "Howl", "Pant-hoot",
    "Hiss", "Rumble", "Chuff", "Whine", "Bellow", "Death rattle"];

  // The call shapes, in call order. Envelopes are [time, value] breakpoints for a size-1
  // beast (an absent envelope reads 0); lfo is [rate Hz, depth on effort, depth in
  // semitones]; fall is [start s, slope st/s, floor st]; dur 0 lasts while the key is held.
  function call(c) {
    return {
      dur: c.dur || 0, P: c.P || null, pit: c.pit || null, jaw: c.jaw || null,
      rough: c.rough || null, growl: c.growl || null,
      abd: c.abd || 0, wet: c.wet || 0, trill: c.trill || 0, fric: c.fric || 0,
      lfo: c.lfo || null, fall: c.fall || null,
      rel: c.rel || 0, relPit: c.relPit || 0, relGrowl: c.relGrowl || 0, pant: !!c.pant
    };
  }
  var GEST = [
    call({ P: [[0, 0], [0.08, 0.9], [0.5, 1.1], [1.2, 1.0]], pit: [[0, -3], [0.15, 4], [0.6, 2]],
      jaw: [[0, 0.3], [0.2, 1]], rough: [[0, 0.2], [0.3, 0.8]], growl: [[0, 0.5], [0.2, 0.15]],
      fall: [0.6, -0.9, -7], rel: 0.5, relPit: -5, relGrowl: 0.7 }),
    call({ dur: 0.22, P: [[0, 0], [0.02, 1.2], [0.12, 0.8], [0.22, 0]], pit: [[0, 5], [0.22, -4]],
      jaw: [[0, 0.4], [0.04, 1], [0.2, 0.15]], rough: [[0, 0.5]] }),
    call({ P: [[0, 0], [0.1, 0.55]], pit: [[0, -2]], jaw: [[0, 0.35]], rough: [[0, 0.6]],
      growl: [[0, 0.9]], wet: 0.3, lfo: [6, 0.25, 0.4], rel: 0.25, relPit: -3 }),
    call({ P: [[0, 0], [0.03, 1.2]], pit: [[0, 4], [0.06, 17], [0.4, 19]], jaw: [[0, 0.5], [0.08, 1]],
      rough: [[0, 0.2], [0.8, 0.3], [2.5, 0.7]], abd: -0.15, lfo: [9, 0.05, 0.35],
      rel: 0.18, relPit: -10 }),
    call({ P: [[0, 0], [0.5, 0.7]], pit: [[0, -5], [0.6, 0], [1.2, 2]], jaw: [[0, 0.3], [0.6, 0.6]],
      rough: [[0, 0.03]], lfo: [4, 0.04, 0.3], rel: 1.0, relPit: -7 }),
    call({ pant: true, rel: 0.3, relPit: -6 }),
    call({ P: [[0, 0], [0.08, 0.8]], pit: [[0, 0]], jaw: [[0, 0.22]], abd: 1, fric: 1,
      rel: 0.3, relPit: 0 }),
    call({ P: [[0, 0], [0.3, 0.28]], pit: [[0, -7]], jaw: [[0, 0.04]], growl: [[0, 1]], abd: -0.1,
      lfo: [0.6, 0.15, 0.3], rel: 0.4, relPit: -2 }),
    call({ dur: 0.35, P: [[0, 0], [0.03, 0.9], [0.25, 0.6], [0.35, 0]], pit: [[0, -3]],
      jaw: [[0, 0.3]], abd: 0.55, trill: 1 }),
    call({ P: [[0, 0], [0.15, 0.35]], pit: [[0, 0], [0.4, 5], [1, 3]], jaw: [[0, 0.14]],
      rough: [[0, 0.02]], abd: -0.1, lfo: [5.5, 0.08, 0.4], rel: 0.35, relPit: -5 }),
    call({ P: [[0, 0], [0.6, 1]], pit: [[0, 0], [0.5, -7], [1.5, -5]], jaw: [[0, 0.1], [1.2, 0.9]],
      rough: [[0, 0.3]], growl: [[0, 0.3]], rel: 0.7, relPit: -4, relGrowl: 0.6 }),
    call({ P: [[0, 0], [0.05, 0.8], [2.5, 0.18]], pit: [[0, 0], [3, -12]], jaw: [[0, 0.5], [2.5, 0.2]],
      rough: [[0, 0.7]], growl: [[0, 0.6]], wet: 1, rel: 0.6, relPit: -4 })
  ];

  // A breakpoint envelope read at time t: the first value up to the first point, straight
  // lines between points, the last value from the last point on; absent reads 0.
  function envAt(e, t) {
    if (!e || e.length === 0) return 0;
    if (t <= e[0][0]) return e[0][1];
    for (var i = 1; i < e.length; i++)
      if (e[i][0] > t)
        return e[i - 1][1] + (e[i][1] - e[i - 1][1]) * (t - e[i - 1][0]) / (e[i][0] - e[i - 1][0]);
    return e[e.length - 1][1];
  }

  return {
    DEF: DEF, PNAMES: PNAMES, SHAPES: SHAPES, SEGW: SEGW,
    NSL: NSL, NSL2: NSL2, NSEG: NSEG, CT: CT, LG: LG,
    ZONES: ZONES, MODS: MODS, GESTURES: GESTURES, GEST: GEST, envAt: envAt
  };
}

// Node.js (the script tests) reads the same factory through require.
if (typeof module === "object" && module && module.exports)
  module.exports = VorrelDSP;
