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
  var M1 = 0.125, M2 = 0.025;   // lower and upper mass of a slice, g
  var K1 = 0.08, K2 = 0.008;    // lower and upper spring stiffness
  var KC = 0.025;         // coupling spring between the two masses
  var RR = 0.02;          // damping of every mass
  var D1 = 0.25, D2 = 0.05;     // thickness of the lower and upper mass, cm
  var LG = 1.4;           // fold length, cm; openings are LG times the summed displacements
  var RHO = 0.00113;      // air density, g/cm3
  var KLONG = 0.05;       // tissue coupling along the fold
  var FMODEL = 148;       // natural pitch of the unscaled fold model, Hz
  var RSUB = 0.006;       // windpipe resistance
  var PUNIT = 0.0066;     // throat pressure per unit of flow
  var CHK = 0.016;        // drive of the chest wall by the pressure at the folds
  var PROF = [0.16, 0.03, -0.07, -0.04, 0.1];   // tension along the main folds' slices
  var LINE_LEN = 4096;    // each throat section's delay lines; a power of two
  var LINE_MASK = LINE_LEN - 1;
  var STROBE_FRAMES = 2048, STROBE_VALUES = 11;   // stroboscope ring
  var NMODS = 12;
  var MAX_PARAM = 1e6;    // magnitudes past this mean nothing to a voice
  var PI = Math.PI;

  // Slots of the parameter block, in PNAMES order.
  var P_size = 0, P_pitch = 1, P_tract = 2, P_jaw = 3, P_jawFollow = 4, P_flesh = 5, P_press = 6,
    P_power = 7, P_edge = 8, P_snap = 9, P_rough = 10, P_chaos = 11, P_couple = 12, P_voice2 = 13,
    P_ratio2 = 14, P_growl = 15, P_growlHz = 16, P_noise = 17, P_hiss = 18, P_wet = 19,
    P_lungs = 20, P_inhale = 21, P_attack = 22, P_release = 23, P_glide = 24, P_vibRate = 25,
    P_vibDepth = 26, P_trillRate = 27, P_drift = 28, P_pitchFollow = 29, P_scoop = 30,
    P_bend = 31, P_chest = 32, P_chestHz = 33, P_stiffness = 34, P_distance = 35, P_gain = 36,
    P_trim = 37;
  var SLOT = Object.create(null);
  PNAMES.forEach(function (k, i) { SLOT[k] = i; });

  // ---- keyboard zones, modifiers and calls ---------------------------------------
  var ZONES = { callLo: 36, callHi: 47, voiceLo: 48, voiceHi: 71, modLo: 72, modHi: 83 };
  var MODS = ["Growl", "Rasp", "Jaw wide", "Mouth shut", "Scream", "Drop",
    "Trill", "Warble", "Shake", "Two voices", "Wet", "Breathy"];
  // Modifier indices, in MODS order.
  var M_growl = 0, M_rasp = 1, M_jawWide = 2, M_mouthShut = 3, M_scream = 4, M_drop = 5,
    M_trill = 6, M_warble = 7, M_shake = 8, M_twoVoices = 9, M_wet = 10, M_breathy = 11;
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

  // ---- shared helpers ---------------------------------------------------------------
  // A voice that dies away decays into numbers below the smallest normal double, which cost
  // the processor a hundred times more than others and, in a one-pole filter, stay for ever.
  // The plug-in's audio thread flushes them to 0; so does the control tick here, every 32
  // samples, for the states that decay (each part's flush).
  var MIN_NORMAL = 2.2250738585072014e-308;
  function flush(x) { return x > -MIN_NORMAL && x < MIN_NORMAL ? 0 : x; }
  function flushArray(a) {
    for (var i = 0; i < a.length; i++)
      if (a[i] !== 0 && a[i] > -MIN_NORMAL && a[i] < MIN_NORMAL) a[i] = 0;
  }

  function clampd(x, lo, hi) { return x < lo ? lo : (x > hi ? hi : x); }
  // The native engine's min and max, argument order and all, so that a NaN ends up where it
  // ends up natively (Math.min and Math.max would pass it on).
  function mind(a, b) { return b < a ? b : a; }
  function maxd(a, b) { return a < b ? b : a; }

  // A message field read as a number, as the plug-in reads one: numbers and booleans give
  // their value, a string its leading decimal number (0 without one), anything else the fallback.
  function num(v, fallback) {
    if (typeof v === "number") return v;
    if (typeof v === "boolean") return v ? 1 : 0;
    if (typeof v === "string") return /^\s*[-+]?(\d|\.\d)/.test(v) ? parseFloat(v) : 0;
    return fallback;
  }
  // A note number: truncated, held within a million either way; not finite gives the fallback.
  function wholeNumber(v, fallback) {
    if (!isFinite(v)) return fallback;
    return clampd(Math.trunc(v), -1e6, 1e6);
  }
  // A parameter value from a "p" message: a finite number, or a string that reads as one
  // ("300"); anything else (NaN, Infinity, null, booleans, objects, "abc", "") is ignored.
  function paramValue(v) {
    if (typeof v === "string") v = /\S/.test(v) ? Number(v) : NaN;
    return typeof v === "number" && isFinite(v) ? v : null;
  }

  // The engine's generator, for a reproducible voice: Mulberry32 on one 32-bit word.
  function mulberry32(seed) {
    // In a typed array the word never needs a heap box (a plain variable above 2^30 would).
    var state = new Int32Array([seed | 0]);
    return function () {
      var t = state[0] = (state[0] + 0x6D2B79F5) | 0;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  }

  function zoneOf(note) {
    if (note >= ZONES.callLo && note <= ZONES.callHi) return "call";
    if (note >= ZONES.modLo && note <= ZONES.modHi) return "modifier";
    return "voice";
  }

  // ---- Folds: one pair of vocal folds as a row of two-mass slices ------------------------
  // Units: cm, g, ms. Each slice has four masses, kept in this order: lower left, upper left,
  // lower right, upper right. The hot loops below index them by literal offsets 0 to 3 and
  // copy the model constants into locals: a name from the enclosing scope is read from memory
  // at every use, a local stays in a register.
  function Folds(n, random) {
    this.n = n;
    this.random = random;
    // Displacements, slice i at 4 (i + 1); the four slots on either side of the row stay 0:
    // the cartilage the end slices are tied to.
    this.x = new Float64Array(4 * (n + 2));
    this.v = new Float64Array(4 * n);     // velocities, slice i at 4 i
    this.a = new Float64Array(3 * n);     // per slice: lower, upper and effective opening
    this.ksl = new Float64Array(n).fill(1);
    this.nzl = new Float64Array(n);
    // Independent eddies average out across slices; this keeps their sum as lively.
    this.nzg = 6 * Math.sqrt(n);
    this.kl = 0;
    this.nzk = 0;
    this.amin = 0.05;
    // The drive of the next area() and step(), set by the glottis (see Engine.render).
    this.a0 = 0.05;      // rest gap, cm2
    this.dt = 0;         // model milliseconds
    this.Q = 1;          // right/left asymmetry
    this.Pup = 0;        // pressure below the folds
    this.dP = 0;         // pressure drop across this pair
    this.nz = 0;         // shared turbulent kick
  }

  // Openings for the rest gap a0; leaves their mean in amin.
  Folds.prototype.area = function () {
    var a0 = this.a0, n = this.n, x = this.x, a = this.a, lg = LG;
    var sum = 0;
    for (var i = 0; i < n; i++) {
      var j = 4 * i + 4;
      var a1 = a0 + lg * (x[j] + x[j + 2]);
      var a2 = a0 + lg * (x[j + 1] + x[j + 3]);
      var am = a1 < a2 ? a1 : a2;
      if (am < 0) am = 0;
      a[3 * i] = a1;
      a[3 * i + 1] = a2;
      a[3 * i + 2] = am;
      sum += am;
    }
    this.amin = sum / n;
  };

  // Advances every slice by dt with the openings of the last area(): velocities first, all
  // from the positions as they stand, then the positions. Draws n values, one per slice.
  // The neighbours' old positions travel along the row in locals, so each slice moves as soon
  // as its velocities are known: nothing reads its stored position again in this step.
  Folds.prototype.step = function () {
    var n = this.n, random = this.random;
    var dt = this.dt, Q = this.Q, Pup = this.Pup, dP = this.dP, nz = this.nz;
    var x = this.x, v = this.v, a = this.a, ksl = this.ksl, nzl = this.nzl;
    var kl = this.kl, kl4 = 0.4 * kl, nzg = this.nzg;
    var nzShared = nz * (1 - this.nzk), nzOwn = nz * this.nzk;
    var rr = RR, m1 = M1, m2 = M2, k1s = K1, k2s = K2, kcs = KC;
    var lgD1 = LG * D1, shut1 = 3 * K1, shut2 = 3 * K2, lg2 = 2 * LG;
    var f2 = LG * D2 * (Pup - dP);
    var tied = n > 1;
    // Displacements of the slice before (b), this one (p) and the next (nx), carried along.
    var bLL = 0, bUL = 0, bLR = 0, bUR = 0;
    var pLL = x[4], pUL = x[5], pLR = x[6], pUR = x[7];
    var i;
    for (i = 0; i < n; i++) {
      var a1 = a[3 * i], a2 = a[3 * i + 1], am = a[3 * i + 2];
      var pLower;
      if (a1 <= 0) pLower = 0;
      else if (am <= 0) pLower = Pup;
      else {
        var r = am / a1;
        pLower = Pup - dP * r * r;
      }
      var f1 = lgD1 * pLower;
      // Collision springs push only while an opening is negative.
      var c1 = a1 < 0 ? shut1 * a1 / lg2 : 0;
      var c2 = a2 < 0 ? shut2 * a2 / lg2 : 0;

      var j = 4 * i + 8;
      var nxLL = x[j], nxUL = x[j + 1], nxLR = x[j + 2], nxUR = x[j + 3];
      var dl = pLL - pUL, dr = pLR - pUR;
      var ks = ksl[i], k1 = k1s * ks, k2 = k2s * ks, kc = kcs * ks;
      // Pull of the neighbours; the end slices are tied to cartilage at rest.
      var tLL = 0, tUL = 0, tLR = 0, tUR = 0;
      if (tied) {
        tLL = bLL + nxLL - 2 * pLL;
        tUL = bUL + nxUL - 2 * pUL;
        tLR = bLR + nxLR - 2 * pLR;
        tUR = bUR + nxUR - 2 * pUR;
      }
      // Each slice's own eddies.
      var u = random();
      var own = nzl[i] + ((u - 0.5) - nzl[i]) * 0.2;
      nzl[i] = own;
      var nzi = nzShared + nzOwn * own * nzg;

      var k = 4 * i, w = v[k];
      var vLL = w + dt * ((f1 - rr * w - k1 * pLL - c1 - kc * dl + kl * tLL) / m1 + nzi);
      w = v[k + 1];
      var vUL = w + dt * ((f2 - rr * w - k2 * pUL - c2 + kc * dl + kl4 * tUL) / m2);
      w = v[k + 2];
      var vLR = w + dt * ((f1 - rr * w - Q * (k1 * pLR + c1 + kc * dr - kl * tLR)) * Q / m1 - nzi);
      w = v[k + 3];
      var vUR = w + dt * ((f2 - rr * w - Q * (k2 * pUR + c2 - kc * dr - kl4 * tUR)) * Q / m2);
      move(x, v, k, pLL, vLL, dt);
      move(x, v, k + 1, pUL, vUL, dt);
      move(x, v, k + 2, pLR, vLR, dt);
      move(x, v, k + 3, pUR, vUR, dt);

      bLL = pLL; bUL = pUL; bLR = pLR; bUR = pUR;
      pLL = nxLL; pUL = nxUL; pLR = nxLR; pUR = nxUR;
    }
  };

  // Mass k moves from position at by dt at its new velocity, held inside -1..2 with its
  // velocity stopped there.
  function move(x, v, k, at, velocity, dt) {
    var moved = at + dt * velocity;
    if (moved > 2) { moved = 2; velocity = 0; }
    else if (moved < -1) { moved = -1; velocity = 0; }
    x[k + 4] = moved;
    v[k] = velocity;
  }

  // Lets unblown folds die away.
  Folds.prototype.settle = function () {
    for (var i = 0; i < 4 * this.n; i++) {
      this.x[i + 4] *= 0.995;
      this.v[i] *= 0.99;
    }
  };

  Folds.prototype.flush = function () {
    flushArray(this.x);
    flushArray(this.v);
  };

  // Impulse on the lower masses, strongest mid-fold. Draws n values.
  Folds.prototype.kick = function (a, b) {
    for (var i = 0; i < this.n; i++) {
      var w = Math.sin(PI * (i + 0.5) / this.n);
      this.v[4 * i] += a * w * (0.8 + 0.4 * this.random());       // lower left
      this.v[4 * i + 2] += b * w;                                   // lower right
    }
  };

  // ---- Performance: keys, calls, modifiers and controllers ---------------------------------
  function Performance(random) {
    this.random = random;
    this.vk = [];                          // held voice keys {n, v}, in press order
    this.gs = [];                          // running calls, in start order
    this.mod = new Float32Array(NMODS);    // modifier depths: the velocity while held
    this.ms = new Float32Array(NMODS);     // their smoothed values
    this.wheel = 0;
    this.bend = 0;
    this.touch = 0;
    this.scoop = 0;                        // onset-scoop envelope
    // What the running call asks of the voice this tick.
    this.G = { active: false, P: 0, pit: 0, jaw: -1, abd: 0, rough: 0, growl: 0, wet: 0, trill: 0, fric: 0, inh: 0 };
    // A call's colour, kept while its breath dies away.
    this.H = { exists: false, live: false, pit: 0, abd: 0, rough: 0, growl: 0, wet: 0 };
    this.gP = 0;
    this.gPit = 0;
    this.extraEffort = 0;
    // What the held keys ask of the voice this tick.
    this.keyPit = 0;                       // the newest key from note 60, kept after release
    this.lastVel = 0;                      // the loudest held velocity, kept after release
    this.effK = 0;
    this.spread = 0;
  }

  // Velocity in MIDI units. True when the key should shove the folds.
  Performance.prototype.noteOn = function (note, velocity) {
    var v = velocity / 127;
    v = v > 1 ? 1 : (v >= 0.01 ? v : 0.01);   // also sends a NaN velocity to the softest
    var zone = zoneOf(note);
    if (zone === "modifier") {
      this.mod[note - ZONES.modLo] = v;
      return false;
    }
    if (zone === "call") {
      this.gs = this.gs.filter(function (g) { return g.key !== note; });
      var rt = 0.86 + 0.28 * this.random();   // this call's own speed
      var rp = (this.random() - 0.5) * 1.8;   // and pitch offset
      this.gs.push({ key: note, id: note - ZONES.callLo, v: v, t: 0, rel: false, tr: 0, ph: 0, n: 0, rt: rt, rp: rp });
      return true;
    }
    this.vk = this.vk.filter(function (k) { return k.n !== note; });
    if (this.vk.length === 0 && !this.G.active)
      this.scoop = 1;
    this.vk.push({ n: note, v: v });
    return true;
  };

  Performance.prototype.noteOff = function (note) {
    var zone = zoneOf(note);
    if (zone === "modifier")
      this.mod[note - ZONES.modLo] = 0;
    else if (zone === "call")
      this.gs.forEach(function (g) { if (g.key === note) g.rel = true; });
    else
      this.vk = this.vk.filter(function (k) { return k.n !== note; });
  };

  Performance.prototype.allOff = function () {
    this.vk = [];
    this.gs.forEach(function (g) { g.rel = true; });
    this.mod.fill(0);
  };

  Performance.prototype.setCtl = function (name, value) {
    if (!isFinite(value))
      return;
    if (name === "wheel") this.wheel = value;
    else if (name === "bend") this.bend = value;
    else if (name === "touch") this.touch = value;
  };

  // Scream and Drop move at half speed.
  Performance.prototype.smoothModifiers = function (k40) {
    var mod = this.mod, ms = this.ms;
    for (var i = 0; i < NMODS; i++) {
      var k = (i === M_scream || i === M_drop) ? k40 / 2 : k40;
      ms[i] = ms[i] + (mod[i] - ms[i]) * k;
    }
  };

  // Older calls only push harder; the newest shapes the sound. drift is the slow wander the
  // last tick left, Pl the lung pressure now.
  Performance.prototype.runCalls = function (dt, ts, drift, Pl) {
    var G = this.G, H = this.H, gs = this.gs;
    G.active = false;
    G.P = G.pit = G.abd = G.rough = G.growl = G.wet = G.trill = G.fric = G.inh = 0;
    G.jaw = -1;
    this.extraEffort = 0;

    var i = 0;
    while (i < gs.length) {
      if (i + 1 < gs.length) {
        this.extraEffort += 0.12;
        gs[i].t += dt / ts;
        if (gs[i].rel) gs.splice(i, 1);
        else ++i;
      } else if (this.evalGesture(gs[i], dt, ts, drift)) {
        gs.splice(i, 1);
      } else {
        ++i;
      }
    }

    if (G.active) {
      H.exists = true;
      H.pit = G.pit; H.abd = G.abd; H.rough = G.rough; H.growl = G.growl; H.wet = G.wet;
      H.live = true;
    } else if (H.exists && H.live) {
      if (this.vk.length === 0 && Pl > 0.0003) {
        G.pit = H.pit; G.abd = H.abd; G.rough = H.rough; G.growl = H.growl; G.wet = H.wet;
      } else {
        H.live = false;
      }
    }

    var kg = 1 - Math.exp(-dt / (0.03 * ts));
    this.gP += (G.P - this.gP) * kg;
    this.gPit += (G.pit - this.gPit) * kg;
    G.P = this.gP;
    G.pit = this.gPit;
  };

  Performance.prototype.flush = function () {
    this.gP = flush(this.gP);
    this.gPit = flush(this.gPit);
    this.scoop = flush(this.scoop);
  };

  // Evaluates the newest call into G; true when it is done.
  Performance.prototype.evalGesture = function (g, dt, ts, drift) {
    var d = GEST[g.id], G = this.G;
    var t = g.t;
    g.t += dt / ts * g.rt;
    if (g.rel)
      g.tr += dt / ts;

    var P, pit, jaw, rough;
    if (d.pant) {
      var per = maxd(0.16, 0.42 - 0.03 * g.n);
      g.ph += dt / ts / per;
      if (g.ph >= 1) {
        g.ph -= 1;
        g.n += 1;
      }
      if (g.n > 10) {
        P = 1.1;
        pit = 14 + 0.3 * Math.sin(2 * PI * 8 * t);
        jaw = 1;
        rough = 0.6;
      } else {
        var blowing = g.ph < 0.6;
        var swell = blowing ? Math.sin(PI * g.ph / 0.6) : 0;
        P = swell * (0.5 + 0.05 * g.n);
        if (!blowing)
          G.inh = 0.35 + 0.03 * g.n;
        pit = mind(12, 0.8 * g.n) + 2 * swell;
        jaw = g.n % 2 === 1 ? 0.35 : 0.8;
        rough = 0.1 + 0.03 * g.n;
      }
    } else {
      P = envAt(d.P, t);
      pit = envAt(d.pit, t);
      jaw = envAt(d.jaw, t);
      rough = envAt(d.rough, t);
    }

    pit += g.rp;

    if (d.lfo) {
      var l = Math.sin(2 * PI * d.lfo[0] * t + 4 * drift);
      P *= 1 + d.lfo[1] * l;
      pit += d.lfo[2] * l;
    }
    if (d.fall && t > d.fall[0])
      pit += maxd(d.fall[2], (t - d.fall[0]) * d.fall[1]);

    var growl = envAt(d.growl, t);

    var done = false;
    if (d.dur > 0) {
      done = t >= d.dur;
    } else if (g.rel) {
      var r = g.tr / d.rel;
      if (r >= 1) {
        r = 1;
        done = true;
      }
      P *= Math.pow(1 - r, 1.5);
      pit += d.relPit * r;
      jaw *= 1 - 0.6 * r;
      if (d.relGrowl !== 0)
        growl += (d.relGrowl - growl) * r;
    }

    G.active = true;
    G.P = P * (0.45 + 0.55 * g.v);
    G.pit = pit;
    G.jaw = jaw;
    G.rough = rough;
    G.growl = growl;
    G.abd = d.abd;
    G.wet = d.wet;
    G.trill = d.trill;
    G.fric = d.fric;
    return done;
  };

  // The held keys: the newest key's pitch, the loudest velocity, the effort they ask for and
  // how far apart they lie.
  Performance.prototype.readKeys = function () {
    var vk = this.vk, nV = vk.length;
    this.effK = 0;
    this.spread = 0;
    if (nV === 0)
      return;
    var last = vk[nV - 1];
    var maxV = 0, lo = last.n, hi = last.n;
    for (var i = 0; i < nV; i++) {
      maxV = maxd(maxV, vk[i].v);
      lo = mind(lo, vk[i].n);
      hi = maxd(hi, vk[i].n);
    }
    this.keyPit = last.n - 60;
    this.lastVel = maxV;
    this.effK = (0.3 + 0.7 * maxV * maxV) * 0.72 + 0.14 * (nV - 1);
    this.spread = hi - lo;
  };

  // ---- Lungs: the air store, the in-breath and the lung pressure ------------------------------
  function Lungs() {
    this.vol = 1;        // air left, 0..1
    this.def0 = 0;       // air missing when the in-breath began
    this.inhT = 0;       // time into the in-breath
    this.inhAT = 0;      // in-breath loudness target for the render
    this.lungF = 1;      // how much push the air left still gives
    this.gateS = 0;      // smoothed effort gate
    this.PT = 0;         // target lung pressure
    this.cPa = 0;        // rise coefficient
    this.cPr = 0;        // fall coefficient
    this.linR = 0;       // linear fall per sample
    this.Pl = 0;         // lung pressure, model units
  }

  Lungs.prototype.gate = function (active, k40) {
    this.gateS += ((active ? 1 : 0) - this.gateS) * k40;
  };

  // Spends air while the voice is active and breathes in once the breath has died away.
  // inh is the call's own in-breath; returns the in-breath loudness now.
  Lungs.prototype.breathe = function (active, effort, abdT, inh, lungs, inhale, dt, ts) {
    this.lungF = 1;
    if (lungs < 29.5) {
      if (active) {
        this.vol -= dt * (0.25 + 0.75 * mind(1, effort)) * (1 + abdT) / (lungs * ts);
        if (this.vol < 0) this.vol = 0;
        this.inhT = 0;
      } else if (this.vol < 1 && this.Pl < 0.0008) {
        if (this.inhT === 0)
          this.def0 = 1 - this.vol;
        var length = (0.25 + 0.9 * this.def0) * ts * 0.8;
        this.inhT += dt;
        var pr = mind(1, this.inhT / length);
        this.vol = (1 - this.def0) + this.def0 * pr;
        if (this.def0 > 0.12)
          inh = inhale * Math.sqrt(this.def0) * Math.sin(PI * pr) * 1.2;
        if (pr >= 1) {
          this.vol = 1;
          this.inhT = 0;
        }
      }
      // The push fades only in the last 22 % of the air.
      var f = clampd(this.vol / 0.22, 0, 1);
      this.lungF = f * f * (3 - 2 * f);
    } else {
      this.vol = 1;
    }
    this.inhAT = inh;
    return inh;
  };

  // The pressure target and how fast the pressure moves to it. A negative effort (a negative
  // wheel) would have no real power.
  Lungs.prototype.aim = function (active, callActive, effort, shake, driftP, lastVel, p, ts, sr) {
    this.PT = active ? (0.0038 + 0.03 * p[P_power] * Math.pow(maxd(0, effort), 1.4)) * this.lungF
      * (1 + 0.3 * shake) * (1 + 0.25 * p[P_drift] * driftP) : 0;
    var vel = lastVel === 0 ? 0.7 : lastVel;
    // Soft keys rise up to five times slower.
    var tauA = callActive ? 0.02 * ts : p[P_attack] * (5 - 4 * vel * vel) * ts;
    var tauR = maxd(0.01, p[P_release] * ts);
    this.cPa = 1 - Math.exp(-1 / (maxd(0.002, tauA) * sr));
    this.cPr = 1 - Math.exp(-1 / (tauR * sr));
    this.linR = 0.004 / (tauR * sr);
  };

  Lungs.prototype.flush = function () {
    this.gateS = flush(this.gateS);
  };

  // Per sample: an exponential fall plus a small linear one that ends it cleanly.
  Lungs.prototype.press = function () {
    var Pl = this.Pl, PT = this.PT;
    Pl += (PT - Pl) * (PT > Pl ? this.cPa : this.cPr);
    if (PT < Pl) {
      Pl -= this.linR;
      if (Pl < PT) Pl = PT;
    }
    this.Pl = Pl;
  };

  // ---- Pitch: wander, vibrato and the smoothed fold pitch ----------------------------------------
  function Pitch(random) {
    this.random = random;
    this.wander = 0;
    this.wanderT = 0;
    this.wanderClock = 0;
    this.drift = 0; this.driftT = 0; this.dClk = 0;
    this.driftP = 0; this.driftPT = 0; this.dPClk = 0;
    this.jit = 0; this.jitT = 0; this.jClk = 0;
    this.vibPh = 0; this.warPh = 0; this.shakePh = 0;
    this.shake = 0;
    this.lfT = 0;            // target log pitch
    this.cGl = 0;            // glide coefficient
    this.lf = Math.log(150); // smoothed log pitch
  }

  // The voice strays toward the other held keys.
  Pitch.prototype.strayToKeys = function (vk, dt, k40, ts) {
    var nV = vk.length;
    if (nV > 0) {
      this.wanderClock -= dt;
      if (nV > 1 && this.wanderClock <= 0) {
        var pick = Math.floor(this.random() * nV);
        this.wanderT = 0.35 * (vk[pick].n - vk[nV - 1].n);
        this.wanderClock = (0.05 + 0.15 * this.random()) * ts;
      }
      if (nV === 1)
        this.wanderT = 0;
    } else {
      this.wanderT = 0;
    }
    this.wander += (this.wanderT - this.wander) * k40;
  };

  // Nothing alive holds still: slow drift, pressure drift and jitter, and the running phases.
  Pitch.prototype.wobble = function (dt, ts, vibRate, shakeDepth) {
    var random = this.random;
    this.dClk -= dt;
    if (this.dClk <= 0) {
      this.driftT = 2 * random() - 1;
      this.dClk = (0.1 + 0.35 * random()) * ts;
    }
    this.dPClk -= dt;
    if (this.dPClk <= 0) {
      this.driftPT = 2 * random() - 1;
      this.dPClk = (0.06 + 0.2 * random()) * ts;
    }
    this.jClk -= dt;
    if (this.jClk <= 0) {
      this.jitT = 2 * random() - 1;
      this.jClk = 0.012 + 0.03 * random();
    }
    this.drift += (this.driftT - this.drift) * (1 - Math.exp(-dt / (0.14 * ts)));
    this.driftP += (this.driftPT - this.driftP) * (1 - Math.exp(-dt / (0.08 * ts)));
    this.jit += (this.jitT - this.jit) * (1 - Math.exp(-dt / 0.012));
    this.vibPh += dt * vibRate / ts;
    this.warPh += dt * 11 / ts;
    this.shakePh += dt * 6.5 / ts;
    this.shake = shakeDepth * Math.sin(2 * PI * this.shakePh);
  };

  // The target pitch from the key, the call, the modifiers, the wander and the effort.
  Pitch.prototype.aim = function (perf, active, effort, gateS, p, pf, ts, sr) {
    var ms = perf.ms;
    var semi = perf.keyPit + perf.bend * p[P_bend] + perf.G.pit + this.wander + 12 * ms[M_scream] - 7 * ms[M_drop]
      + 1.6 * ms[M_warble] * Math.sin(2 * PI * this.warPh)
      + p[P_vibDepth] * Math.sin(2 * PI * this.vibPh) * gateS
      + 1.1 * p[P_drift] * this.drift + 0.35 * p[P_chaos] * this.jit + 0.7 * this.shake
      + p[P_pitchFollow] * (mind(1.3, effort) - 0.6)
      - p[P_scoop] * perf.scoop
      - (active ? 0 : 1.2 * (1 - gateS));
    this.lfT = Math.log(clampd(p[P_pitch] * pf * Math.pow(2, semi / 12), 4, 0.2 * sr));
    this.cGl = 1 - Math.exp(-1 / (maxd(0.003, p[P_glide] * ts) * sr));
  };

  Pitch.prototype.flush = function () {
    this.wander = flush(this.wander);
  };

  // Per sample.
  Pitch.prototype.glide = function () {
    this.lf += (this.lfT - this.lf) * this.cGl;
  };

  // ---- Glottis: the three fold sets and the airflow through them ---------------------------------
  function Glottis(random, sampleRate) {
    this.random = random;
    this.sr = sampleRate;
    this.ts = 1;         // the size's time stretch
    this.g1 = new Folds(NSL, random);    // the main folds
    this.g2 = new Folds(NSL2, random);   // the second voice
    this.ff = new Folds(NSL2, random);   // the false folds, which growl and rasp
    // Settings from the control tick.
    this.a0g = 0.05;     // target rest gap
    this.Q = 1;          // left/right asymmetry
    this.qPow = 1;       // Q^0.85, which the fold speed is divided by
    this.chaosK = 0;     // turbulence strength
    this.growlS = 0;     // smoothed false-fold drive
    this.a0f = 1.5;      // false-fold rest gap
    this.v2 = 0;         // second voice weight
    this.r2Clk = 0; this.r2WT = 0; this.r2W = 0;
    this.r2 = 1;         // second voice ratio in force
    this.Sf = 0;         // false-fold speed
    this.wetS = 0;       // wetness
    this.slW = new Float64Array(NSL);
    this.slWT = new Float64Array(NSL);
    this.slClk = 0;
    this.slS = 1;        // pitch correction for the slices' coupling
    // From the parameters. The throat only ever pushes back, and air in the glottis always has
    // some mass: a negative feedback or inertance would let the flow run away.
    this.couple = 0;
    this.snap = 0;
    this.edgeDiv = 1;    // 1 + 7 edge
    this.cE = 0;
    // Flow state.
    this.PsE = 0;        // pressure below the folds
    this.uf = 0;         // flow fade
    this.a0s = 0.05;     // smoothed rest gap
    this.agS = 0.05;     // smoothed glottal opening
    this.Up = 0;         // flow at the last substep
    this.U = 0;          // flow of the last sample
    this.un = 0;         // and doubled
    this.nzs = 0;        // shared turbulence
    this.bub = 0; this.bubLen = 0; this.bubK = 0;   // the mucus bubble under way
    this.pbS = 0; this.pbRaw = 0;                   // the throat's pressure at the folds
  }

  Glottis.prototype.setParams = function (p, ts, cE) {
    this.ts = ts;
    this.cE = cE;
    this.couple = maxd(0, p[P_couple]);
    this.snap = maxd(0, p[P_snap]);
    this.edgeDiv = 1 + 7 * p[P_edge];
  };

  // Rest gap, asymmetry, turbulence, growl and rasp, the second voice. Returns the roughness.
  Glottis.prototype.tune = function (perf, abdT, fl, lf, p, pf, k40, dt, ts) {
    var ms = perf.ms, G = perf.G, nV = perf.vk.length;
    this.a0g += (0.012 * Math.exp(4 * abdT) - this.a0g) * k40;
    var r = clampd(0.6 * p[P_rough] + 0.55 * ms[M_rasp] + 0.45 * G.rough + 0.5 * perf.touch
      + 0.05 * maxd(0, nV - 1) + 0.01 * perf.spread, 0, 1);
    this.Q += ((1 - 0.5 * r) - this.Q) * k40;
    this.qPow = Math.pow(this.Q, 0.85);
    this.chaosK = 0.03 * p[P_chaos] * (1 + 2 * r);

    // Rasp half-closes the false folds near half the voice pitch; growl closes them hard at
    // their own slow rate.
    var gr = clampd(p[P_growl] + ms[M_growl] + G.growl, 0, 1);
    var ra = 0.75 * r;
    var drive = maxd(gr, ra);
    var wr = ra / (gr + ra + 1e-6);
    this.growlS += (drive - this.growlS) * k40;
    this.a0f = 1.5 * Math.exp(-3.9 * this.growlS);
    this.v2 = clampd(p[P_voice2] + ms[M_twoVoices], 0, 1);

    // The second voice drifts on its own, so the beating never settles.
    this.r2Clk -= dt;
    if (this.r2Clk <= 0) {
      this.r2WT = 2 * this.random() - 1;
      this.r2Clk = (0.07 + 0.3 * this.random()) * ts;
    }
    this.r2W += (this.r2WT - this.r2W) * (1 - Math.exp(-dt / (0.1 * ts)));
    this.r2 = p[P_ratio2] * (1 + (0.004 + 0.02 * fl) * this.r2W);

    var f0 = Math.exp(lf);
    // A growl rate of 0 or below has no logarithm; the false folds then barely move.
    var fg = maxd(1e-3, mind(p[P_growlHz] * pf, 0.6 * f0));
    this.Sf = Math.exp(Math.log(fg) + (Math.log(0.47 * f0) - Math.log(fg)) * wr) / FMODEL;
    this.wetS = clampd(p[P_wet] + ms[M_wet] + G.wet, 0, 1.5);
    return r;
  };

  // Tension runs unevenly along the folds and wanders a little. Loose folds need tighter
  // coupling to fall into step; the pitch that adds is taken back by slS.
  Glottis.prototype.tension = function (fl, dt, ts) {
    var slW = this.slW, slWT = this.slWT, g1 = this.g1, g2 = this.g2, ff = this.ff, i;
    this.slClk -= dt;
    if (this.slClk <= 0) {
      for (i = 0; i < NSL; i++)
        slWT[i] = 2 * this.random() - 1;
      this.slClk = (0.04 + 0.16 * this.random()) * ts;
    }
    var kw = 1 - Math.exp(-dt / (0.05 * ts));
    var spr = 0.3 + 1.2 * fl;
    var wd = 0.02 + 0.1 * fl;
    for (i = 0; i < NSL; i++) {
      slW[i] += (slWT[i] - slW[i]) * kw;
      g1.ksl[i] = maxd(0.4, 1 + spr * PROF[i] + wd * slW[i]);
      if (i < 3) {
        g2.ksl[i] = maxd(0.4, 1 + spr * PROF[i + 1] - wd * slW[i + 2]);
        ff.ksl[i] = maxd(0.4, 1 + 1.5 * spr * PROF[2 * i] + 2 * wd * slW[4 - i]);
      }
    }
    g1.kl = g2.kl = KLONG * (1.4 - fl) * (1 + 0.9 * fl);
    ff.kl = 0.5 * KLONG * (1.4 - fl);
    g1.nzk = g2.nzk = ff.nzk = (0.3 + 0.6 * fl) * (1 - 0.6 * fl);
    this.slS = 1 + 0.055 * fl;
  };

  // Per sample: blows the folds open in substeps and solves the airflow through them, with
  // mucus bubbles now and then. Leaves the sample's flow in U (a number returned from a call
  // that is not inlined would be boxed on the heap).
  Glottis.prototype.blow = function (lungs, pitch) {
    var random = this.random, g1 = this.g1, g2 = this.g2, ff = this.ff;
    var Pl = lungs.Pl, lf = pitch.lf, ts = this.ts, sr = this.sr;
    // The folds fade out with the breath: cutting the last trickle of air in one sample
    // would send a click up the throat.
    var ufT = Pl > 2e-5 ? 1 : Pl / 2e-5;
    this.uf += (ufT - this.uf) * (ufT > this.uf ? 0.05 : 0.002);

    var U;
    if (Pl > 0 || this.uf > 0.0001) {
      var S = Math.exp(lf) / FMODEL / this.qPow / this.slS;
      var second = this.v2 > 0.01;
      var mx = (second && this.r2 > 1) ? S * this.r2 : S;
      // The native integer conversion sends a NaN or an out-of-range count to the lowest.
      var c = Math.ceil(mx / 2.5);
      var ns = c >= 2 && c < 2147483648 ? (c > 32 ? 32 : c) : 2;
      var dt = 1000 / sr * S / ns;
      var dtF = 1000 / sr * this.Sf / ns;
      var growlOn = this.growlS > 0.02;

      // Throat feedback.
      var KZ = this.couple * PUNIT * 2;
      var Pb = this.couple * PUNIT * this.pbRaw;
      if (Pb > 0.8 * Pl) Pb = 0.8 * Pl;
      if (Pb < -0.8 * Pl) Pb = -0.8 * Pl;
      var Pup = this.PsE;
      var dP0 = Pup - Pb;

      this.a0s += (this.a0g - this.a0s) * 0.03;
      var a0 = this.a0s;
      var Lg = 0.0005 + 0.03 * this.snap;

      this.nzs += ((random() - 0.5) - this.nzs) * mind(1, 0.012 * S);
      var nz = this.chaosK * mind(2, Pl / 0.008) * this.nzs * 22;

      // Mucus bubbles briefly choke the airway; a new one acts from the next sample.
      var im = 0;
      if (this.bub > 0) {
        var sn = Math.sin(PI * (1 - this.bub / this.bubLen));
        im = sn * sn * this.bubK;
        this.bub -= 1;
      } else if (this.wetS > 0.01 && Pl > 0.003) {
        if (random() < this.wetS * (3 + 14 * Math.abs(this.un)) / sr) {
          this.bub = this.bubLen = Math.floor((0.005 + 0.022 * random()) * ts * sr + 0.5);
          this.bubK = 8 + 220 * random() * this.wetS;
        }
      }

      var Bq = Lg / dt + KZ;
      var v2 = this.v2, Q = this.Q;
      // The drive each fold set keeps through this sample's substeps.
      g1.a0 = a0; g1.dt = dt; g1.Q = Q; g1.Pup = Pup; g1.nz = nz;
      g2.a0 = a0; g2.dt = dt * this.r2; g2.Q = 0.94 * Q; g2.Pup = Pup; g2.nz = -nz;
      ff.a0 = this.a0f; ff.dt = dtF; ff.Q = 0.82; ff.nz = nz;
      var sum = 0, Up = this.Up, agS = this.agS;
      for (var s = 0; s < ns; s++) {
        g1.area();
        var ag = g1.amin;
        if (second) {
          g2.area();
          ag += v2 * g2.amin;
        }
        agS += (ag - agS) * 0.05;
        // Open false folds (an opening of 10) are a constant, small resistance.
        var af = 10;
        if (growlOn) {
          ff.area();
          af = ff.amin;
        }
        var iff = growlOn ? 1 / (af * af + 1e-7) : 1 / (10 * 10 + 1e-7);
        var ig = 1 / (ag * ag + 1e-7);
        var tot = ig + iff + im;

        // Air in the glottis has mass: A2 U|U| + Bq U = Cq.
        var A2 = 0.5 * RHO * tot;
        var Cq = dP0 + Lg * Up / dt;
        Up = 2 * Cq / (Bq + Math.sqrt(Bq * Bq + 4 * A2 * Math.abs(Cq)));
        sum += Up;
        var dPt = A2 * Up * Math.abs(Up);
        var dPg = dPt * ig / tot;

        g1.dP = g2.dP = dPg;
        g1.step();
        if (second)
          g2.step();
        if (growlOn) {
          ff.Pup = Pup - dPg;
          ff.dP = dPt * iff / tot;
          ff.step();
        }
      }
      this.Up = Up;
      this.agS = agS;
      U = sum / ns * this.uf;
    } else {
      g1.settle();
      g2.settle();
      ff.settle();
      this.Up = 0;
      U = 0;
    }
    this.U = U;
    this.un = 2 * U;
  };

  // The windpipe between the lungs and the folds.
  Glottis.prototype.feed = function (lungs) {
    this.PsE += ((lungs.Pl - RSUB * this.U) - this.PsE) * 0.5;
    if (this.PsE < 0) this.PsE = 0;
  };

  // The folds feel the throat's real pressure, without the edge boost given to the flow.
  Glottis.prototype.hear = function (throat) {
    var pr0 = throat.pr0;
    this.pbS += (pr0 - this.pbS) * this.cE;
    this.pbRaw = this.pbS + (pr0 - this.pbS) / this.edgeDiv;
  };

  Glottis.prototype.flush = function () {
    this.g1.flush();
    this.g2.flush();
    this.ff.flush();
    this.growlS = flush(this.growlS);
    this.uf = flush(this.uf);
    this.PsE = flush(this.PsE);
    this.pbS = flush(this.pbS);
    this.pbRaw = flush(this.pbRaw);
  };

  // Lifts the folds into motion at a key press instead of waiting for noise to find them.
  Glottis.prototype.shove = function () {
    this.g1.kick(0.03, -0.015);
    this.g2.kick(0.02, 0);
    this.ff.kick(0.02, 0);
  };

  // ---- Stroboscope: the recent motion of the main folds, for the screen ----------------------------
  function Stroboscope() {
    this.stB = new Float32Array(STROBE_FRAMES * STROBE_VALUES);
    this.stW = 0;
  }

  // Per sample: each slice's left and right displacement, then the rest gap.
  Stroboscope.prototype.record = function (glottis) {
    var x = glottis.g1.x, frame = this.stB, at = this.stW * STROBE_VALUES;
    for (var k = 0; k < NSL; k++) {
      frame[at + 2 * k] = (x[4 * k + 4] + x[4 * k + 5]) * 0.5;
      frame[at + 2 * k + 1] = (x[4 * k + 6] + x[4 * k + 7]) * 0.5;
    }
    frame[at + 10] = glottis.a0s;
    this.stW = (this.stW + 1) & (STROBE_FRAMES - 1);
  };

  // nf frames of 11 values spanning one cycle of the main folds at the log pitch lf.
  Stroboscope.prototype.frames = function (nf, out, lf, sr) {
    var f0 = maxd(20, Math.exp(lf));
    var per = clampd(Math.floor(sr / f0 + 0.5), 4, STROBE_FRAMES - 2);
    for (var f = 0; f < nf; f++) {
      var offset = Math.floor(f * per / nf + 0.5);
      var at = ((this.stW - per + offset) & (STROBE_FRAMES - 1)) * STROBE_VALUES;
      for (var k = 0; k < STROBE_VALUES; k++)
        out[f * STROBE_VALUES + k] = this.stB[at + k];
    }
    return out;
  };

  // ---- BreathNoise: the flow turned into the glottal source and the lip source -----------------------
  function BreathNoise(random) {
    this.random = random;
    this.nlp = 0; this.nlp2 = 0;   // breath noise, two-pole low-pass
    this.wn1 = 0; this.wn2 = 0;    // in-breath noise, darker
    this.frLo = 0; this.frBd = 0;  // teeth hiss, a state-variable band-pass
    this.inhA = 0;                 // in-breath loudness
    this.udc = 0;                  // the flow's slow part
    this.elp = 0;                  // edge emphasis
    this.cN = 0; this.cW = 0; this.frF = 0; this.cE = 0;
    this.cDC = 0;                  // follows at 0.3 times the fold pitch
    this.edge7 = 0; this.noise15 = 0;
    this.fricG = 0;                // teeth hiss gain, from the mouth's opening
    this.uin = 0;                  // glottal source of the last sample
    this.lipIn = 0;                // lip source of the last sample
  }

  BreathNoise.prototype.setParams = function (p, fs, sr) {
    this.cN = 1 - Math.exp(-2 * PI * clampd(3200 * fs, 300, 0.4 * sr) / sr);
    this.cW = 1 - Math.exp(-2 * PI * clampd(380 * fs, 60, 2000) / sr);
    this.frF = 2 * Math.sin(PI * clampd(4200 * fs, 800, 0.14 * sr) / sr);
    this.cE = 1 - Math.exp(-2 * PI * clampd(700 * fs, 80, 0.3 * sr) / sr);
    this.edge7 = 7 * p[P_edge];
    this.noise15 = 1.5 * p[P_noise];
  };

  BreathNoise.prototype.flush = function () {
    this.inhA = flush(this.inhA);
    this.udc = flush(this.udc);
    this.elp = flush(this.elp);
  };

  BreathNoise.prototype.follow = function (lf, sr) {
    this.cDC = 1 - Math.exp(-2 * PI * 0.3 * Math.exp(lf) / sr);
  };

  // Per sample, from the glottis' flow and the lungs' in-breath. One draw.
  BreathNoise.prototype.shape = function (glottis, lungs) {
    var un = glottis.un, inhAT = lungs.inhAT;
    var w = 2 * this.random() - 1;
    this.nlp += (w - this.nlp) * this.cN;
    this.nlp2 += (this.nlp - this.nlp2) * this.cN;
    this.wn1 += (w - this.wn1) * this.cW;
    this.wn2 += (this.wn1 - this.wn2) * this.cW;
    this.frLo += this.frF * this.frBd;
    this.frBd += this.frF * (w - this.frLo - 1.2 * this.frBd);
    this.inhA += (inhAT - this.inhA) * 0.002;
    var au = Math.abs(un);
    this.udc += (un - this.udc) * this.cDC;
    var ua = un - this.udc;
    this.elp += (ua - this.elp) * this.cE;
    // The breath noise rides on the flow and saturates with it.
    this.uin = ua + this.edge7 * (ua - this.elp) + this.noise15 * this.nlp2 * un * au / (1 + au)
      + 9 * this.wn2 * this.inhA;
    this.lipIn = 0.4 * this.frBd * this.fricG * au;
  };

  // ---- Throat: jaw, lips and the eight-section waveguide -------------------------------------------------
  function Throat(random) {
    this.random = random;
    this.sh = new Float64Array(NSEG);      // relative areas of the shape in force
    this.jawS = 0.3;
    this.trillS = 0;
    this.trillPh = 0;
    this.A = new Float32Array(NSEG);       // section areas
    this.refl = new Float32Array(NSEG - 1); // reflection targets
    this.lipC = 0;
    this.open = 1;                         // the mouth's opening, relative to the shape's
    this.segDT = 0;                        // target section delay, samples
    this.segD = 0;                         // section delay in force
    this.segDSet = false;
    this.wob = new Float64Array(NSEG);
    this.wobT = new Float64Array(NSEG);
    this.wobClk = new Float64Array(NSEG);
    this.loss = 0; this.cWall = 0; this.hfC = 0; this.hfM = 0;
    this.gL = new Float64Array(NSEG);      // wall losses at the low end
    this.gH = new Float64Array(NSEG);      // and at the high end
    this.tf = new Float32Array(NSEG * LINE_LEN);   // towards the lips
    this.tb = new Float32Array(NSEG * LINE_LEN);   // towards the folds
    this.tw = 0;
    this.apF = new Float64Array(NSEG); this.apB = new Float64Array(NSEG);
    this.hF = new Float64Array(NSEG); this.hB = new Float64Array(NSEG);
    this.wF = new Float64Array(NSEG); this.wB = new Float64Array(NSEG);
    this.oF = new Float32Array(NSEG); this.oB = new Float32Array(NSEG);
    this.reflS = new Float32Array(NSEG - 1);
    this.lipCS = 0.5;
    this.lipLP = 0;
    this.secDi = new Int32Array(NSEG);     // the section reads for the delay in force
    this.secAc = new Float64Array(NSEG);
    this.pr0 = 0;                          // pressure at the folds, last sample
    this.mouth = 0;                        // the mouth's output, last sample
  }

  Throat.prototype.setParams = function (p, s, fs, sr) {
    this.segDT = clampd(p[P_tract] * s / 34300 * sr / 8, 1.5, (LINE_LEN - 8) / 1.3);
    if (!this.segDSet) {
      this.segD = this.segDT;
      this.segDSet = true;
      this.updateSectionReads();
    }
    // Soft tissue is a share (0..1): outside it the walls would add energy instead of soaking it up.
    var flesh = clampd(p[P_flesh], 0, 1);
    this.loss = 1 - (0.004 + 0.02 * flesh);
    this.cWall = 1 - Math.exp(-2 * PI * clampd(380 * fs, 60, 2000) / sr);
    this.hfC = 1 - Math.exp(-2 * PI * 2800 / sr);
    this.hfM = 0.03 + 0.12 * flesh;
  };

  Throat.prototype.updateSectionReads = function () {
    for (var k = 0; k < NSEG; k++) {
      var dk = maxd(1.4, this.segD * SEGW[k]);
      var di = Math.floor(dk - 0.4 + 1e-6);
      if (di < 1) di = 1;
      var fr = dk - di;
      this.secDi[k] = di;
      this.secAc[k] = (1 - fr) / (1 + fr);
    }
  };

  // The jaw's target from the call, the parameters, the modifiers and the breath.
  Throat.prototype.moveJaw = function (G, ms, p, active, effort, shake, inh, Pl, dt, ts) {
    var jt = G.jaw >= 0 ? G.jaw : clampd(p[P_jaw] + mind(1.2, effort) * p[P_jawFollow], 0, 1);
    jt += (1 - jt) * ms[M_jawWide];
    jt += (0.02 - jt) * ms[M_mouthShut];
    jt = clampd(jt + 0.25 * shake, 0, 1);
    if (inh > 0.02)
      jt = maxd(jt, 0.35);
    else if (!active)
      jt = Pl > 0.0006 ? this.jawS : mind(jt, p[P_jaw]);
    // A jaw setting below 0 must not shut the mouth past closed (a negative mouth area).
    jt = clampd(jt, 0, 1);
    this.jawS += (jt - this.jawS) * (1 - Math.exp(-dt / (0.03 * ts)));
  };

  // Section areas from the shape, the jaw, the lips' flutter and the walls' wobble; soft
  // tissue never holds a perfect shape.
  Throat.prototype.shapeSections = function (trill, trillRate, fl, effort, size, k15, dt, ts, sr) {
    this.trillS += (trill - this.trillS) * k15;
    this.trillPh += dt * trillRate / ts;
    var flapBase = 0.5 + 0.5 * Math.sin(2 * PI * this.trillPh);
    var lipMul = 1 - 0.93 * this.trillS * flapBase * flapBase;

    var jaws = this.jawS, A = this.A, sh = this.sh, wob = this.wob, i;
    var effWob = 0.5 + 0.5 * mind(1, effort);
    var kWob = 1 - Math.exp(-dt / (0.09 * ts));
    for (i = 0; i < NSEG; i++) {
      var m = i < 4 ? 1 : i === 4 ? 0.6 + 0.6 * jaws : i === 5 ? 0.08 + 1.6 * jaws
        : i === 6 ? 0.05 + 1.9 * jaws : (0.03 + 2.2 * jaws) * lipMul;
      this.wobClk[i] -= dt;
      if (this.wobClk[i] <= 0) {
        this.wobT[i] = 2 * this.random() - 1;
        this.wobClk[i] = (0.08 + 0.25 * this.random()) * ts;
      }
      wob[i] += (this.wobT[i] - wob[i]) * kWob;
      A[i] = sh[i] * m * (1 + 0.16 * fl * wob[i] * effWob);
    }
    for (i = 0; i < NSEG - 1; i++)
      this.refl[i] = (A[i] - A[i + 1]) / (A[i] + A[i + 1]);

    var rad = Math.sqrt(A[7] * size * size / PI);
    this.lipC = 1 - Math.exp(-2 * PI * clampd(5460 / rad, 60, 0.45 * sr) / sr);
    this.open = A[7] / sh[7];
  };

  Throat.prototype.flush = function () {
    flushArray(this.apF); flushArray(this.apB);
    flushArray(this.hF); flushArray(this.hB);
    flushArray(this.wF); flushArray(this.wB);
    this.lipLP = flush(this.lipLP);
    this.jawS = flush(this.jawS);
    this.trillS = flush(this.trillS);
  };

  // A change of size or throat length glides.
  Throat.prototype.glideLength = function (k40) {
    this.segD += (this.segDT - this.segD) * k40;
    this.updateSectionReads();
  };

  // Losses follow the time sound spends in a section, so a huge throat is as damped as flesh
  // should be rather than ringing like a pipe.
  Throat.prototype.soften = function (flesh, sr) {
    flesh = clampd(flesh, 0, 1);
    var BL = 6 + 36 * flesh;
    var BH = 6 + 24 * flesh;
    for (var i = 0; i < NSEG; i++) {
      var tsec = maxd(1.4, this.segD * SEGW[i]) / sr;
      this.gL[i] = mind(this.loss, Math.exp(-PI * BL * tsec));
      this.gH[i] = mind(this.loss, Math.exp(-PI * BH * tsec));
    }
  };

  // Per sample: the breath's glottal source into the folds' end, its lip source at the last
  // junction, through a glottis as open as it is. Leaves the mouth's output in mouth and the
  // pressure at the folds in pr0.
  Throat.prototype.carry = function (breath, glottis) {
    var uin = breath.uin, lipIn = breath.lipIn, agS = glottis.agS;
    var tf = this.tf, tb = this.tb, tw = this.tw;
    var secDi = this.secDi, secAc = this.secAc, apF = this.apF, apB = this.apB;
    var hF = this.hF, hB = this.hB, wF = this.wF, wB = this.wB, oF = this.oF, oB = this.oB;
    var gL = this.gL, gH = this.gH, hfC = this.hfC, hfM = this.hfM, cWall = this.cWall;
    var sections = NSEG, length = LINE_LEN, mask = LINE_MASK;
    var k;
    // Eight fractional-delay sections with soft, lossy walls.
    for (k = 0; k < sections; k++) {
      var di = secDi[k], ac = secAc[k], base = k * length;
      var i0 = base + ((tw - di) & mask);
      var i1 = base + ((tw - di - 1) & mask);
      var yf = ac * (tf[i0] - apF[k]) + tf[i1];
      var yb = ac * (tb[i0] - apB[k]) + tb[i1];
      apF[k] = yf;
      apB[k] = yb;
      var hf = hF[k], hb = hB[k];
      hf += (yf - hf) * hfC;
      hb += (yb - hb) * hfC;
      hF[k] = hf;
      hB[k] = hb;
      yf -= hfM * (yf - hf);
      yb -= hfM * (yb - hb);
      var wf = wF[k], wb = wB[k];
      wf += (yf - wf) * cWall;
      wb += (yb - wb) * cWall;
      wF[k] = wf;
      wB[k] = wb;
      var gl = gL[k], gh = gH[k];
      oF[k] = gh * yf + (gl - gh) * wf;
      oB[k] = gh * yb + (gl - gh) * wb;
    }

    // An open glottis soaks up sound, a closed one reflects it.
    var RG = 0.7 - 0.45 * mind(1, agS / 0.25);
    tf[tw] = uin + RG * oB[0];
    this.pr0 = (1 + RG) * oB[0];

    var reflS = this.reflS, refl = this.refl;
    for (k = 0; k < NSEG - 1; k++) {
      reflS[k] = reflS[k] + (refl[k] - reflS[k]) * 0.03;
      var wv = reflS[k] * (oF[k] - oB[k + 1]);
      var toLips = oF[k] + wv;
      if (k === NSEG - 2)
        toLips += lipIn;
      tf[(k + 1) * LINE_LEN + tw] = toLips;
      tb[k * LINE_LEN + tw] = oB[k + 1] + wv;
    }

    var lipOut = oF[NSEG - 1];
    this.lipCS += (this.lipC - this.lipCS) * 0.03;
    this.lipLP += (lipOut - this.lipLP) * this.lipCS;
    var rf = -0.9 * this.lipLP;
    tb[(NSEG - 1) * LINE_LEN + tw] = rf;
    this.tw = (tw + 1) & LINE_MASK;
    this.mouth = lipOut + rf;
  };

  // ---- Chest: the chest wall's two resonators ---------------------------------------------------------
  function Chest() {
    this.chF1 = 0; this.chF2 = 0;
    this.ch1a = 0; this.ch1b = 0;
    this.ch2a = 0; this.ch2b = 0;
    this.chG = 1;        // a shut mouth sends the sound out through the body instead
    this.level = 0;
    this.out = 0;
  }

  Chest.prototype.setParams = function (p, fs, sr) {
    this.chF1 = 2 * Math.sin(PI * clampd(p[P_chestHz] * fs, 15, 2000) / sr);
    this.chF2 = 2 * Math.sin(PI * clampd(2.3 * p[P_chestHz] * fs, 30, 4000) / sr);
    this.level = p[P_chest];
  };

  Chest.prototype.flush = function () {
    this.ch1a = flush(this.ch1a); this.ch1b = flush(this.ch1b);
    this.ch2a = flush(this.ch2a); this.ch2b = flush(this.ch2b);
  };

  Chest.prototype.follow = function (open, k40) {
    this.chG += ((0.6 + 0.8 * clampd(1 - open, 0, 1)) - this.chG) * k40;
  };

  // Per sample, driven by the pressure at the folds; leaves the chest's sound in out.
  Chest.prototype.radiate = function (throat) {
    var cin = CHK * throat.pr0;
    this.ch1a += this.chF1 * this.ch1b;
    this.ch1b += this.chF1 * (cin - this.ch1a - 0.8 * this.ch1b);
    this.ch2a += this.chF2 * this.ch2b;
    this.ch2b += this.chF2 * (cin - this.ch2a - 0.9 * this.ch2b);
    this.out = (this.ch1b + 0.5 * this.ch2b) * this.level * this.chG;
  };

  // ---- Output: the dry voice, DC blocker, distance and saturation ---------------------------------------------
  function Output() {
    this.dc1 = 0; this.dc2 = 0;
    this.dl1 = 0; this.dl2 = 0;
    this.cDist = 0; this.gDist = 1;
    this.gain = 0;
    this.trim = 1;
    this.y = 0;          // the sample
  }

  Output.prototype.setParams = function (p, sr) {
    var d = clampd(p[P_distance], 0, 1);
    this.cDist = mind(1, 1 - Math.exp(-2 * PI * 17000 * Math.exp(-2.2 * d) / sr));
    this.gDist = 1 / (1 + 2.5 * d);
    this.gain = p[P_gain];
    this.trim = p[P_trim];
  };

  Output.prototype.flush = function () {
    this.dc1 = flush(this.dc1); this.dc2 = flush(this.dc2);
    this.dl1 = flush(this.dl1); this.dl2 = flush(this.dl2);
  };

  // Per sample: the mouth and the chest mixed, at the beast's loudness trim; leaves y.
  Output.prototype.finish = function (throat, chest) {
    var x = (0.5 * throat.mouth + chest.out) * this.trim;
    var y = x - this.dc1 + 0.9985 * this.dc2;
    this.dc1 = x;
    this.dc2 = y;
    this.dl1 += (y - this.dl1) * this.cDist;
    this.dl2 += (this.dl1 - this.dl2) * this.cDist;
    y = this.dl2 * this.gDist;
    this.y = Math.tanh(y * 2 * this.gain);
  };

  // ---- Engine: one beast's voice, the parts in signal order ---------------------------------------------
  // random gives every draw of the voice (Math.random unless a test injects a sequence).
  function Engine(sampleRate, random) {
    this.sr = sampleRate;
    this.random = random || Math.random;
    // The parameter block in PNAMES order, and the shape held apart.
    this.p = new Float64Array(PNAMES.length);
    this.lastFinite = new Float64Array(PNAMES.length);
    for (var i = 0; i < PNAMES.length; i++)
      this.p[i] = this.lastFinite[i] = DEF[PNAMES[i]];
    this.shapeName = "cat";
    this.drawn = false;
    this.drawnAreas = new Float64Array(NSEG).fill(1);
    // Derived by apply().
    this.ts = 1; this.fs = 1; this.pf = 1;

    this.performance = new Performance(this.random);
    this.lungs = new Lungs();
    this.pitch = new Pitch(this.random);
    this.glottis = new Glottis(this.random, sampleRate);
    this.stroboscope = new Stroboscope();
    this.breath = new BreathNoise(this.random);
    this.throat = new Throat(this.random);
    this.chest = new Chest();
    this.output = new Output();
    this.cc = 0;         // samples to the next control tick
    // What the screen shows, refreshed at every control tick.
    this.tele = { area: new Float32Array(NSEG), jaw: 0, lung: 1, ps: 0, f0: 0, amin: 0, eff: 0, growl: 0, inh: 0 };
    this.apply();
  }

  // ---- performance (note numbers and velocities read as the plug-in reads a page message) ----
  Engine.prototype.noteOn = function (note, velocity) {
    if (this.performance.noteOn(wholeNumber(num(note, 60), 60), num(velocity, 100)))
      this.onset();
  };

  Engine.prototype.noteOff = function (note) {
    this.performance.noteOff(wholeNumber(num(note, 60), 60));
  };

  Engine.prototype.allOff = function () {
    this.performance.allOff();
  };

  Engine.prototype.setCtl = function (name, value) {
    this.performance.setCtl(name, num(value, 0));
  };

  // A shove so the folds start at once, unless air already moves them.
  Engine.prototype.onset = function () {
    if (this.lungs.Pl < 0.001)
      this.glottis.shove();
  };

  // ---- parameters ------------------------------------------------------------------------------
  // Takes any subset of the parameter set: a number for a numeric key (a string that reads as
  // one counts; anything else is ignored), a shape name, or 8 drawn areas. Anything but a
  // plain object changes nothing.
  Engine.prototype.update = function (values) {
    if (values === null || typeof values !== "object" || Array.isArray(values))
      return;
    var name = null, areas = null;
    var keys = Object.keys(values);
    for (var i = 0; i < keys.length; i++) {
      var key = keys[i], value = values[key];
      if (key === "shape") {
        if (typeof value === "string") {
          name = value;
        } else if (Array.isArray(value) && value.length === NSEG) {
          // As the plug-in reads them: an unreadable or infinite area counts as 1.
          areas = [];
          for (var k = 0; k < NSEG; k++) {
            var a = num(value[k], 1);
            areas.push(isFinite(a) ? a : 1);
          }
        } else {
          name = "cat";
        }
        continue;
      }
      var slot = SLOT[key];
      var x = slot === undefined ? null : paramValue(value);
      if (x !== null)
        this.p[slot] = x;
    }
    if (name !== null) {
      this.shapeName = name;
      this.drawn = false;
    } else if (areas !== null) {
      this.drawnAreas.set(areas);
      this.drawn = true;
    }
    this.apply();
  };

  // Recomputes the shape in force and every part's coefficients from the parameter block. A
  // slot holding a non-finite value goes back to its last finite value; finite values are held
  // within a million either way.
  Engine.prototype.apply = function () {
    var p = this.p, sr = this.sr, i;
    for (i = 0; i < p.length; i++) {
      if (isFinite(p[i])) this.lastFinite[i] = p[i] = clampd(p[i], -MAX_PARAM, MAX_PARAM);
      else p[i] = this.lastFinite[i];
    }

    var sh = this.throat.sh;
    if (this.drawn) {
      // As the page draws them: an empty area counts as 1, and every area stays within
      // 0.05..20 so the throat's arithmetic stays finite.
      for (i = 0; i < NSEG; i++) {
        var a = this.drawnAreas[i];
        sh[i] = (a === 0 || a !== a) ? 1 : clampd(a, 0.05, 20);
      }
    } else {
      if (typeof this.shapeName !== "string" || !Object.prototype.hasOwnProperty.call(SHAPES, this.shapeName))
        this.shapeName = "cat";
      sh.set(SHAPES[this.shapeName]);
    }

    var s = clampd(p[P_size], 0.1, 8);
    this.ts = Math.sqrt(s);
    this.fs = 1 / Math.sqrt(s);
    this.pf = Math.pow(s, -0.8);

    this.throat.setParams(p, s, this.fs, sr);
    this.breath.setParams(p, this.fs, sr);
    this.glottis.setParams(p, this.ts, this.breath.cE);
    this.chest.setParams(p, this.fs, sr);
    this.output.setParams(p, sr);
  };

  // The shape in force (8 relative areas).
  Engine.prototype.shape = function () {
    return this.throat.sh;
  };

  // ---- the control tick: everything that moves at the speed of a gesture, every 32 samples ----
  Engine.prototype.tick = function () {
    var sr = this.sr, p = this.p, ts = this.ts;
    var perf = this.performance, lungs = this.lungs, pitch = this.pitch, glottis = this.glottis;
    var throat = this.throat, breath = this.breath;
    var G = perf.G, ms = perf.ms;
    var dt = CT / sr;
    var k40 = 1 - Math.exp(-dt / (0.04 * ts));
    var k15 = 1 - Math.exp(-dt / 0.015);

    perf.smoothModifiers(k40);
    perf.runCalls(dt, ts, pitch.drift, lungs.Pl);
    perf.readKeys();
    pitch.strayToKeys(perf.vk, dt, k40, ts);

    var active = perf.vk.length > 0 || G.active;
    var effort = mind(1.6, perf.effK + G.P + perf.extraEffort + (active ? 0.6 * perf.wheel : 0));
    lungs.gate(active, k40);
    var abdT = clampd(p[P_press] + G.abd + 0.6 * ms[M_breathy] - 0.06 * effort, 0, 1.2);
    var inh = lungs.breathe(active, effort, abdT, G.inh, p[P_lungs], p[P_inhale], dt, ts);

    pitch.wobble(dt, ts, p[P_vibRate], ms[M_shake]);
    lungs.aim(active, G.active, effort, pitch.shake, pitch.driftP, perf.lastVel, p, ts, sr);
    perf.scoop *= Math.exp(-dt / (0.08 * ts));
    pitch.aim(perf, active, effort, lungs.gateS, p, this.pf, ts, sr);
    breath.follow(pitch.lf, sr);

    var fl = 1 - clampd(p[P_stiffness], 0, 1);
    glottis.tune(perf, abdT, fl, pitch.lf, p, this.pf, k40, dt, ts);

    throat.moveJaw(G, ms, p, active, effort, pitch.shake, inh, lungs.Pl, dt, ts);
    throat.shapeSections(clampd(ms[M_trill] + G.trill, 0, 1), p[P_trillRate], fl, effort, p[P_size], k15, dt, ts, sr);
    this.chest.follow(throat.open, k40);
    breath.fricG = p[P_hiss] * (0.03 + 2 * G.fric + 1.2 * ms[M_breathy]) * mind(1.5, 0.5 / (throat.open + 0.15));
    throat.glideLength(k40);

    glottis.tension(fl, dt, ts);
    throat.soften(p[P_flesh], sr);

    var tele = this.tele;
    tele.area.set(throat.A);
    tele.jaw = throat.jawS;
    tele.lung = lungs.vol;
    tele.ps = lungs.Pl;
    tele.f0 = Math.exp(pitch.lf);
    tele.amin = glottis.g1.amin;
    tele.eff = effort;
    tele.growl = glottis.growlS;
    tele.inh = inh;

    // Numbers below the smallest normal one go to 0 (see flush).
    perf.flush();
    lungs.flush();
    pitch.flush();
    glottis.flush();
    breath.flush();
    throat.flush();
    this.chest.flush();
    this.output.flush();
  };

  // ---- the render ----------------------------------------------------------------------------------
  // n samples of the dry voice into L and R (identical channels). Each stage reads the parts
  // it listens to and leaves its result in its own members: a number passed to or returned
  // from a call the compiler does not inline is boxed on the heap, and this runs 48000 times
  // a second.
  Engine.prototype.render = function (L, R, n) {
    var lungs = this.lungs, pitch = this.pitch, glottis = this.glottis, breath = this.breath;
    var throat = this.throat, chest = this.chest, output = this.output, stroboscope = this.stroboscope;
    for (var i = 0; i < n; i++) {
      if (--this.cc <= 0) {
        this.cc = CT;
        this.tick();
      }
      lungs.press();
      pitch.glide();
      glottis.blow(lungs, pitch);
      stroboscope.record(glottis);
      glottis.feed(lungs);
      breath.shape(glottis, lungs);
      throat.carry(breath, glottis);
      glottis.hear(throat);
      chest.radiate(throat);
      output.finish(throat, chest);
      L[i] = R[i] = output.y;
    }
  };

  // nf frames of 11 values spanning one cycle of the main folds (into out, if given).
  Engine.prototype.strobe = function (nf, out) {
    out = out || new Float32Array(nf * STROBE_VALUES);
    return this.stroboscope.frames(nf, out, this.pitch.lf, this.sr);
  };

  // A new engine at the same rate with this one's parameters and shape: the worklet's safety
  // net builds it when the voice blows up.
  Engine.prototype.fresh = function () {
    var e = new Engine(this.sr, this.random);
    e.p.set(this.p);
    e.shapeName = this.shapeName;
    e.drawn = this.drawn;
    e.drawnAreas.set(this.drawnAreas);
    e.apply();
    return e;
  };

  // ---- the browser's audio worklet -------------------------------------------------------------------
  // The processor, run inside the worklet with this factory passed in. One engine at the
  // context's rate answers the page's engine messages; processorOptions.seed, when a number,
  // makes its voice reproducible (a Mulberry32 sequence instead of Math.random).
  function vorrelWorklet(factory) {
    var dsp = factory();
    var TELE_EVERY = 1536;     // samples between telemetry records
    var STROBE_STEPS = 24;

    class VorrelProcessor extends AudioWorkletProcessor {
      constructor(options) {
        super();
        var o = (options && options.processorOptions) || {};
        this.random = typeof o.seed === "number" ? dsp.mulberry32(o.seed) : Math.random;
        this.engine = new dsp.Engine(sampleRate, this.random);
        this.scratch = new Float32Array(128);
        this.strobe = new Float32Array(STROBE_STEPS * 11);
        this.recording = false;
        this.sinceTele = 0;
        this.port.onmessage = (e) => this.receive(e.data);
      }

      receive(m) {
        if (!m || typeof m !== "object") return;
        var e = this.engine;
        if (m.t === "on") e.noteOn(m.n, m.v);
        else if (m.t === "off") e.noteOff(m.n);
        else if (m.t === "p") e.update(m.p);
        else if (m.t === "ctl") e.setCtl(m.k, m.v);
        else if (m.t === "panic") e.allOff();
        else if (m.t === "rec") this.recording = !!m.on;
      }

      process(inputs, outputs) {
        var out = outputs[0];
        if (!out || !out[0]) return true;
        var L = out[0], n = L.length;
        if (this.scratch.length < n) this.scratch = new Float32Array(n);
        var R = out[1] || this.scratch.subarray(0, n);
        this.engine.render(L, R, n);

        // Safety net: from the first sample outside -1..1 or not a number (NaN fails both
        // tests) the block is silenced and a fresh voice with the same parameters takes over.
        for (var i = 0; i < n; i++) {
          var l = L[i], r = R[i];
          if (l >= -1 && l <= 1 && r >= -1 && r <= 1) continue;
          L.fill(0, i);
          R.fill(0, i);
          this.engine = this.engine.fresh();
          break;
        }

        if (this.recording) {
          var lc = L.slice(), rc = R.slice();
          this.port.postMessage({ t: "rec", l: lc, r: rc }, [lc.buffer, rc.buffer]);
        }
        this.sinceTele += n;
        if (this.sinceTele >= TELE_EVERY) {
          this.sinceTele = 0;
          this.port.postMessage(this.telemetry());
        }
        return true;
      }

      telemetry() {
        var t = this.engine.tele;
        return {
          t: "tele", area: Array.from(t.area), jaw: t.jaw, lung: t.lung, ps: t.ps, f0: t.f0,
          amin: t.amin, eff: t.eff, growl: t.growl, inh: t.inh,
          st: Array.from(this.engine.strobe(STROBE_STEPS, this.strobe))
        };
      }
    }

    registerProcessor("vorrel", VorrelProcessor);
  }

  // The text of the worklet module: this factory's own source and the processor's, so the
  // page needs no file of its own for it and also works opened from a local file.
  function workletSource() {
    return "\"use strict\";\n" + VorrelDSP.toString() + "\n(" + vorrelWorklet.toString() + ")(VorrelDSP);\n";
  }

  return {
    DEF: DEF, PNAMES: PNAMES, SHAPES: SHAPES, SEGW: SEGW,
    NSL: NSL, NSL2: NSL2, NSEG: NSEG, CT: CT, LG: LG,
    ZONES: ZONES, MODS: MODS, GESTURES: GESTURES, GEST: GEST, envAt: envAt,
    Engine: Engine, mulberry32: mulberry32, workletSource: workletSource
  };
}

// Node.js (the script tests) reads the same factory through require.
if (typeof module === "object" && module && module.exports)
  module.exports = VorrelDSP;
