// Vorrel spaces: the catalogue of generated spaces and the impulse generator.
// A classic script: it defines the one global VorrelSpaces (SPACES and build).
// The plug-in's native generator runs the same arithmetic in the same order, every
// intermediate in double precision and the samples kept in Float32Arrays, so the
// two impulses agree to single-precision rounding; keep the two in step.
var VorrelSpaces = (function () {
  "use strict";

  // Repeats between two walls.
  function flutter(start, per, n, g0, k, pan, top) {
    var out = [];
    for (var i = 0; i < n; i++)
      out.push([start + per * i, g0 * Math.pow(k, i), i % 2 === 0 ? pan : -pan, 2 + 0.6 * i,
        top * Math.pow(0.93, i)]);
    return out;
  }

  // A cluster of small scatterers, from its own seeded sequence.
  function scatter(t0, t1, n, g, top, seed) {
    var s = seed === 0 ? 1 : seed;
    function r() {
      s = (s * 16807) % 2147483647;
      return s / 2147483647;
    }
    var out = [];
    for (var i = 0; i < n; i++) {
      var t = t0 + (t1 - t0) * Math.pow(r(), 0.7);
      var gain = g * (0.4 + 0.6 * r()) * (1 - 0.6 * (t - t0) / (t1 - t0));
      var pan = r() * 2 - 1;
      var smear = 1 + 4 * r();
      var echoTop = top * (0.6 + 0.4 * r());
      out.push([t, gain, pan, smear, echoTop]);
    }
    return out;
  }

  function space(name, group, rt, lo, hi, d0, d1, build, pre, tail, top, bot, width, er) {
    return { name: name, group: group, rt: rt, lo: lo, hi: hi, d0: d0, d1: d1, build: build,
      pre: pre, tail: tail, top: top, bot: bot, width: width, er: er };
  }

  // Echoes: [time ms, gain, pan -1..1, smear ms, top Hz].
  var SPACES = [
    space("Pine Forest", "Forest", 0.9, 0.7, 0.45, 300, 9000, 0.12, 8, 0.7, 7000, 90, 0.9,
      scatter(9, 70, 26, 0.32, 6000, 3)),
    space("Rainforest", "Forest", 1.4, 0.8, 0.4, 800, 12000, 0.15, 5, 0.8, 6000, 80, 1,
      scatter(4, 120, 50, 0.22, 5000, 7)),
    space("Fern Gully", "Forest", 1.1, 1.05, 0.32, 900, 14000, 0.1, 3, 0.8, 4200, 55, 0.85,
      scatter(3, 85, 46, 0.26, 3800, 29).concat([[38, 0.32, -0.6, 6, 2600], [66, 0.26, 0.6, 9, 2200]])),
    space("Jungle River", "Forest", 1.6, 0.85, 0.4, 500, 11000, 0.18, 5, 0.75, 6000, 70, 1,
      [[6, 0.55, 0, 1, 10000], [290, 0.34, 0.7, 30, 2800], [340, 0.22, 0.5, 40, 2300],
        [610, 0.12, 0.6, 55, 1700]].concat(scatter(8, 140, 34, 0.2, 5000, 31))),
    space("Birch Grove", "Forest", 0.6, 0.6, 0.6, 150, 5000, 0.1, 10, 0.55, 9000, 120, 0.8,
      scatter(12, 60, 16, 0.38, 8000, 11)),
    space("Box Canyon", "Canyon", 1.5, 0.9, 0.5, 120, 3000, 0.4, 14, 0.35, 6500, 70, 0.9,
      [[180, 0.7, -0.5, 8, 5000], [410, 0.5, 0.6, 14, 3800], [690, 0.32, -0.2, 22, 2800],
        [980, 0.18, 0.3, 30, 2200]]),
    space("Slot Canyon", "Canyon", 1.1, 0.9, 0.5, 400, 7000, 0.2, 3, 0.5, 7000, 90, 0.6,
      flutter(6, 27, 16, 0.6, 0.8, 0.5, 7000)),
    space("Grand Canyon", "Canyon", 3.2, 1, 0.4, 40, 1500, 1.2, 30, 0.25, 4500, 50, 1,
      [[620, 0.45, -0.7, 30, 3500], [1180, 0.42, 0.5, 45, 2600], [1720, 0.3, -0.2, 60, 2000],
        [2550, 0.22, 0.7, 80, 1500], [3300, 0.12, -0.4, 90, 1200]]),
    space("Red Rock Bowl", "Canyon", 1.9, 0.9, 0.55, 200, 5000, 0.3, 10, 0.5, 7000, 70, 0.9,
      [[260, 0.75, 0.2, 12, 5000], [520, 0.35, -0.3, 22, 3500]]),
    space("Limestone Cave", "Cave", 4.5, 1.1, 0.4, 2000, 20000, 0.08, 6, 1, 5000, 40, 0.9,
      [[12, 0.5, -0.4, 3, 6000], [19, 0.4, 0.5, 3, 5500], [31, 0.35, -0.1, 4, 5000],
        [47, 0.28, 0.3, 5, 4500]]),
    space("Lava Tube", "Cave", 3.2, 1.3, 0.35, 1200, 15000, 0.15, 4, 0.8, 4200, 35, 0.5,
      flutter(9, 21, 20, 0.45, 0.85, 0.3, 4500)),
    space("Ice Cavern", "Cave", 5, 0.8, 0.85, 1500, 18000, 0.1, 7, 1, 11000, 60, 1,
      [[11, 0.45, 0.6, 2, 10000], [23, 0.4, -0.6, 2, 9000], [37, 0.3, 0.2, 3, 9000]]),
    space("Deep Lair", "Cave", 7, 1.35, 0.3, 1000, 16000, 0.3, 18, 1, 3000, 25, 1,
      [[45, 0.35, -0.3, 10, 2500], [90, 0.3, 0.4, 14, 2200]]),
    space("Great Hall", "Hall", 2.4, 1.1, 0.55, 3000, 25000, 0.06, 12, 1, 8000, 50, 1,
      [[17, 0.5, -0.6, 2, 8000], [26, 0.45, 0.6, 2, 7500], [41, 0.35, -0.2, 3, 7000],
        [58, 0.3, 0.3, 3, 6500]]),
    space("Throne Room", "Hall", 1.6, 1, 0.6, 3000, 25000, 0.05, 9, 0.9, 9000, 60, 0.9,
      [[11, 0.55, 0.5, 2, 9000], [19, 0.5, -0.5, 2, 8500], [29, 0.4, 0.1, 2, 8000]]),
    space("Cathedral", "Hall", 5.5, 1.15, 0.5, 1500, 22000, 0.25, 25, 1, 7000, 40, 1,
      [[38, 0.35, -0.5, 6, 6000], [61, 0.3, 0.5, 8, 5500], [95, 0.25, 0, 10, 5000]]),
    space("Coliseum", "Hall", 1.8, 0.9, 0.55, 300, 6000, 0.3, 15, 0.5, 7500, 60, 1,
      [[120, 0.55, -0.6, 10, 6000], [135, 0.5, 0.6, 10, 6000], [250, 0.3, 0, 16, 4500],
        [370, 0.18, 0.2, 20, 3500]]),
    space("Castle Courtyard", "Hall", 0.9, 0.9, 0.6, 300, 5000, 0.15, 6, 0.5, 8500, 80, 0.9,
      [[68, 0.6, -0.5, 4, 7500], [112, 0.5, 0.5, 5, 7000], [180, 0.3, -0.1, 8, 6000],
        [230, 0.2, 0.3, 10, 5000]]),
    space("Open Plain", "Open", 0.4, 0.8, 0.5, 60, 800, 0.3, 2, 0.2, 6000, 100, 0.7,
      [[4, 0.6, 0, 1, 9000], [1250, 0.12, 0.6, 60, 1800]]),
    space("Mountain Valley", "Open", 2.6, 1, 0.4, 50, 1500, 1, 20, 0.25, 5000, 50, 1,
      [[640, 0.45, -0.8, 40, 3200], [1060, 0.4, 0.7, 50, 2600], [1610, 0.28, -0.3, 70, 2000],
        [2300, 0.16, 0.4, 90, 1500]]),
    space("Lake Shore", "Open", 1, 0.8, 0.6, 100, 2500, 0.4, 4, 0.3, 9000, 80, 0.9,
      [[8, 0.65, 0, 1, 11000], [350, 0.35, -0.6, 25, 4000], [520, 0.2, 0.5, 35, 3000]]),
    space("Sea Cliffs", "Open", 1.5, 0.8, 0.6, 150, 4000, 0.4, 10, 0.4, 8000, 70, 1,
      [[450, 0.6, 0.6, 20, 5000], [900, 0.3, 0.2, 35, 3500], [1350, 0.14, 0.5, 50, 2500]]),
    space("Swamp", "Open", 0.8, 1.1, 0.35, 600, 10000, 0.1, 5, 0.75, 4500, 50, 1,
      scatter(5, 90, 40, 0.25, 3500, 19)),
    space("Crypt", "Other", 1.2, 1.1, 0.4, 5000, 25000, 0.03, 3, 1, 5000, 70, 0.7,
      [[5, 0.5, 0.3, 1, 6000], [9, 0.45, -0.4, 1, 5500], [14, 0.35, 0.1, 2, 5000]]),
    space("Ruined Tower", "Other", 2, 1, 0.5, 1500, 15000, 0.12, 5, 0.8, 7000, 60, 0.6,
      flutter(5, 15, 24, 0.5, 0.86, 0.2, 7000)),
    space("Underground River", "Other", 3, 1.2, 0.45, 1500, 18000, 0.12, 8, 0.85, 5500, 40, 0.9,
      flutter(10, 23, 14, 0.4, 0.82, 0.4, 5500).concat(scatter(30, 400, 30, 0.12, 6000, 23)))
  ];

  var LN_THOUSANDTH = -6.9078; // ln 0.001: a 60 dB fall
  var TWO_PI = 6.283185307;
  var MAX_SECONDS = 10;

  function onePoleCoef(hz, sr) {
    return 1 - Math.exp(-TWO_PI * Math.min(hz, 0.45 * sr) / sr);
  }

  function roundHalfUp(x) {
    return Math.floor(x + 0.5);
  }

  // A size or brightness that is not a finite positive number counts as 1.
  function orOne(v) {
    return typeof v === "number" && isFinite(v) && v > 0 ? v : 1;
  }

  // Stereo impulse of a space record: [left, right], two Float32Arrays, at most 10 s.
  function build(sp, sr, size, bright) {
    size = orOne(size);
    bright = orOne(bright);
    if (!(typeof sr === "number" && isFinite(sr) && sr > 0))
      return [new Float32Array(0), new Float32Array(0)];

    var rt = sp.rt * size;
    var lastEcho = 0;
    for (var e = 0; e < sp.er.length; e++)
      lastEcho = Math.max(lastEcho, sp.er[e][0]);
    var dur = Math.min(MAX_SECONDS, sp.pre / 1000 * size + Math.max(rt * sp.lo * 1.1, rt * 1.1)
      + lastEcho / 1000 * size + 0.1);
    var n = Math.ceil(dur * sr);
    var L = new Float32Array(n);
    var R = new Float32Array(n);

    // Noise seeded by the name: every product stays below 2^53, so the state is exact.
    var s = 1;
    for (var c = 0; c < sp.name.length; c++)
      s = (s * 31 + sp.name.charCodeAt(c)) % 2147483647;
    function r() {
      s = (s * 16807) % 2147483647;
      return s / 2147483647;
    }

    // Diffuse tail: clicks thickening into noise, three bands with their own decays.
    var pre = roundHalfUp(sp.pre / 1000 * size * sr);
    var B = Math.max(0.005, sp.build * size);
    var kLo = LN_THOUSANDTH / Math.max(0.05, rt * sp.lo);
    var kMid = LN_THOUSANDTH / Math.max(0.05, rt);
    var kHi = LN_THOUSANDTH / Math.max(0.03, rt * sp.hi * bright);
    var cLo = onePoleCoef(350, sr);
    var cHi = onePoleCoef(3200, sr);
    var cTop = onePoleCoef(sp.top * Math.sqrt(bright), sr);
    var cBot = onePoleCoef(sp.bot, sr);
    var fade = roundHalfUp(0.004 * sr);
    var channels = [L, R];
    for (var ch = 0; ch < 2; ch++) {
      var dst = channels[ch];
      var a = 0, b = 0, t1 = 0, t2 = 0, lowState = 0;
      for (var i = pre; i < n; i++) {
        var k = i - pre;
        var t = k / sr;
        var q = t / B;
        var p = (sp.d0 + (sp.d1 - sp.d0) * Math.min(1, q * q)) / sr;
        var x = 0;
        if (p >= 1)
          x = 2 * r() - 1;
        else if (r() < p)
          x = (r() < 0.5 ? -0.58 : 0.58) / Math.sqrt(p);
        a += (x - a) * cLo;
        b += (x - b) * cHi;
        var low = a, mid = b - a, high = x - b;
        var y = low * Math.exp(kLo * t) + mid * Math.exp(kMid * t) + high * Math.exp(kHi * t);
        if (k < fade)
          y *= k / fade;
        t1 += (y - t1) * cTop;
        t2 += (t1 - t2) * cTop;
        lowState += (t2 - lowState) * cBot;
        dst[i] = (t2 - lowState) * sp.tail;
      }
    }

    // Discrete echoes: short bursts of low-passed noise, cut at the end.
    for (e = 0; e < sp.er.length; e++) {
      var echo = sp.er[e];
      var at = roundHalfUp(echo[0] / 1000 * size * sr);
      var len = Math.max(2, roundHalfUp(echo[3] / 1000 * size * sr));
      var gl = Math.sqrt(0.5 * (1 - echo[2])) * 1.41;
      var gr = Math.sqrt(0.5 * (1 + echo[2])) * 1.41;
      var cf = onePoleCoef(echo[4] * Math.sqrt(bright), sr);
      var amp = echo[1] * 6 / Math.sqrt(len);
      var l1 = 0, l2 = 0, l3 = 0;
      for (var j = 0; j < 4 * len && at + j < n; j++) {
        var env = j < len ? Math.sin(Math.PI / 2 * j / len) : Math.exp(-(j - len) / (0.6 * len));
        l1 += ((2 * r() - 1) - l1) * cf;
        l2 += (l1 - l2) * cf;
        l3 += (l2 - l3) * cf;
        var v = l3 * env * amp * 2.2;
        L[at + j] += v * gl * (0.9 + 0.2 * r());
        R[at + j] += v * gr * (0.9 + 0.2 * r());
      }
    }

    // Width, then one gain so that every space sits at the same loudness.
    var energy = 0;
    for (i = 0; i < n; i++) {
      var m = (L[i] + R[i]) * 0.5;
      var d = (L[i] - R[i]) * 0.5 * sp.width;
      L[i] = m + d;
      R[i] = m - d;
      energy += L[i] * L[i] + R[i] * R[i];
    }
    var gain = 0.35 / Math.sqrt(energy / 2 + 1e-12);
    for (i = 0; i < n; i++) {
      L[i] *= gain;
      R[i] *= gain;
    }
    return [L, R];
  }

  return { SPACES: SPACES, build: build };
})();

// Node.js (the script tests) reads the same object through require.
if (typeof module === "object" && module && module.exports)
  module.exports = VorrelSpaces;
