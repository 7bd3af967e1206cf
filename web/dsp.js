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
  // The same, leaving a zero of either sign as it is.
  function flushKeepingZero(x) { return x !== 0 && x > -MIN_NORMAL && x < MIN_NORMAL ? 0 : x; }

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

  // The factor of a one-pole approach x += (target - x) k stepping dt toward its target with
  // the time constant tau; the same for a step of one sample; a one-pole low-pass at hz; the
  // frequency coefficient of a resonator at hz. (The native engine's own formulas, operation
  // for operation.)
  function smoothing(dt, tau) { return 1 - Math.exp(-dt / tau); }
  function smoothingPerSample(tau, sr) { return 1 - Math.exp(-1 / (tau * sr)); }
  function lowPass(hz, sr) { return 1 - Math.exp(-2 * PI * hz / sr); }
  function resonatorCoef(hz, sr) { return 2 * Math.sin(PI * hz / sr); }

  // The voice parameter set as the engine keeps it: 38 numbers in PNAMES order and the shape.
  function VoiceParams() {
    this.p = new Float64Array(PNAMES.length);
    for (var i = 0; i < PNAMES.length; i++)
      this.p[i] = DEF[PNAMES[i]];
    this.shapeName = "cat";                           // a row of SHAPES
    this.drawn = false;                               // the shape in force is drawnAreas
    this.drawnAreas = new Float64Array(NSEG).fill(1);
  }

  // How the beast's size scales its times (ts), body resonances (fs) and pitch (pf).
  function bodyScale(size) {
    var s = clampd(size, 0.1, 8);
    return { ts: Math.sqrt(s), fs: 1 / Math.sqrt(s), pf: Math.pow(s, -0.8) };
  }

  // The relative areas in force. Drawn areas as the page draws them: an empty one counts as 1,
  // and each stays within 0.05..20 so the throat's arithmetic stays finite. A name outside the
  // table becomes "cat".
  function shapeInForce(v) {
    var out = new Float64Array(NSEG);
    if (v.drawn) {
      for (var k = 0; k < NSEG; k++) {
        var a = v.drawnAreas[k];
        out[k] = (a === 0 || a !== a) ? 1 : clampd(a, 0.05, 20);
      }
      return out;
    }
    if (typeof v.shapeName !== "string" || !Object.prototype.hasOwnProperty.call(SHAPES, v.shapeName))
      v.shapeName = "cat";
    out.set(SHAPES[v.shapeName]);
    return out;
  }

  function zoneOf(note) {
    if (note >= ZONES.callLo && note <= ZONES.callHi) return "call";
    if (note >= ZONES.modLo && note <= ZONES.modHi) return "modifier";
    return "voice";
  }

  // ---- Folds: one pair of vocal folds as a row of two-mass slices ------------------------
  // Units: cm, g, ms. Each slice has four masses: lower left (LL), upper left (UL), lower
  // right (LR) and upper right (UR). A slice is a small object of its own and the row a chain
  // of them: the compiler checks a typed array again at every turn of a loop (its kind, its
  // length, where its numbers live), while a field of an object it knows is one load. The
  // hot loops also copy the model constants into locals: a name from the enclosing scope is
  // read from memory at every use, a local stays in a register.
  function Slice() {
    this.xLL = 0; this.xUL = 0; this.xLR = 0; this.xUR = 0;   // displacements, cm
    this.vLL = 0; this.vUL = 0; this.vLR = 0; this.vUR = 0;   // velocities
    this.a1 = 0; this.a2 = 0; this.am = 0;   // lower, upper and effective opening (cm2)
    this.ksl = 1;        // its share of the fold's tension
    this.nzl = 0;        // its own eddies
    this.next = null;    // the next slice along the row; past the last, the cartilage
  }

  function Folds(n, random) {
    this.n = n;
    this.random = random;
    // The cartilage the end slices are tied to: a slice that stays at rest. The first slice's
    // other neighbour is the same cartilage, read as zeros where the step begins.
    this.cartilage = new Slice();
    this.slices = [];
    for (var i = 0; i < n; i++)
      this.slices.push(new Slice());
    for (i = 0; i < n; i++)
      this.slices[i].next = i + 1 < n ? this.slices[i + 1] : this.cartilage;
    this.first = this.slices[0];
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
    var a0 = this.a0, lg = LG, end = this.cartilage;
    var sum = 0;
    for (var s = this.first; s !== end; s = s.next) {
      var a1 = a0 + lg * (s.xLL + s.xLR);
      var a2 = a0 + lg * (s.xUL + s.xUR);
      var am = a1 < a2 ? a1 : a2;
      if (am < 0) am = 0;
      s.a1 = a1;
      s.a2 = a2;
      s.am = am;
      sum += am;
    }
    this.amin = sum / this.n;
  };

  // Advances every slice by dt with the openings of the last area(): velocities first, all
  // from the positions as they stand, then the positions. Draws n values, one per slice.
  // The neighbours' old positions travel along the row in locals, so each slice moves as soon
  // as its velocities are known: nothing reads its stored position again in this step.
  Folds.prototype.step = function () {
    var random = this.random;
    var dt = this.dt, Q = this.Q, Pup = this.Pup, dP = this.dP, nz = this.nz;
    var kl = this.kl, kl4 = 0.4 * kl, nzg = this.nzg;
    var nzShared = nz * (1 - this.nzk), nzOwn = nz * this.nzk;
    var rr = RR, m1 = M1, m2 = M2, k1s = K1, k2s = K2, kcs = KC;
    var lgD1 = LG * D1, shut1 = 3 * K1, shut2 = 3 * K2, lg2 = 2 * LG;
    var f2 = LG * D2 * (Pup - dP);
    var tied = this.n > 1, end = this.cartilage;
    // Displacements of the slice before (b), this one (p) and the next (nx), carried along.
    var s = this.first;
    var bLL = 0, bUL = 0, bLR = 0, bUR = 0;
    var pLL = s.xLL, pUL = s.xUL, pLR = s.xLR, pUR = s.xUR;
    for (; s !== end; s = s.next) {
      var a1 = s.a1, a2 = s.a2, am = s.am;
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

      var nx = s.next;
      var nxLL = nx.xLL, nxUL = nx.xUL, nxLR = nx.xLR, nxUR = nx.xUR;
      var dl = pLL - pUL, dr = pLR - pUR;
      var ks = s.ksl, k1 = k1s * ks, k2 = k2s * ks, kc = kcs * ks;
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
      var own = s.nzl + ((u - 0.5) - s.nzl) * 0.2;
      s.nzl = own;
      var nzi = nzShared + nzOwn * own * nzg;

      var w = s.vLL;
      var vLL = w + dt * ((f1 - rr * w - k1 * pLL - c1 - kc * dl + kl * tLL) / m1 + nzi);
      w = s.vUL;
      var vUL = w + dt * ((f2 - rr * w - k2 * pUL - c2 + kc * dl + kl4 * tUL) / m2);
      w = s.vLR;
      var vLR = w + dt * ((f1 - rr * w - Q * (k1 * pLR + c1 + kc * dr - kl * tLR)) * Q / m1 - nzi);
      w = s.vUR;
      var vUR = w + dt * ((f2 - rr * w - Q * (k2 * pUR + c2 - kc * dr - kl4 * tUR)) * Q / m2);
      // Each mass moves at its new velocity, held inside -1..2 with its velocity stopped there.
      var at = pLL + dt * vLL;
      if (at > 2) { at = 2; vLL = 0; } else if (at < -1) { at = -1; vLL = 0; }
      s.xLL = at; s.vLL = vLL;
      at = pUL + dt * vUL;
      if (at > 2) { at = 2; vUL = 0; } else if (at < -1) { at = -1; vUL = 0; }
      s.xUL = at; s.vUL = vUL;
      at = pLR + dt * vLR;
      if (at > 2) { at = 2; vLR = 0; } else if (at < -1) { at = -1; vLR = 0; }
      s.xLR = at; s.vLR = vLR;
      at = pUR + dt * vUR;
      if (at > 2) { at = 2; vUR = 0; } else if (at < -1) { at = -1; vUR = 0; }
      s.xUR = at; s.vUR = vUR;

      bLL = pLL; bUL = pUL; bLR = pLR; bUR = pUR;
      pLL = nxLL; pUL = nxUL; pLR = nxLR; pUR = nxUR;
    }
  };

  // Lets unblown folds die away.
  Folds.prototype.settle = function () {
    for (var s = this.first; s !== this.cartilage; s = s.next) {
      s.xLL *= 0.995; s.xUL *= 0.995; s.xLR *= 0.995; s.xUR *= 0.995;
      s.vLL *= 0.99; s.vUL *= 0.99; s.vLR *= 0.99; s.vUR *= 0.99;
    }
  };

  Folds.prototype.flush = function () {
    for (var s = this.first; s !== this.cartilage; s = s.next) {
      s.xLL = flushKeepingZero(s.xLL); s.xUL = flushKeepingZero(s.xUL);
      s.xLR = flushKeepingZero(s.xLR); s.xUR = flushKeepingZero(s.xUR);
      s.vLL = flushKeepingZero(s.vLL); s.vUL = flushKeepingZero(s.vUL);
      s.vLR = flushKeepingZero(s.vLR); s.vUR = flushKeepingZero(s.vUR);
    }
  };

  // Impulse on the lower masses, strongest mid-fold. Draws n values.
  Folds.prototype.kick = function (a, b) {
    for (var i = 0; i < this.n; i++) {
      var w = Math.sin(PI * (i + 0.5) / this.n), s = this.slices[i];
      s.vLL += a * w * (0.8 + 0.4 * this.random());
      s.vLR += b * w;
    }
  };

  // ---- Performance: the player ---------------------------------------------------------------
  // Held voice keys, running calls, modifier keys and controllers, and what they ask of the
  // voice at each control tick (the effort, the call's colour, the smoothed depths).
  function Performance(sampleRate, random) {
    this.random = random;
    this.dt = CT / sampleRate;           // control tick, seconds
    // Prepared from the size.
    this.ts = 1;
    this.k40 = 0;                        // 40 ms smoothing per tick (modifiers, gate)
    this.kg = 0;                         // 30 ms smoothing of the call's effort and pitch
    this.scoopFall = 1;                  // the scoop's decay per tick (80 ms)
    // The player's input.
    this.vk = [];                        // held voice keys {n, v}, newest last
    this.gs = [];                        // running calls, newest last
    this.mod = new Float32Array(NMODS);  // modifier depths by key
    this.ctl = { wheel: 0, bend: 0, touch: 0 };
    this.scoop = 0;                      // onset scoop, 1 at a fresh onset, decaying
    // Worked out at each tick.
    this.ms = new Float32Array(NMODS);   // smoothed modifier depths
    this.G = { active: false, P: 0, pit: 0, jaw: -1, abd: 0, rough: 0, growl: 0, wet: 0, trill: 0, fric: 0, inh: 0 };
    this.H = { exists: false, live: false, pit: 0, abd: 0, rough: 0, growl: 0, wet: 0 };
    this.gP = 0; this.gPit = 0;          // smoothed call effort and pitch
    this.extraEffort = 0;                // 0.12 for each superseded call still held
    this.keyPit = 0;                     // newest key's semitones from note 60, kept after release
    this.lastVel = 0;                    // loudest held velocity, kept after release
    this.gateS = 0;                      // smoothed "something is played"
    this.now = { active: false, effort: 0, keys: 0, spread: 0 };   // the drive
  }

  Performance.prototype.prepare = function (body) {
    this.ts = body.ts;
    this.k40 = smoothing(this.dt, 0.04 * body.ts);
    this.kg = smoothing(this.dt, 0.03 * body.ts);
    this.scoopFall = Math.exp(-this.dt / (0.08 * body.ts));
  };

  // Velocity in MIDI units. True when the folds should get an onset shove (a voice or call
  // key; a modifier never shoves). A call key draws its speed and pitch first.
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

  // "wheel", "bend" or "touch" (exact names); a non-finite value is ignored.
  Performance.prototype.setCtl = function (name, value) {
    if (!isFinite(value))
      return;
    if (name === "wheel") this.ctl.wheel = value;
    else if (name === "bend") this.ctl.bend = value;
    else if (name === "touch") this.ctl.touch = value;
  };

  // The control step: smooths the modifier depths, runs the calls, reads the held keys into
  // the drive and lets the onset scoop decay. Pl: the lung pressure (a call's colour hangs on
  // while it sounds); drift: the voice's slow drift, which call wobbles ride on.
  Performance.prototype.tick = function (Pl, drift) {
    // Modifiers; Scream and Drop move at half speed.
    var mod = this.mod, ms = this.ms, k40 = this.k40, i;
    for (i = 0; i < NMODS; i++) {
      var k = (i === M_scream || i === M_drop) ? k40 / 2 : k40;
      ms[i] = ms[i] + (mod[i] - ms[i]) * k;
    }

    this.runCalls(Pl, drift);

    // Voice keys.
    var vk = this.vk, nV = vk.length, effK = 0, spread = 0;
    if (nV > 0) {
      var last = vk[nV - 1], maxV = 0, lo = last.n, hi = last.n;
      for (i = 0; i < nV; i++) {
        maxV = maxd(maxV, vk[i].v);
        lo = mind(lo, vk[i].n);
        hi = maxd(hi, vk[i].n);
      }
      this.keyPit = last.n - 60;
      this.lastVel = maxV;
      effK = (0.3 + 0.7 * maxV * maxV) * 0.72 + 0.14 * (nV - 1);
      spread = hi - lo;
    }

    // Effort.
    var G = this.G, now = this.now;
    var active = nV > 0 || G.active;
    now.active = active;
    now.effort = mind(1.6, effK + G.P + this.extraEffort + (active ? 0.6 * this.ctl.wheel : 0));
    now.keys = nV;
    now.spread = spread;
    this.gateS += ((active ? 1 : 0) - this.gateS) * k40;

    this.scoop *= this.scoopFall;
  };

  // Older calls only push harder; the newest shapes the sound.
  Performance.prototype.runCalls = function (Pl, drift) {
    var G = this.G, H = this.H, gs = this.gs;
    G.active = false;
    G.P = G.pit = G.abd = G.rough = G.growl = G.wet = G.trill = G.fric = G.inh = 0;
    G.jaw = -1;
    this.extraEffort = 0;

    var i = 0;
    while (i < gs.length) {
      if (i + 1 < gs.length) {
        this.extraEffort += 0.12;
        gs[i].t += this.dt / this.ts;
        if (gs[i].rel) gs.splice(i, 1);
        else ++i;
      } else if (this.evalGesture(gs[i], drift)) {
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

    this.gP += (G.P - this.gP) * this.kg;
    this.gPit += (G.pit - this.gPit) * this.kg;
    G.P = this.gP;
    G.pit = this.gPit;
  };

  // Evaluates call g into the call state; true when it is done.
  Performance.prototype.evalGesture = function (g, drift) {
    var d = GEST[g.id], G = this.G, dt = this.dt, ts = this.ts;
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

  Performance.prototype.drive = function () { return this.now; };
  Performance.prototype.call = function () { return this.G; };
  Performance.prototype.controllers = function () { return this.ctl; };
  Performance.prototype.modifier = function (m) { return this.ms[m]; };   // smoothed depth
  Performance.prototype.gate = function () { return this.gateS; };
  Performance.prototype.keyPitch = function () { return this.keyPit; };
  Performance.prototype.velocity = function () { return this.lastVel; };
  Performance.prototype.onsetScoop = function () { return this.scoop; };
  Performance.prototype.keys = function () { return this.vk; };
  Performance.prototype.calls = function () { return this.gs; };

  Performance.prototype.flush = function () {
    this.gP = flush(this.gP);
    this.gPit = flush(this.gPit);
    this.gateS = flush(this.gateS);
    this.scoop = flush(this.scoop);
  };

  // ---- Lungs: the air store, the in-breath and the lung pressure -------------------------------
  // A finite store of air, the in-breath that refills it, and the lung pressure, which rises and
  // falls toward the target the player's effort sets.
  function Lungs(sampleRate) {
    this.sr = sampleRate;
    this.dt = CT / sampleRate;
    // Prepared.
    this.ts = 1;
    this.press = 0; this.capacity = 6; this.inhale = 0; this.power = 0;
    this.driftDepth = 0; this.attack = 0; this.release = 0;
    // The air (each tick).
    this.vol = 1;        // air left, 0..1
    this.def0 = 0;       // air missing when the in-breath began
    this.inhT = 0;       // time into the in-breath (s)
    this.inh = 0;        // loudness of the in-breath now under way
    this.abdT = 0;       // how far the folds are held apart (0 pressed .. 1.2)
    // The pressure.
    this.PT = 0;         // target lung pressure (model units)
    this.cPa = 0; this.cPr = 0;   // per-sample rise and fall coefficients
    this.linR = 0;       // linear fall per sample
    this.Pl = 0;         // lung pressure
  }

  Lungs.prototype.prepare = function (v, body) {
    var p = v.p;
    this.ts = body.ts;
    this.press = p[P_press];
    this.capacity = p[P_lungs];
    this.inhale = p[P_inhale];
    this.power = p[P_power];
    this.driftDepth = p[P_drift];
    this.attack = p[P_attack];
    this.release = p[P_release];
  };

  // The control step: spends or refills the air and sets the pressure target and its rates.
  // shake: the body shake now; driftP: the slow pressure drift (-1..1).
  Lungs.prototype.tick = function (perf, shake, driftP) {
    var d = perf.drive(), G = perf.call(), dt = this.dt, ts = this.ts;
    var active = d.active, effort = d.effort;

    this.abdT = clampd(this.press + G.abd + 0.6 * perf.modifier(M_breathy) - 0.06 * effort, 0, 1.2);
    var lungF = 1;
    this.inh = G.inh;
    if (this.capacity < 29.5) {
      if (active) {
        this.vol -= dt * (0.25 + 0.75 * mind(1, effort)) * (1 + this.abdT) / (this.capacity * ts);
        if (this.vol < 0) this.vol = 0;
        this.inhT = 0;
      } else if (this.vol < 1 && this.Pl < 0.0008) {
        // The breath has died away: breathe in.
        if (this.inhT === 0)
          this.def0 = 1 - this.vol;
        var length = (0.25 + 0.9 * this.def0) * ts * 0.8;
        this.inhT += dt;
        var pr = mind(1, this.inhT / length);
        this.vol = (1 - this.def0) + this.def0 * pr;
        if (this.def0 > 0.12)
          this.inh = this.inhale * Math.sqrt(this.def0) * Math.sin(PI * pr) * 1.2;
        if (pr >= 1) {
          this.vol = 1;
          this.inhT = 0;
        }
      }
      // The push fades only in the last 22 % of the air.
      var f = clampd(this.vol / 0.22, 0, 1);
      lungF = f * f * (3 - 2 * f);
    } else {
      this.vol = 1;   // endless air
    }

    // Pressure. A negative effort (a negative wheel) would have no real power.
    this.PT = active ? (0.0038 + 0.03 * this.power * Math.pow(maxd(0, effort), 1.4)) * lungF
      * (1 + 0.3 * shake) * (1 + 0.25 * this.driftDepth * driftP) : 0;
    var lastVel = perf.velocity();
    var vel = lastVel === 0 ? 0.7 : lastVel;
    // Soft keys rise up to five times slower.
    var tauA = G.active ? 0.02 * ts : this.attack * (5 - 4 * vel * vel) * ts;
    var tauR = maxd(0.01, this.release * ts);
    this.cPa = smoothingPerSample(maxd(0.002, tauA), this.sr);
    this.cPr = smoothingPerSample(tauR, this.sr);
    this.linR = 0.004 / (tauR * this.sr);
  };

  // One sample: an exponential approach plus a small linear fall that ends a release cleanly.
  Lungs.prototype.process = function () {
    var Pl = this.Pl, PT = this.PT;
    Pl += (PT - Pl) * (PT > Pl ? this.cPa : this.cPr);
    if (PT < Pl) {
      Pl -= this.linR;
      if (Pl < PT) Pl = PT;
    }
    this.Pl = Pl;
  };

  Lungs.prototype.pressure = function () { return this.Pl; };
  Lungs.prototype.target = function () { return this.PT; };
  Lungs.prototype.air = function () { return this.vol; };
  Lungs.prototype.abduction = function () { return this.abdT; };
  Lungs.prototype.inBreath = function () { return this.inh; };

  // ---- Pitch: the key, bends and modifiers, and all that keeps a voice from holding still -------------
  function Pitch(sampleRate, random) {
    this.random = random;
    this.sr = sampleRate;
    this.dt = CT / sampleRate;
    this.kJit = smoothing(CT / sampleRate, 0.012);   // jitter smoothing (not stretched)
    // Prepared.
    this.ts = 1; this.pf = 1;
    this.pitch = 150; this.bendRange = 7; this.vibDepth = 0; this.driftDepth = 0;
    this.chaos = 0; this.follow = 0; this.scoopDepth = 0; this.glide = 0.04;
    this.k40 = 0;
    this.kDrift = 0; this.kDriftP = 0;               // drift smoothing (140 ms, 80 ms)
    this.vibStep = 0; this.warStep = 0; this.shakeStep = 0;   // phase steps per tick
    // Restless (each tick).
    this.wander = 0; this.wanderT = 0; this.wanderClock = 0;  // semitones toward another key
    this.drift = 0; this.driftT = 0; this.dClk = 0;           // slow pitch drift, -1..1
    this.driftP = 0; this.driftPT = 0; this.dPClk = 0;        // slow pressure drift, -1..1
    this.jit = 0; this.jitT = 0; this.jClk = 0;               // fast jitter, -1..1
    this.vibPh = 0; this.warPh = 0; this.shakePh = 0;         // cycles
    this.shake = 0;                                           // body shake this tick
    // The pitch.
    this.lfT = 0;            // target log pitch (ln Hz)
    this.cGl = 0;            // per-sample glide coefficient
    this.lf = Math.log(150); // smoothed log pitch
  }

  Pitch.prototype.prepare = function (v, body) {
    var p = v.p, dt = this.dt, ts = body.ts;
    this.ts = ts;
    this.pf = body.pf;
    this.pitch = p[P_pitch];
    this.bendRange = p[P_bend];
    this.vibDepth = p[P_vibDepth];
    this.driftDepth = p[P_drift];
    this.chaos = p[P_chaos];
    this.follow = p[P_pitchFollow];
    this.scoopDepth = p[P_scoop];
    this.glide = p[P_glide];
    this.k40 = smoothing(dt, 0.04 * ts);
    this.kDrift = smoothing(dt, 0.14 * ts);
    this.kDriftP = smoothing(dt, 0.08 * ts);
    this.vibStep = dt * p[P_vibRate] / ts;
    this.warStep = dt * 11 / ts;
    this.shakeStep = dt * 6.5 / ts;
  };

  // The control step's restless part: strays toward the other held keys, the drifts, the
  // jitter and the phases of vibrato, warble and shake. Draws.
  Pitch.prototype.waver = function (perf) {
    var random = this.random, dt = this.dt, ts = this.ts;
    var vk = perf.keys(), nV = vk.length;
    if (nV > 0) {
      var last = vk[nV - 1].n;
      this.wanderClock -= dt;
      if (nV > 1 && this.wanderClock <= 0) {
        var pick = Math.floor(random() * nV);
        this.wanderT = 0.35 * (vk[pick].n - last);
        this.wanderClock = (0.05 + 0.15 * random()) * ts;
      }
      if (nV === 1)
        this.wanderT = 0;
    } else {
      this.wanderT = 0;
    }
    this.wander += (this.wanderT - this.wander) * this.k40;

    // Nothing alive holds still.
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
    this.drift += (this.driftT - this.drift) * this.kDrift;
    this.driftP += (this.driftPT - this.driftP) * this.kDriftP;
    this.jit += (this.jitT - this.jit) * this.kJit;
    this.vibPh += this.vibStep;
    this.warPh += this.warStep;
    this.shakePh += this.shakeStep;
    this.shake = perf.modifier(M_shake) * Math.sin(2 * PI * this.shakePh);
  };

  // The control step's target: the log pitch everything asks for.
  Pitch.prototype.aim = function (perf) {
    var d = perf.drive(), effort = d.effort, gateS = perf.gate();
    var semi = perf.keyPitch() + perf.controllers().bend * this.bendRange + perf.call().pit + this.wander
      + 12 * perf.modifier(M_scream) - 7 * perf.modifier(M_drop)
      + 1.6 * perf.modifier(M_warble) * Math.sin(2 * PI * this.warPh)
      + this.vibDepth * Math.sin(2 * PI * this.vibPh) * gateS
      + 1.1 * this.driftDepth * this.drift + 0.35 * this.chaos * this.jit + 0.7 * this.shake
      + this.follow * (mind(1.3, effort) - 0.6)
      - this.scoopDepth * perf.onsetScoop()
      - (d.active ? 0 : 1.2 * (1 - gateS));
    this.lfT = Math.log(clampd(this.pitch * this.pf * Math.pow(2, semi / 12), 4, 0.2 * this.sr));
    this.cGl = smoothingPerSample(maxd(0.003, this.glide * this.ts), this.sr);
  };

  // One sample: the smoothed log pitch glides toward the target.
  Pitch.prototype.process = function () {
    this.lf += (this.lfT - this.lf) * this.cGl;
  };

  Pitch.prototype.logPitch = function () { return this.lf; };
  Pitch.prototype.target = function () { return this.lfT; };
  Pitch.prototype.slowDrift = function () { return this.drift; };
  Pitch.prototype.pressureDrift = function () { return this.driftP; };
  Pitch.prototype.bodyShake = function () { return this.shake; };

  Pitch.prototype.flush = function () {
    this.wander = flush(this.wander);
  };

  // ---- Glottis: the three fold sets and the airflow through them --------------------------------
  // The main folds, the second voice and the false folds, blown open by the lungs against the
  // throat's back-pressure, with the airflow solved in substeps and mucus bubbles that now and
  // then choke the airway.
  function Glottis(sampleRate, random) {
    this.random = random;
    this.sr = sampleRate;
    this.dt = CT / sampleRate;
    this.msPerSample = 1000 / sampleRate;   // model milliseconds per sample at the model's pitch
    this.g1 = new Folds(NSL, random);    // the main folds
    this.g2 = new Folds(NSL2, random);   // the second voice
    this.ff = new Folds(NSL2, random);   // the false folds, which growl and rasp
    // Prepared.
    this.ts = 1;
    this.rough = 0; this.chaos = 0; this.growlBase = 0; this.voice2 = 0; this.ratio2 = 1.5; this.wet = 0;
    this.growlRate = 30;                 // growl pulse rate (Hz) for this size
    this.fl = 0.5;                       // looseness, 1 - stiffness
    this.k40 = 0;
    this.kR2 = 0;                        // second voice drift smoothing (100 ms)
    this.kSl = 0;                        // slice tension smoothing (50 ms)
    this.pbGain = 0; this.KZ = 0;        // throat feedback: back-pressure per unit and its load
    this.Lg = 0.0005;                    // inertance of the air in the glottis
    // Fold settings (each tick).
    this.a0g = 0.05;     // target rest gap (cm2)
    this.Q = 1;          // left/right asymmetry
    this.qPow = 1;       // Q^0.85, which the fold speed divides by
    this.chaosK = 0;     // turbulence strength
    this.growlS = 0;     // smoothed false-fold drive
    this.a0f = 1.5;      // false-fold rest gap
    this.v2 = 0;         // second voice weight
    this.r2Clk = 0; this.r2WT = 0; this.r2W = 0;   // second voice drift, -1..1
    this.r2 = 1;         // second voice pitch ratio in force
    this.Sf = 0;         // false-fold speed
    this.wetS = 0;       // wetness
    this.slW = new Float64Array(NSL);
    this.slWT = new Float64Array(NSL);
    this.slClk = 0;      // slice tension wander, -1..1
    this.slS = 1;        // pitch correction for slice coupling
    // Flow (each sample).
    this.uf = 0;         // flow fade
    this.a0s = 0.05;     // smoothed rest gap
    this.agS = 0.05;     // smoothed glottal opening
    this.Up = 0;         // flow at the last substep
    this.un = 0;         // flow of the last sample, doubled
    this.nzs = 0;        // shared turbulence
    this.bub = 0; this.bubLen = 0; this.bubK = 0;  // samples left in the bubble, its length and strength
    this.PsE = 0;        // pressure below the folds
  }

  Glottis.prototype.prepare = function (v, body) {
    var p = v.p, dt = this.dt, ts = body.ts;
    this.ts = ts;
    this.rough = p[P_rough];
    this.chaos = p[P_chaos];
    this.growlBase = p[P_growl];
    this.voice2 = p[P_voice2];
    this.ratio2 = p[P_ratio2];
    this.wet = p[P_wet];
    this.growlRate = p[P_growlHz] * body.pf;
    this.fl = 1 - clampd(p[P_stiffness], 0, 1);
    this.k40 = smoothing(dt, 0.04 * ts);
    this.kR2 = smoothing(dt, 0.1 * ts);
    this.kSl = smoothing(dt, 0.05 * ts);
    // The throat only ever pushes back, and air in the glottis always has some mass: a
    // negative feedback or inertance would let the flow run away.
    var couple = maxd(0, p[P_couple]);
    this.KZ = couple * PUNIT * 2;
    this.pbGain = couple * PUNIT;
    this.Lg = 0.0005 + 0.03 * maxd(0, p[P_snap]);
  };

  // The control step's fold settings: rest gap, roughness, growl and rasp, the second voice and
  // its drift. abdT: how far the folds are held apart; lf: the smoothed log pitch. Draws.
  Glottis.prototype.tick = function (perf, abdT, lf) {
    var d = perf.drive(), G = perf.call(), k40 = this.k40;
    this.a0g += (0.012 * Math.exp(4 * abdT) - this.a0g) * k40;
    var r = clampd(0.6 * this.rough + 0.55 * perf.modifier(M_rasp) + 0.45 * G.rough + 0.5 * perf.controllers().touch
      + 0.05 * maxd(0, d.keys - 1) + 0.01 * d.spread, 0, 1);
    this.Q += ((1 - 0.5 * r) - this.Q) * k40;
    this.qPow = Math.pow(this.Q, 0.85);
    this.chaosK = 0.03 * this.chaos * (1 + 2 * r);

    // Rasp half-closes the false folds near half the voice pitch; growl closes them hard at
    // their own slow rate.
    var gr = clampd(this.growlBase + perf.modifier(M_growl) + G.growl, 0, 1);
    var ra = 0.75 * r;
    var drive = maxd(gr, ra);
    var wr = ra / (gr + ra + 1e-6);
    this.growlS += (drive - this.growlS) * k40;
    this.a0f = 1.5 * Math.exp(-3.9 * this.growlS);
    this.v2 = clampd(this.voice2 + perf.modifier(M_twoVoices), 0, 1);

    // The second voice drifts on its own, so the beating never settles.
    this.r2Clk -= this.dt;
    if (this.r2Clk <= 0) {
      this.r2WT = 2 * this.random() - 1;
      this.r2Clk = (0.07 + 0.3 * this.random()) * this.ts;
    }
    this.r2W += (this.r2WT - this.r2W) * this.kR2;
    this.r2 = this.ratio2 * (1 + (0.004 + 0.02 * this.fl) * this.r2W);

    var f0 = Math.exp(lf);
    // A growl rate of 0 or below has no logarithm; the false folds then barely move.
    var fg = maxd(1e-3, mind(this.growlRate, 0.6 * f0));
    this.Sf = Math.exp(Math.log(fg) + (Math.log(0.47 * f0) - Math.log(fg)) * wr) / FMODEL;
    this.wetS = clampd(this.wet + perf.modifier(M_wet) + G.wet, 0, 1.5);
  };

  // The control step's slice tension: uneven along each fold and wandering a little. Draws.
  Glottis.prototype.tuneSlices = function () {
    var slW = this.slW, slWT = this.slWT, g1 = this.g1, g2 = this.g2, ff = this.ff, fl = this.fl, i;
    this.slClk -= this.dt;
    if (this.slClk <= 0) {
      for (i = 0; i < NSL; i++)
        slWT[i] = 2 * this.random() - 1;
      this.slClk = (0.04 + 0.16 * this.random()) * this.ts;
    }
    var spr = 0.3 + 1.2 * fl;
    var wd = 0.02 + 0.1 * fl;
    for (i = 0; i < NSL; i++) {
      slW[i] += (slWT[i] - slW[i]) * this.kSl;
      g1.slices[i].ksl = maxd(0.4, 1 + spr * PROF[i] + wd * slW[i]);
      if (i < 3) {
        g2.slices[i].ksl = maxd(0.4, 1 + spr * PROF[i + 1] - wd * slW[i + 2]);
        ff.slices[i].ksl = maxd(0.4, 1 + 1.5 * spr * PROF[2 * i] + 2 * wd * slW[4 - i]);
      }
    }
    // Loose folds need tighter coupling to fall into step; the pitch it adds is taken back by slS.
    g1.kl = g2.kl = KLONG * (1.4 - fl) * (1 + 0.9 * fl);
    ff.kl = 0.5 * KLONG * (1.4 - fl);
    g1.nzk = g2.nzk = ff.nzk = (0.3 + 0.6 * fl) * (1 - 0.6 * fl);
    this.slS = 1 + 0.055 * fl;
  };

  // A shove so still folds start at once instead of waiting for noise to find them; only below
  // a lung pressure of 0.001. Draws one value per slice of each fold set.
  Glottis.prototype.onset = function (Pl) {
    if (Pl >= 0.001)
      return;
    this.g1.kick(0.03, -0.015);
    this.g2.kick(0.02, 0);
    this.ff.kick(0.02, 0);
  };

  // One sample: blows the folds with the lungs' pressure at the pitch's log pitch against the
  // throat's back-pressure, and moves the pressure below them.
  Glottis.prototype.process = function (lungs, pitch, throat) {
    var random = this.random, g1 = this.g1, g2 = this.g2, ff = this.ff, sr = this.sr;
    var Pl = lungs.Pl, lf = pitch.lf;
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
      var step = this.msPerSample * S / ns;        // substep of the main folds (model ms)
      var stepF = this.msPerSample * this.Sf / ns; // and of the false folds
      var growlOn = this.growlS > 0.02;

      // Back-pressure from the throat, at most 0.8 of the lung pressure either way.
      var Pb = this.pbGain * throat.pbRaw;
      if (Pb > 0.8 * Pl) Pb = 0.8 * Pl;
      if (Pb < -0.8 * Pl) Pb = -0.8 * Pl;
      var Pup = this.PsE;
      var dP0 = Pup - Pb;

      this.a0s += (this.a0g - this.a0s) * 0.03;
      var a0 = this.a0s;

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
          this.bub = this.bubLen = Math.floor((0.005 + 0.022 * random()) * this.ts * sr + 0.5);
          this.bubK = 8 + 220 * random() * this.wetS;
        }
      }

      var Lg = this.Lg, Bq = Lg / step + this.KZ;
      var v2 = this.v2, Q = this.Q, rho = RHO;
      // The drive each fold set keeps through this sample's substeps.
      g1.a0 = a0; g1.dt = step; g1.Q = Q; g1.Pup = Pup; g1.nz = nz;
      g2.a0 = a0; g2.dt = step * this.r2; g2.Q = 0.94 * Q; g2.Pup = Pup; g2.nz = -nz;
      ff.a0 = this.a0f; ff.dt = stepF; ff.Q = 0.82; ff.nz = nz;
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
        var A2 = 0.5 * rho * tot;
        var Cq = dP0 + Lg * Up / step;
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
    this.un = 2 * U;

    this.PsE += ((Pl - RSUB * U) - this.PsE) * 0.5;
    if (this.PsE < 0) this.PsE = 0;
  };

  Glottis.prototype.flow = function () { return this.un; };            // this sample's flow, doubled
  Glottis.prototype.opening = function () { return this.agS; };        // smoothed glottal opening (cm2)
  Glottis.prototype.restGap = function () { return this.a0s; };        // smoothed rest gap (cm2)
  Glottis.prototype.asymmetry = function () { return this.Q; };        // left/right match, 1 = matched
  Glottis.prototype.growl = function () { return this.growlS; };       // smoothed false-fold drive
  Glottis.prototype.mainFolds = function () { return this.g1; };

  Glottis.prototype.flush = function () {
    // Only folds left to settle decay; blown ones move.
    if (this.uf <= 0.0001) {
      this.g1.flush();
      this.g2.flush();
      this.ff.flush();
    }
    this.growlS = flush(this.growlS);
    this.uf = flush(this.uf);
    this.PsE = flush(this.PsE);
  };

  // ---- BreathNoise: what the flow becomes before it enters the throat ----------------------------
  // Breath noise riding on the flow, in-breath noise, edge emphasis and a DC tracker at the
  // glottis end, and teeth hiss at the lips.
  function BreathNoise(sampleRate, random) {
    this.random = random;
    this.sr = sampleRate;
    // Prepared.
    this.k = { cN: 0, cW: 0, frF: 0, cE: 0 };   // the filters' coefficients
    this.edge = 0;                 // edge emphasis, 7 x the edge setting
    this.noise = 0;                // breath noise, 1.5 x the noise setting
    this.hiss = 0;
    // Each tick.
    this.cDC = 0;                  // DC tracker, at 0.3 times the fold pitch
    this.inhAT = 0;                // in-breath loudness target
    this.fricG = 0;                // teeth hiss gain
    // Each sample.
    this.nlp = 0; this.nlp2 = 0;   // breath noise, two-pole low-pass
    this.wn1 = 0; this.wn2 = 0;    // in-breath noise, darker
    this.frLo = 0; this.frBd = 0;  // teeth hiss, state-variable band-pass
    this.inhA = 0;                 // in-breath loudness
    this.udc = 0;                  // the flow's DC
    this.elp = 0;                  // the flow's smoothed AC, for the edge
    // The two sources the throat takes in, this sample.
    this.glottal = 0;              // at the glottis end
    this.lips = 0;                 // at the last junction, behind the lips
  }

  BreathNoise.prototype.prepare = function (v, body) {
    var fs = body.fs, sr = this.sr, k = this.k;
    k.cN = lowPass(clampd(3200 * fs, 300, 0.4 * sr), sr);
    k.cW = lowPass(clampd(380 * fs, 60, 2000), sr);
    k.frF = resonatorCoef(clampd(4200 * fs, 800, 0.14 * sr), sr);
    k.cE = lowPass(clampd(700 * fs, 80, 0.3 * sr), sr);
    this.edge = 7 * v.p[P_edge];
    this.noise = 1.5 * v.p[P_noise];
    this.hiss = v.p[P_hiss];
  };

  // The control step: the DC tracker follows the pitch (lf, the smoothed log pitch), the
  // in-breath noise the lungs (inh), the teeth hiss the mouth's opening (open, 1 = as shaped).
  BreathNoise.prototype.tick = function (perf, lf, inh, open) {
    this.cDC = 1 - Math.exp(-2 * PI * 0.3 * Math.exp(lf) / this.sr);
    this.inhAT = inh;
    // A mouth nearly shut hisses harder through the teeth.
    this.fricG = this.hiss * (0.03 + 2 * perf.call().fric + 1.2 * perf.modifier(M_breathy)) * mind(1.5, 0.5 / (open + 0.15));
  };

  // One sample from the glottis' flow. One draw.
  BreathNoise.prototype.process = function (glottis) {
    var un = glottis.un, k = this.k;
    var w = 2 * this.random() - 1;
    this.nlp += (w - this.nlp) * k.cN;
    this.nlp2 += (this.nlp - this.nlp2) * k.cN;
    this.wn1 += (w - this.wn1) * k.cW;
    this.wn2 += (this.wn1 - this.wn2) * k.cW;
    this.frLo += k.frF * this.frBd;
    this.frBd += k.frF * (w - this.frLo - 1.2 * this.frBd);
    this.inhA += (this.inhAT - this.inhA) * 0.002;
    var au = Math.abs(un);
    this.udc += (un - this.udc) * this.cDC;
    var ua = un - this.udc;
    this.elp += (ua - this.elp) * k.cE;
    // The breath noise rides on the flow and saturates with it.
    this.glottal = ua + this.edge * (ua - this.elp) + this.noise * this.nlp2 * un * au / (1 + au)
      + 9 * this.wn2 * this.inhA;
    this.lips = 0.4 * this.frBd * this.fricG * au;
  };

  BreathNoise.prototype.coefficients = function () { return this.k; };

  BreathNoise.prototype.flush = function () {
    this.inhA = flush(this.inhA);
    this.udc = flush(this.udc);
    this.elp = flush(this.elp);
  };

  // ---- Throat: eight sections of waveguide between the glottis and the lips -------------------------
  // Fractional-delay sections with soft, lossy walls, their areas set by the shape, the jaw, lip
  // flutter and the walls' wobble; the glottis at one end and the lips, which radiate and
  // reflect, at the other.

  // One travelling direction through one section: the filters on the section's way out.
  function Wave() {
    this.ap = 0;         // allpass state
    this.h = 0;          // high-frequency tracker
    this.w = 0;          // wall low-end tracker
    this.o = 0;          // output this sample (single precision, as the native engine keeps it)
  }

  Wave.prototype.flush = function () {
    this.ap = flushKeepingZero(this.ap);
    this.h = flushKeepingZero(this.h);
    this.w = flushKeepingZero(this.w);
  };

  // One section of the throat: how it is read, its walls, its waves both ways and the
  // junction toward the next. The sections are objects chained from the folds to the lips,
  // for the reason the fold slices are (see Folds).
  function Section() {
    this.di = 1;         // read whole samples behind the write position
    this.ac = 0;         // and an allpass of this coefficient for the rest
    this.gL = 0;         // wall gain at the low end
    this.gH = 0;         // and at the high end
    this.fwd = new Wave();   // towards the lips
    this.bwd = new Wave();   // towards the folds
    // The junction toward the next section: reflection target and smoothed reflection (single
    // precision, as the native engine keeps them).
    this.refl = 0;
    this.reflS = 0;
    this.next = null;    // the next section toward the lips; null past the lips
  }

  function Throat(sampleRate, random) {
    this.random = random;
    this.sr = sampleRate;
    this.dt = CT / sampleRate;
    this.k15 = smoothing(CT / sampleRate, 0.015);   // flutter smoothing per tick
    // Prepared.
    this.ts = 1;
    this.sh = new Float64Array(NSEG);   // the shape's relative areas
    this.size = 1;                      // unclamped: the mouth's radius
    this.jawRest = 0.3; this.jawFollow = 0.6;
    this.trillStep = 0;                 // flutter phase step per tick
    this.fl = 0.5;                      // looseness, 1 - stiffness
    this.k40 = 0;
    this.kJaw = 0;                      // 30 ms jaw smoothing
    this.kWob = 0;                      // 90 ms wall wobble smoothing
    this.k = { loss: 1, cWall: 0, hfC: 0, hfM: 0, cE: 0 };   // wall and damping coefficients
    this.BL = 6; this.BH = 6;           // wall bandwidths at the low and the high end (Hz)
    this.edgeDiv = 1;                   // 1 + 7 x edge: takes the edge boost back out
    this.segDT = 0;                     // target section delay (samples)
    this.segDSet = false;               // the delay in force has been set once
    // Each tick.
    this.jawS = 0.3;                    // smoothed jaw, 0..1
    this.trillS = 0; this.trillPh = 0;  // lip flutter depth and phase
    this.wob = new Float64Array(NSEG);  // wall wobble, -1..1
    this.wobT = new Float64Array(NSEG);
    this.wobClk = new Float64Array(NSEG);
    this.A = new Float32Array(NSEG);    // section areas
    this.open = 1;                      // mouth opening, 1 = as shaped
    this.lipC = 0;                      // lips' radiation low-pass
    this.segD = 0;                      // section delay in force (samples)
    this.sectionsDelay = -1;            // the delay the reads and wall gains were worked out for
    this.sectionsStale = true;          // prepared anew since: work them out again
    // Each section's reads, walls and junction, and (each sample) its waves.
    this.sections = [];
    for (var s = 0; s < NSEG; s++)
      this.sections.push(new Section());
    for (s = 0; s + 1 < NSEG; s++)
      this.sections[s].next = this.sections[s + 1];
    // Each sample.
    this.fwdLine = new Float32Array(NSEG * LINE_LEN);   // towards the lips: NSEG lines in a row
    this.bwdLine = new Float32Array(NSEG * LINE_LEN);   // towards the folds
    this.tw = 0;                        // write position, shared by every line
    this.lipCS = 0.5; this.lipLP = 0;   // smoothed radiation coefficient, lips' low-pass
    this.pbS = 0; this.pbRaw = 0;       // smoothed pressure at the folds, and what the folds feel
    this.pr0 = 0;                       // pressure at the folds
    this.mouth = 0;                     // what the mouth radiates
  }

  // shape: the relative areas in force, folds to lips.
  Throat.prototype.prepare = function (v, body, shape) {
    var p = v.p, dt = this.dt, ts = body.ts, sr = this.sr, k = this.k;
    this.ts = ts;
    this.sh.set(shape);
    this.size = p[P_size];
    this.jawRest = p[P_jaw];
    this.jawFollow = p[P_jawFollow];
    this.trillStep = dt * p[P_trillRate] / ts;
    this.fl = 1 - clampd(p[P_stiffness], 0, 1);
    this.k40 = smoothing(dt, 0.04 * ts);
    this.kJaw = smoothing(dt, 0.03 * ts);
    this.kWob = smoothing(dt, 0.09 * ts);

    // Soft tissue is a share (0..1): outside it the walls would add energy instead of soaking it up.
    var flesh = clampd(p[P_flesh], 0, 1);
    k.loss = 1 - (0.004 + 0.02 * flesh);
    this.BL = 6 + 36 * flesh;
    this.BH = 6 + 24 * flesh;
    k.cWall = lowPass(clampd(380 * body.fs, 60, 2000), sr);
    k.hfC = lowPass(2800, sr);
    k.hfM = 0.03 + 0.12 * flesh;
    k.cE = lowPass(clampd(700 * body.fs, 80, 0.3 * sr), sr);
    this.edgeDiv = 1 + 7 * p[P_edge];
    this.sectionsStale = true;

    var s = clampd(this.size, 0.1, 8);
    this.segDT = clampd(p[P_tract] * s / 34300 * sr / 8, 1.5, (LINE_LEN - 8) / 1.3);
    if (!this.segDSet) {
      this.segD = this.segDT;
      this.segDSet = true;
      this.updateSectionReads();
    }
  };

  // The control step: jaw, lip flutter, section areas and reflections, the lips' radiation, the
  // delay's glide and the walls' losses. inh: the in-breath's loudness; Pl: the lung pressure;
  // shake: the body shake. Draws.
  Throat.prototype.tick = function (perf, inh, Pl, shake) {
    var d = perf.drive(), G = perf.call(), effort = d.effort, sr = this.sr, i;

    // Jaw.
    var jt = G.jaw >= 0 ? G.jaw : clampd(this.jawRest + mind(1.2, effort) * this.jawFollow, 0, 1);
    jt += (1 - jt) * perf.modifier(M_jawWide);
    jt += (0.02 - jt) * perf.modifier(M_mouthShut);
    jt = clampd(jt + 0.25 * shake, 0, 1);
    if (inh > 0.02)
      jt = maxd(jt, 0.35);
    else if (!d.active)
      jt = Pl > 0.0006 ? this.jawS : mind(jt, this.jawRest);
    // A jaw setting below 0 must not shut the mouth past closed (a negative mouth area).
    jt = clampd(jt, 0, 1);
    this.jawS += (jt - this.jawS) * this.kJaw;

    // Lip and tongue flutter.
    var tr = clampd(perf.modifier(M_trill) + G.trill, 0, 1);
    this.trillS += (tr - this.trillS) * this.k15;
    this.trillPh += this.trillStep;
    var flapBase = 0.5 + 0.5 * Math.sin(2 * PI * this.trillPh);
    var lipMul = 1 - 0.93 * this.trillS * flapBase * flapBase;

    // Section areas; soft tissue never holds a perfect shape.
    var jaws = this.jawS, A = this.A, sh = this.sh, wob = this.wob, fl = this.fl;
    var effWob = 0.5 + 0.5 * mind(1, effort);
    for (i = 0; i < NSEG; i++) {
      var m = i < 4 ? 1 : i === 4 ? 0.6 + 0.6 * jaws : i === 5 ? 0.08 + 1.6 * jaws
        : i === 6 ? 0.05 + 1.9 * jaws : (0.03 + 2.2 * jaws) * lipMul;
      this.wobClk[i] -= this.dt;
      if (this.wobClk[i] <= 0) {
        this.wobT[i] = 2 * this.random() - 1;
        this.wobClk[i] = (0.08 + 0.25 * this.random()) * this.ts;
      }
      wob[i] += (this.wobT[i] - wob[i]) * this.kWob;
      A[i] = sh[i] * m * (1 + 0.16 * fl * wob[i] * effWob);
    }
    for (i = 0; i < NSEG - 1; i++)
      this.sections[i].refl = Math.fround((A[i] - A[i + 1]) / (A[i] + A[i + 1]));

    var rad = Math.sqrt(A[7] * this.size * this.size / PI);
    this.lipC = lowPass(clampd(5460 / rad, 60, 0.45 * sr), sr);
    this.open = A[7] / sh[7];

    // A change of size or throat length glides. The reads and the walls follow the delay;
    // once it has settled they stay as they are.
    this.segD += (this.segDT - this.segD) * this.k40;
    if (this.sectionsStale || this.segD !== this.sectionsDelay) {
      this.updateSectionReads();
      this.updateWalls();
      this.sectionsDelay = this.segD;
      this.sectionsStale = false;
    }
  };

  // Walls: losses follow the time sound spends in a section, so a huge throat is as damped as
  // flesh should be rather than ringing like a pipe.
  Throat.prototype.updateWalls = function () {
    for (var i = 0; i < NSEG; i++) {
      var tsec = maxd(1.4, this.segD * SEGW[i]) / this.sr;
      this.sections[i].gL = mind(this.k.loss, Math.exp(-PI * this.BL * tsec));
      this.sections[i].gH = mind(this.k.loss, Math.exp(-PI * this.BH * tsec));
    }
  };

  // How each section of the delay in force is read: whole samples behind the write position
  // and the allpass coefficient of the rest (a fraction from 0.4 to below 1.4).
  Throat.prototype.updateSectionReads = function () {
    for (var s = 0; s < NSEG; s++) {
      var dk = maxd(1.4, this.segD * SEGW[s]);
      var di = Math.floor(dk - 0.4 + 1e-6);
      if (di < 1) di = 1;
      var fr = dk - di;
      this.sections[s].di = di;
      this.sections[s].ac = (1 - fr) / (1 + fr);
    }
  };

  // One sample: the breath's sources in at the glottis (whose opening sets how much it
  // reflects) and behind the lips; leaves what the mouth radiates in mouth.
  Throat.prototype.process = function (breath, glottis) {
    var tw = this.tw, length = LINE_LEN, mask = LINE_MASK, fround = Math.fround;
    var fl = this.fwdLine, bl = this.bwdLine, k = this.k;
    var hfC = k.hfC, hfM = k.hfM, cWall = k.cWall;
    var first = this.sections[0], prev = null, base = 0;
    for (var sec = first; sec !== null; prev = sec, sec = sec.next, base += length) {
      // The section's output in both directions: the fractional read, high-frequency
      // damping, then the soft wall, which takes gL below its crossover and gH above it.
      var fwd = sec.fwd, bwd = sec.bwd, ac = sec.ac, gl = sec.gL, gh = sec.gH;
      var r0 = base + ((tw - sec.di) & mask), r1 = base + ((tw - sec.di - 1) & mask);
      var y = ac * (fl[r0] - fwd.ap) + fl[r1];
      fwd.ap = y;
      var hs = fwd.h + (y - fwd.h) * hfC;
      fwd.h = hs;
      y -= hfM * (y - hs);
      var ws = fwd.w + (y - fwd.w) * cWall;
      fwd.w = ws;
      fwd.o = fround(gh * y + (gl - gh) * ws);
      y = ac * (bl[r0] - bwd.ap) + bl[r1];
      bwd.ap = y;
      hs = bwd.h + (y - bwd.h) * hfC;
      bwd.h = hs;
      y -= hfM * (y - hs);
      ws = bwd.w + (y - bwd.w) * cWall;
      bwd.w = ws;
      bwd.o = fround(gh * y + (gl - gh) * ws);

      // Then the junction behind it (no line is read at the write position, so the waves it
      // sends on cannot reach a read this sample): its smoothed reflection scatters the waves
      // meeting there. The teeth hiss joins the wave entering the last section.
      if (prev !== null) {
        var rs = fround(prev.reflS + (prev.refl - prev.reflS) * 0.03);
        prev.reflS = rs;
        var wv = rs * (prev.fwd.o - bwd.o);
        bl[base - length + tw] = bwd.o + wv;
        var on = prev.fwd.o + wv;
        fl[base + tw] = sec.next === null ? on + breath.lips : on;
      }
    }

    // An open glottis soaks up sound, a closed one reflects it.
    var RG = 0.7 - 0.45 * mind(1, glottis.agS / 0.25);
    var back = first.bwd.o;
    fl[tw] = breath.glottal + RG * back;
    // The folds feel the throat's real pressure, without the edge boost.
    var pr0 = (1 + RG) * back;
    this.pr0 = pr0;
    this.pbS += (pr0 - this.pbS) * k.cE;
    this.pbRaw = this.pbS + (pr0 - this.pbS) / this.edgeDiv;

    // The lips radiate the highs and send the rest back, inverted.
    var lipOut = prev.fwd.o;
    this.lipCS += (this.lipC - this.lipCS) * 0.03;
    this.lipLP += (lipOut - this.lipLP) * this.lipCS;
    var rf = -0.9 * this.lipLP;
    bl[(NSEG - 1) * length + tw] = rf;
    this.tw = (tw + 1) & LINE_MASK;
    this.mouth = lipOut + rf;
  };

  Throat.prototype.backPressure = function () { return this.pbRaw; };   // what the folds feel
  Throat.prototype.foldPressure = function () { return this.pr0; };     // pressure at the folds
  Throat.prototype.opening = function () { return this.open; };         // mouth opening, 1 = as shaped
  Throat.prototype.jaw = function () { return this.jawS; };
  Throat.prototype.areas = function () { return this.A; };
  Throat.prototype.delay = function () { return this.segD; };           // section delay in force
  Throat.prototype.delayTarget = function () { return this.segDT; };
  Throat.prototype.coefficients = function () { return this.k; };

  Throat.prototype.flush = function () {
    for (var sec = this.sections[0]; sec !== null; sec = sec.next) {
      sec.fwd.flush();
      sec.bwd.flush();
    }
    this.lipLP = flush(this.lipLP);
    this.pbS = flush(this.pbS);
    this.pbRaw = flush(this.pbRaw);
    this.jawS = flush(this.jawS);
    this.trillS = flush(this.trillS);
  };

  // ---- Chest: the chest wall's two resonances, driven by the pressure at the folds -------------------
  function Chest(sampleRate) {
    this.sr = sampleRate;
    this.dt = CT / sampleRate;
    this.k = { chF1: 0, chF2: 0 };      // frequency coefficients of the two resonances
    this.level = 0;                     // the chest setting
    this.k40 = 0;
    this.chG = 1;                       // gain: a shut mouth sends more out through the body
    this.ch1a = 0; this.ch1b = 0;       // the two resonances
    this.ch2a = 0; this.ch2b = 0;
    this.out = 0;                       // what the chest radiates, this sample
  }

  Chest.prototype.prepare = function (v, body) {
    var fs = body.fs, sr = this.sr;
    this.k.chF1 = resonatorCoef(clampd(v.p[P_chestHz] * fs, 15, 2000), sr);
    this.k.chF2 = resonatorCoef(clampd(2.3 * v.p[P_chestHz] * fs, 30, 4000), sr);
    this.level = v.p[P_chest];
    this.k40 = smoothing(this.dt, 0.04 * body.ts);
  };

  // The control step: the gain follows the mouth's opening (1 = as shaped).
  Chest.prototype.tick = function (open) {
    this.chG += ((0.6 + 0.8 * clampd(1 - open, 0, 1)) - this.chG) * this.k40;
  };

  // One sample from the pressure at the folds.
  Chest.prototype.process = function (throat) {
    var cin = CHK * throat.pr0, k = this.k;
    this.ch1a += k.chF1 * this.ch1b;
    this.ch1b += k.chF1 * (cin - this.ch1a - 0.8 * this.ch1b);
    this.ch2a += k.chF2 * this.ch2b;
    this.ch2b += k.chF2 * (cin - this.ch2a - 0.9 * this.ch2b);
    this.out = (this.ch1b + 0.5 * this.ch2b) * this.level * this.chG;
  };

  Chest.prototype.coefficients = function () { return this.k; };

  Chest.prototype.flush = function () {
    this.ch1a = flush(this.ch1a); this.ch1b = flush(this.ch1b);
    this.ch2a = flush(this.ch2a); this.ch2b = flush(this.ch2b);
  };

  // ---- Output: the dry voice's last stage ---------------------------------------------------------
  // Mouth and chest mixed and trimmed, a DC blocker, the distance filter that darkens and
  // quietens a far beast, and a soft saturation.
  function Output(sampleRate) {
    this.sr = sampleRate;
    this.trim = 1; this.gain = 0.8;
    this.k = { cDist: 1, gDist: 1 };    // the distance filter: low-pass and gain
    this.dc1 = 0; this.dc2 = 0;         // DC blocker
    this.dl1 = 0; this.dl2 = 0;         // distance low-pass, two poles
    this.y = 0;                         // the sample
  }

  Output.prototype.prepare = function (v) {
    var p = v.p, sr = this.sr;
    this.trim = p[P_trim];
    this.gain = p[P_gain];
    var d = clampd(p[P_distance], 0, 1);
    this.k.cDist = mind(1, 1 - Math.exp(-2 * PI * 17000 * Math.exp(-2.2 * d) / sr));
    this.k.gDist = 1 / (1 + 2.5 * d);
  };

  // One sample from what the mouth and the chest radiate; leaves it in y.
  Output.prototype.process = function (throat, chest) {
    var x = (0.5 * throat.mouth + chest.out) * this.trim, k = this.k;
    var y = x - this.dc1 + 0.9985 * this.dc2;
    this.dc1 = x;
    this.dc2 = y;
    this.dl1 += (y - this.dl1) * k.cDist;
    this.dl2 += (this.dl1 - this.dl2) * k.cDist;
    y = this.dl2 * k.gDist;
    this.y = Math.tanh(y * 2 * this.gain);
  };

  Output.prototype.coefficients = function () { return this.k; };

  Output.prototype.flush = function () {
    this.dc1 = flush(this.dc1); this.dc2 = flush(this.dc2);
    this.dl1 = flush(this.dl1); this.dl2 = flush(this.dl2);
  };

  // ---- Stroboscope: recent motion of the main folds, for the screen -------------------------------
  function Stroboscope(sampleRate) {
    this.sr = sampleRate;
    this.ring = new Float32Array(STROBE_FRAMES * STROBE_VALUES);
    this.w = 0;          // next frame to write
  }

  // One frame: for each main slice the left and the right displacement (the mean of its two
  // masses), then the rest gap.
  Stroboscope.prototype.record = function (glottis) {
    var frame = this.ring, at = this.w * STROBE_VALUES, end = glottis.g1.cartilage, k = at;
    for (var s = glottis.g1.first; s !== end; s = s.next, k += 2) {
      frame[k] = (s.xLL + s.xUL) * 0.5;
      frame[k + 1] = (s.xLR + s.xUR) * 0.5;
    }
    frame[at + 10] = glottis.a0s;
    this.w = (this.w + 1) & (STROBE_FRAMES - 1);
  };

  // nf frames of STROBE_VALUES spanning one cycle at log pitch lf, resampled from the ring.
  Stroboscope.prototype.snapshot = function (nf, lf, out) {
    var f0 = maxd(20, Math.exp(lf));
    var per = clampd(Math.floor(this.sr / f0 + 0.5), 4, STROBE_FRAMES - 2);
    for (var f = 0; f < nf; f++) {
      var offset = Math.floor(f * per / nf + 0.5);
      var at = ((this.w - per + offset) & (STROBE_FRAMES - 1)) * STROBE_VALUES;
      for (var k = 0; k < STROBE_VALUES; k++)
        out[f * STROBE_VALUES + k] = this.ring[at + k];
    }
    return out;
  };

  // The frame recorded last.
  Stroboscope.prototype.latest = function () {
    var at = ((this.w + STROBE_FRAMES - 1) & (STROBE_FRAMES - 1)) * STROBE_VALUES;
    return this.ring.subarray(at, at + STROBE_VALUES);
  };

  // ---- Engine: one beast's voice, its parts in signal order ------------------------------------------
  // random gives every draw of the voice (Math.random unless a test injects a sequence).
  function Engine(sampleRate, random) {
    this.sr = sampleRate;
    this.random = random || Math.random;
    this.settings = new VoiceParams();
    this.lastFinite = Float64Array.from(this.settings.p);
    this.scale = { ts: 1, fs: 1, pf: 1 };
    this.parts = {
      performance: new Performance(sampleRate, this.random),
      lungs: new Lungs(sampleRate),
      pitch: new Pitch(sampleRate, this.random),
      glottis: new Glottis(sampleRate, this.random),
      breathNoise: new BreathNoise(sampleRate, this.random),
      throat: new Throat(sampleRate, this.random),
      chest: new Chest(sampleRate),
      output: new Output(sampleRate),
      stroboscope: new Stroboscope(sampleRate)
    };
    this.cc = 0;         // samples to the next control tick
    // What the screen shows, refreshed at every control tick.
    this.tele = { area: new Float32Array(NSEG), jaw: 0, lung: 1, ps: 0, f0: 0, amin: 0, eff: 0, growl: 0, inh: 0 };
    this.apply();
  }

  // ---- performance (note numbers and velocities read as the plug-in reads a page message) ----
  Engine.prototype.noteOn = function (note, velocity) {
    var parts = this.parts;
    if (parts.performance.noteOn(wholeNumber(num(note, 60), 60), num(velocity, 100)))
      parts.glottis.onset(parts.lungs.pressure());
  };

  Engine.prototype.noteOff = function (note) {
    this.parts.performance.noteOff(wholeNumber(num(note, 60), 60));
  };

  Engine.prototype.allOff = function () {
    this.parts.performance.allOff();
  };

  Engine.prototype.setCtl = function (name, value) {
    this.parts.performance.setCtl(name, num(value, 0));
  };

  // ---- parameters ----------------------------------------------------------------------------
  // The storage the caller writes; apply() then puts it in force.
  Engine.prototype.params = function () {
    return this.settings;
  };

  // A "p" message: any subset of the parameter set, then apply(). A numeric key takes a
  // number, or a string that reads as one; anything else is ignored. The shape takes a name or
  // 8 drawn areas; anything else makes it "cat". Anything but a plain object changes nothing.
  Engine.prototype.update = function (values) {
    if (values === null || typeof values !== "object" || Array.isArray(values))
      return;
    var v = this.settings, name = null, areas = null;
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
        v.p[slot] = x;
    }
    if (name !== null) {
      v.shapeName = name;
      v.drawn = false;
    } else if (areas !== null) {
      v.drawnAreas.set(areas);
      v.drawn = true;
    }
    this.apply();
  };

  // Recomputes the shape in force and every part's coefficients from params(). A slot holding a
  // non-finite value goes back to its last finite value; finite values are held within a
  // million either way.
  Engine.prototype.apply = function () {
    var v = this.settings, p = v.p, parts = this.parts;
    for (var i = 0; i < p.length; i++) {
      if (isFinite(p[i])) this.lastFinite[i] = p[i] = clampd(p[i], -MAX_PARAM, MAX_PARAM);
      else p[i] = this.lastFinite[i];
    }
    var shape = shapeInForce(v);
    this.scale = bodyScale(p[P_size]);
    parts.performance.prepare(this.scale);
    parts.lungs.prepare(v, this.scale);
    parts.pitch.prepare(v, this.scale);
    parts.glottis.prepare(v, this.scale);
    parts.breathNoise.prepare(v, this.scale);
    parts.throat.prepare(v, this.scale, shape);
    parts.chest.prepare(v, this.scale);
    parts.output.prepare(v);
  };

  // ---- the control tick: everything that moves at the speed of a gesture, every 32 samples ----
  Engine.prototype.tick = function () {
    var parts = this.parts, player = parts.performance, lungs = parts.lungs, pitch = parts.pitch;
    var glottis = parts.glottis, throat = parts.throat;
    player.tick(lungs.pressure(), pitch.slowDrift());

    // Breath and pitch.
    pitch.waver(player);
    lungs.tick(player, pitch.bodyShake(), pitch.pressureDrift());
    pitch.aim(player);
    var Pl = lungs.pressure(), lf = pitch.logPitch(), inh = lungs.inBreath();

    // Folds, then the shape of the throat and what follows from the mouth's opening.
    glottis.tick(player, lungs.abduction(), lf);
    throat.tick(player, inh, Pl, pitch.bodyShake());
    parts.chest.tick(throat.opening());
    parts.breathNoise.tick(player, lf, inh, throat.opening());
    glottis.tuneSlices();

    var tele = this.tele;
    tele.area.set(throat.areas());
    tele.jaw = throat.jaw();
    tele.lung = lungs.air();
    tele.ps = Pl;
    tele.f0 = Math.exp(lf);
    tele.amin = glottis.mainFolds().amin;
    tele.eff = player.drive().effort;
    tele.growl = glottis.growl();
    tele.inh = inh;

    // Numbers below the smallest normal one go to 0 (see flush).
    player.flush();
    pitch.flush();
    glottis.flush();
    parts.breathNoise.flush();
    throat.flush();
    parts.chest.flush();
    parts.output.flush();
  };

  // ---- the sample loop ---------------------------------------------------------------------------
  // n samples of the dry voice into L and R (identical channels). Each stage reads the parts it
  // listens to and leaves its result in its own members: a number passed to or returned from a
  // call the compiler does not inline is boxed on the heap, and this runs 48000 times a second.
  Engine.prototype.render = function (L, R, n) {
    var parts = this.parts, lungs = parts.lungs, pitch = parts.pitch, glottis = parts.glottis;
    var breathNoise = parts.breathNoise, throat = parts.throat, chest = parts.chest;
    var output = parts.output, stroboscope = parts.stroboscope;
    for (var i = 0; i < n; i++) {
      if (--this.cc <= 0) {
        this.cc = CT;
        this.tick();
      }
      lungs.process();
      pitch.process();
      glottis.process(lungs, pitch, throat);
      breathNoise.process(glottis);
      throat.process(breathNoise, glottis);
      chest.process(throat);
      output.process(throat, chest);
      stroboscope.record(glottis);
      L[i] = R[i] = output.y;
    }
  };

  // ---- for the screen -------------------------------------------------------------------------
  Engine.prototype.telemetry = function () {
    return this.tele;
  };

  // nf frames of 11 values spanning one cycle of the main folds (into out, if given).
  Engine.prototype.strobe = function (nf, out) {
    out = out || new Float32Array(nf * STROBE_VALUES);
    return this.parts.stroboscope.snapshot(nf, this.parts.pitch.logPitch(), out);
  };

  Engine.prototype.sampleRate = function () { return this.sr; };
  Engine.prototype.body = function () { return this.scale; };

  // ---- the parts, to read ---------------------------------------------------------------------
  Engine.prototype.performance = function () { return this.parts.performance; };
  Engine.prototype.lungs = function () { return this.parts.lungs; };
  Engine.prototype.pitch = function () { return this.parts.pitch; };
  Engine.prototype.glottis = function () { return this.parts.glottis; };
  Engine.prototype.breathNoise = function () { return this.parts.breathNoise; };
  Engine.prototype.throat = function () { return this.parts.throat; };
  Engine.prototype.chest = function () { return this.parts.chest; };
  Engine.prototype.output = function () { return this.parts.output; };
  Engine.prototype.stroboscope = function () { return this.parts.stroboscope; };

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
        // The engine writes the same sample to both channels, so the left one tells.
        for (var i = 0; i < n; i++) {
          var l = L[i];
          if (l >= -1 && l <= 1) continue;
          L.fill(0, i);
          R.fill(0, i);
          this.engine = this.freshVoice();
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

      // A new engine at the same rate with the blown one's parameters and shape.
      freshVoice() {
        var fresh = new dsp.Engine(sampleRate, this.random), from = this.engine.params(), to = fresh.params();
        to.p.set(from.p);
        to.shapeName = from.shapeName;
        to.drawn = from.drawn;
        to.drawnAreas.set(from.drawnAreas);
        fresh.apply();
        return fresh;
      }

      telemetry() {
        var t = this.engine.telemetry();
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
