// Vorrel's page controller: the parameter set and its controls, the engine, the bestiary, the
// space, the recording and the public object window.Vorrel. Runs once, after dsp.js, ir.js and
// presets.js; inside the plug-in the bridge has already swapped the audio and MIDI objects.
(function () {
  "use strict";

  // ---- tables -----------------------------------------------------------------------------------
  var DSP = VorrelDSP();
  var DEF = DSP.DEF;
  var KEYS = Object.keys(DEF);
  var SHAPES = DSP.SHAPES;
  var SPACES = VorrelSpaces.SPACES;
  var FACTORY = VORREL_PRESETS;

  var USER_KEY = "vorrel.user";
  var USER_GROUP = "User presets";
  var DEFAULT_SPACE = "Pine Forest";
  var DRY = "Dry";
  var NAME_MAX = 40;
  var SHIFTS = [-24, -12, 0, 12, 24];

  var TEXT = {
    wakeFailed: "Audio could not start: ",
    noWorklet: "this copy of the voice model has no audio worklet",
    stopSave: "Stop + save",
    drawn: "(drawn)",
    drawnTitle: "Drag the throat drawing to make one",
    endless: "endless",
    imported: "Imported",
    deleteTitle: "Delete this preset",
    deleteAsk: "Delete?",
    deleteYes: "Delete",
    deleteNo: "Cancel",
    namePlaceholder: "New preset...",
    save: "Save",
    voiceKey: "Voice",
    midiNote: " (MIDI ",
    midiMissing: "MIDI is not available in this browser (Chrome or Edge have it).",
    midiConnected: "Connected: ",
    midiNone: "No MIDI keyboard found. Plug one in; it is picked up straight away.",
    midiDeclined: "MIDI permission was declined. Allow MIDI for this page in the browser and reload.",
    lungs: "LUNGS",
    pitch: "PITCH",
    loudness: "LOUDNESS",
    keyDown: "key down",
    keyUp: "key up",
    keyPitch: "key pitch",
    byFolds: "by the folds",
    lips: "lips",
    width: "width",
    length: "length",
    jawRest: "jaw at rest",
    jawEffort: "jaw at full effort",
    softTissue: "soft tissue",
    lungCapacity: "lung capacity",
    attack: "attack ",
    release: "release ",
    scoop: "scoop ",
    glide: "glide ",
    follow: "climbs with effort ",
    semitones: " st"
  };

  // The "All controls" rows: every parameter but distance and trim, with its range and scale.
  var LOG = "log", LIN = "linear", CHOICE = "choice";
  var GROUPS = [
    { name: "Animal", col: 0 }, { name: "Vocal folds", col: 1 }, { name: "Breath", col: 0 },
    { name: "Motion", col: 2 }, { name: "Body", col: 2 }, { name: "Output", col: 2 }
  ];
  var CONTROLS = [
    [0, "size", "Size", 0.25, 4, LOG, "x"],
    [0, "pitch", "Pitch", 20, 3000, LOG, "Hz"],
    [0, "tract", "Throat length", 6, 400, LOG, "cm"],
    [0, "shape", "Throat shape", 0, 0, CHOICE, ""],
    [0, "jaw", "Jaw at rest", 0, 1, LIN, ""],
    [0, "jawFollow", "Jaw follows effort", 0, 1, LIN, ""],
    [0, "flesh", "Soft tissue", 0, 1, LIN, ""],
    [1, "power", "Lung power", 0.1, 1.5, LIN, ""],
    [1, "stiffness", "Stiffness", 0, 1, LIN, ""],
    [1, "press", "Pressed to breathy", 0, 1, LIN, ""],
    [1, "edge", "Edge", 0, 1, LIN, ""],
    [1, "snap", "Snap", 0, 1, LIN, ""],
    [1, "rough", "Roughness", 0, 1, LIN, ""],
    [1, "chaos", "Unrest", 0, 1, LIN, ""],
    [1, "couple", "Throat feedback", 0, 1, LIN, ""],
    [1, "voice2", "Second voice", 0, 1, LIN, ""],
    [1, "ratio2", "Second voice ratio", 0.5, 3, LOG, "x"],
    [1, "growl", "Growl", 0, 1, LIN, ""],
    [1, "growlHz", "Growl rate", 8, 150, LOG, "Hz"],
    [2, "noise", "Breath noise", 0, 1, LIN, ""],
    [2, "hiss", "Teeth hiss", 0, 1, LIN, ""],
    [2, "wet", "Wet", 0, 1, LIN, ""],
    [2, "lungs", "Lung capacity", 1, 30, LOG, "s"],
    [2, "inhale", "Inhale loudness", 0, 1, LIN, ""],
    [3, "attack", "Attack", 0.005, 0.5, LOG, "s"],
    [3, "release", "Release", 0.02, 2, LOG, "s"],
    [3, "glide", "Pitch glide", 0.003, 0.5, LOG, "s"],
    [3, "pitchFollow", "Pitch follows effort", 0, 8, LIN, "st"],
    [3, "scoop", "Onset scoop", -6, 8, LIN, "st"],
    [3, "vibRate", "Vibrato rate", 0.5, 12, LIN, "Hz"],
    [3, "vibDepth", "Vibrato depth", 0, 1, LIN, "st"],
    [3, "trillRate", "Trill rate", 8, 50, LIN, "Hz"],
    [3, "drift", "Drift", 0, 1, LIN, ""],
    [3, "bend", "Bend range", 1, 24, LIN, "st"],
    [4, "chest", "Chest", 0, 1, LIN, ""],
    [4, "chestHz", "Chest pitch", 25, 600, LOG, "Hz"],
    [5, "gain", "Volume", 0, 1.5, LIN, ""]
  ].map(function (r) {
    return { group: r[0], key: r[1], label: r[2], lo: r[3], hi: r[4], scale: r[5], unit: r[6] };
  });
  var ROW = {};
  CONTROLS.forEach(function (r) { ROW[r.key] = r; });

  // The five pads of the All controls view: two parameters each, across and up.
  var PADS = [
    { name: "Voice", x: "press", y: "power" },
    { name: "Second voice", x: "ratio2", y: "voice2", guides: [0.5, 1, 1.5, 2, 3] },
    { name: "Breakage", x: "chaos", y: "rough" },
    { name: "Growl", x: "growlHz", y: "growl" },
    { name: "Vibrato", x: "vibRate", y: "vibDepth" }
  ];

  // The reverb card's sliders over the place fields; "%" rows read in percent, "x" rows as a factor.
  var PLACE_ROWS = [
    { label: "Mix", field: "mix", lo: 0, hi: 1, scale: LIN, unit: "%" },
    { label: "Size", field: "size", lo: 0.5, hi: 2, scale: LOG, unit: "x" },
    { label: "Distance", field: "dist", lo: 0, hi: 1, scale: LIN, unit: "%" },
    { label: "Brightness", field: "bright", lo: 0.5, hi: 2, scale: LOG, unit: "x" }
  ];

  // The on-screen keyboard, C2 to B5, and the computer keys that play it: each row's caps from
  // its first note up, each cap standing for one physical key (letters and digits by name).
  var ZONES = DSP.ZONES;
  var LO = ZONES.callLo, HI = ZONES.modHi;
  var TYPED_ROWS = [
    { from: ZONES.callLo, caps: "1234567890-=" },
    { from: ZONES.voiceLo, caps: "ZSXDCVGBHNJM,L.;/" },
    { from: ZONES.modLo, caps: "QWERTYUIOP[]" }
  ];
  var PUNCTUATION = {
    "-": "Minus", "=": "Equal", ",": "Comma", ".": "Period", ";": "Semicolon", "/": "Slash",
    "[": "BracketLeft", "]": "BracketRight"
  };
  var TYPED_VELOCITY = 104;

  // The Standard view's macro column: three parameters' own rows, then three nudges.
  var MACROS = [
    { key: "size" },
    { key: "pitch" },
    { key: "stiffness" },
    { label: "Battered", nudge: "battered",
      w: { rough: 0.45, chaos: 0.4, drift: 0.4, press: 0.25, noise: 0.25, power: -0.15 } },
    { label: "Fury", nudge: "fury",
      w: { power: 0.45, edge: 0.35, growl: 0.3, pitchFollow: 2.5, jawFollow: 0.3, rough: 0.1 } },
    { label: "Gurgle", nudge: "gurgle", w: { wet: 0.7, noise: 0.12, flesh: 0.25 } }
  ];
  var NUDGES = MACROS.filter(function (m) { return m.nudge; });
  var NUDGE_SNAP = 0.04;

  function $(id) { return document.getElementById(id); }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function clamp(x, a, b) { return x < a ? a : x > b ? b : x; }

  function isRecord(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

  // ---- parameters: the page's copy, scales and readouts -----------------------------------------
  var params = {};
  var base = {};
  var mval = { battered: 0, fury: 0, gurgle: 0 };
  KEYS.forEach(function (k) { params[k] = DEF[k]; });

  function copyValue(v) { return Array.isArray(v) ? v.slice() : v; }

  function copyParams() {
    var p = {};
    KEYS.forEach(function (k) { p[k] = copyValue(params[k]); });
    return p;
  }

  // Outside values (states, stored and imported beasts) are taken only when they have the key's
  // kind: a finite number, or for the shape a known name or 8 finite numbers.
  function fits(k, v) {
    if (k === "shape") {
      if (typeof v === "string") return Object.prototype.hasOwnProperty.call(SHAPES, v);
      return Array.isArray(v) && v.length === 8 &&
        v.every(function (a) { return typeof a === "number" && isFinite(a); });
    }
    return typeof v === "number" && isFinite(v);
  }

  function validParams(p) {
    var out = {};
    if (!isRecord(p)) return out;
    KEYS.forEach(function (k) {
      if (Object.prototype.hasOwnProperty.call(p, k) && fits(k, p[k])) out[k] = copyValue(p[k]);
    });
    return out;
  }

  // A whole set arrives (a beast or a saved state): the values that fit go over the current
  // ones, the distance stays the space's, the engine hears the whole set, the macros re-centre.
  function takeParams(from) {
    var p = validParams(from);
    Object.keys(p).forEach(function (k) { params[k] = p[k]; });
    params.distance = place.dist;
    sendParams(copyParams());
    resetMacros();
    showParams();
  }

  // The position 0..1 of a value on a row's scale (log or linear).
  function position(r, v) {
    var x = r.scale === LOG ? Math.log(v / r.lo) / Math.log(r.hi / r.lo) : (v - r.lo) / (r.hi - r.lo);
    return isFinite(x) ? clamp(x, 0, 1) : 0;
  }

  function pos(k) {
    var r = ROW[k];
    return !r || r.scale === CHOICE ? 0 : position(r, params[k]);
  }

  function valueAt(r, x) {
    x = clamp(x, 0, 1);
    return r.scale === LOG ? r.lo * Math.pow(r.hi / r.lo, x) : r.lo + (r.hi - r.lo) * x;
  }

  function setPos(k, x) {
    var r = ROW[k];
    if (!r || r.scale === CHOICE) return;
    setUser(k, valueAt(r, Number(x)));
  }

  function fmt(k) {
    var r = ROW[k], v = params[k];
    if (k === "lungs" && v >= 29.5) return TEXT.endless;
    var a = Math.abs(v);
    var text = v.toFixed(a >= 100 ? 0 : a >= 10 ? 1 : 2);
    return r && r.unit ? text + " " + r.unit : text;
  }

  // ---- engine: messages, start and telemetry ----------------------------------------------------
  var IN_DAW = (function () {
    try {
      var d = window.__JUCE__.initialisationData.inDaw;
      return Array.isArray(d) && d[0] === true;
    } catch (e) {
      return false;
    }
  }());

  // Inside the plug-in (either wrapper) the engine's telemetry and spectrum come through the
  // event bridge in batches, about 30 a second; the drawings follow them (see `unchanged`).
  var BATCHED = !!(window.__JUCE__ && window.__JUCE__.backend);

  var ctx = null, node = null, analyser = null;

  // The telemetry of a resting beast, shown until the engine reports, and in place of any
  // field that arrives missing or not finite.
  var RESTING = { area: SHAPES.cat.slice(), jaw: 0.3, lung: 1, ps: 0, f0: 0, amin: 0.05, eff: 0, growl: 0, inh: 0 };
  var TELE_NUMBERS = ["jaw", "lung", "ps", "f0", "amin", "eff", "growl", "inh"];
  var SECTIONS = DSP.NSEG;           // throat sections
  var SLICES = DSP.NSL;              // slices of the main folds
  // A stroboscope frame: each slice's left and right displacement, then the rest gap.
  var STROBE_STEPS = 24, STROBE_VALUES = 2 * SLICES + 1;
  var tele = RESTING;
  var teleSeen = false;      // a record came since the last animation frame
  var strobe = null;         // the fold motion of the last record: STROBE_STEPS frames of STROBE_VALUES
  var strobeMax = 0;         // the largest fold displacement in it

  function send(msg) {
    if (node) node.port.postMessage(msg);
  }

  function sendParams(p) { send({ t: "p", p: p }); }

  function setParam(k, v) {
    params[k] = v;
    var p = {};
    p[k] = copyValue(v);
    sendParams(p);
  }

  function onEngine(e) {
    var m = e && e.data;
    if (!isRecord(m)) return;
    if (m.t === "tele") takeTele(m);
    else if (m.t === "rec") takeBlock(m);
  }

  // An array (or typed array) of n finite numbers, else null.
  function finiteList(v, n) {
    if (!v || v.length !== n) return null;
    for (var i = 0; i < n; i++) if (typeof v[i] !== "number" || !isFinite(v[i])) return null;
    return v;
  }

  // The displays read this record every frame, so it is checked once, here.
  function takeTele(m) {
    var t = { area: finiteList(m.area, SECTIONS) || RESTING.area };
    TELE_NUMBERS.forEach(function (k) {
      t[k] = typeof m[k] === "number" && isFinite(m[k]) ? m[k] : RESTING[k];
    });
    tele = t;
    teleSeen = true;
    strobe = finiteList(m.st, STROBE_STEPS * STROBE_VALUES);
    strobeMax = 0;
    if (!strobe) return;
    for (var i = 0; i < strobe.length; i++)
      if (i % STROBE_VALUES !== STROBE_VALUES - 1) strobeMax = Math.max(strobeMax, Math.abs(strobe[i]));
  }

  // UTF-8 text as a base64 data: URL, built in slices so a long module does not overflow the
  // argument list of fromCharCode.
  function dataUrl(text) {
    var bytes = new TextEncoder().encode(text), bin = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return "data:text/javascript;base64," + btoa(bin);
  }

  function loadWorklet(c) {
    if (typeof DSP.workletSource !== "function") return Promise.reject(new Error(TEXT.noWorklet));
    var text = DSP.workletSource();
    return c.audioWorklet.addModule(dataUrl(text)).catch(function () {
      var url = URL.createObjectURL(new Blob([text], { type: "text/javascript" }));
      return c.audioWorklet.addModule(url).then(function () { URL.revokeObjectURL(url); });
    });
  }

  function wake() {
    if (ctx) {
      if (node) ctx.resume();
      return;
    }
    var c;
    try {
      var Context = window.AudioContext || window.webkitAudioContext;
      c = ctx = new Context({ latencyHint: "interactive" });
    } catch (e) {
      wakeFailed(null, e);
      return;
    }
    $("wakeErr").textContent = "";
    loadWorklet(c).then(function () {
      if (ctx !== c) return;
      var n = new AudioWorkletNode(c, "vorrel", { numberOfInputs: 0, outputChannelCount: [2] });
      analyser = c.createAnalyser();
      analyser.fftSize = 4096;
      analyser.smoothingTimeConstant = 0;
      place.dry = c.createGain();
      place.wet = c.createGain();
      place.conv = c.createConvolver();
      place.conv.normalize = false;
      var out = c.createGain();
      n.connect(place.dry);
      n.connect(place.conv);
      place.conv.connect(place.wet);
      place.dry.connect(out);
      place.wet.connect(out);
      out.connect(analyser);
      out.connect(c.destination);
      node = n;
      placeBuild(false);
      n.port.onmessage = onEngine;
      sendParams(copyParams());
      $("wake").hidden = true;
      return c.resume();
    }).catch(function (e) { wakeFailed(c, e); });
  }

  // Forget the half-made engine so that the next click starts again from scratch.
  function wakeFailed(c, e) {
    $("wakeErr").textContent = TEXT.wakeFailed + (e && e.message ? e.message : String(e));
    if (c && ctx !== c) return;
    ctx = null;
    node = null;
    analyser = null;
    place.dry = place.wet = place.conv = null;
    if (c) {
      try { c.close().catch(function () {}); } catch (err) { /* already closed */ }
    }
  }

  // ---- header: view switch and dialogs ----------------------------------------------------------
  function showView(v) {
    $("viewStd").hidden = v !== "std";
    $("viewAll").hidden = v !== "all";
    document.querySelectorAll(".seg.view button").forEach(function (b) {
      b.classList.toggle("on", b.dataset.v === v);
    });
    $("stage").scrollTop = 0;
  }

  function buildViewSwitch() {
    document.querySelectorAll(".seg.view button").forEach(function (b) {
      b.addEventListener("click", function () { showView(b.dataset.v); });
    });
  }

  // A dialog opens with its button and closes with its Close button, a click on its backdrop
  // or Escape; Escape is taken in the capture phase, and kept from the page only when it
  // closed something.
  function dialog(box, openButton, closeButton) {
    var d = {
      open: function () { box.hidden = false; },
      close: function () { box.hidden = true; },
      isOpen: function () { return !box.hidden; }
    };
    if (openButton) openButton.addEventListener("click", d.open);
    closeButton.addEventListener("click", d.close);
    box.addEventListener("click", function (e) { if (e.target === box) d.close(); });
    window.addEventListener("keydown", function (e) {
      if (e.key !== "Escape" || !d.isOpen()) return;
      d.close();
      e.stopPropagation();
    }, true);
    return d;
  }

  // ---- header: the browser's recording ----------------------------------------------------------
  var take = null;
  var recordText = $("rec").textContent;    // the button's own text, from the page

  function takeBlock(m) {
    if (take && m.l && m.r && m.l.length === m.r.length) take.push([m.l, m.r]);
  }

  function toggleRecording() {
    var button = $("rec");
    if (!node) return;
    if (!take) {
      take = [];
      button.classList.add("hot");
      button.textContent = TEXT.stopSave;
      send({ t: "rec", on: true });
      return;
    }
    var blocks = take;
    take = null;
    button.classList.remove("hot");
    button.textContent = recordText;
    send({ t: "rec", on: false });
    finishTake(blocks);
  }

  function finishTake(blocks) {
    var frames = 0;
    blocks.forEach(function (b) { frames += b[0].length; });
    if (frames === 0) return;
    var L = new Float32Array(frames), R = new Float32Array(frames), at = 0;
    blocks.forEach(function (b) {
      L.set(b[0], at);
      R.set(b[1], at);
      at += b[0].length;
    });
    var rate = ctx.sampleRate;
    if (!place.active()) {
      saveWav(L, R, rate);
      return;
    }
    // Offline rendering through the space; should it fail the dry take is still saved.
    renderWet(L, R, rate).then(function (w) { saveWav(w[0], w[1], rate); },
      function () { saveWav(L, R, rate); });
  }

  function renderWet(L, R, rate) {
    return new Promise(function (resolve) {
      var impulse = place.conv.buffer, frames = L.length;
      var g = placeTargets();
      var off = new OfflineAudioContext(2, frames + impulse.length, rate);
      var dry = off.createBuffer(2, frames, rate);
      dry.copyToChannel(L, 0);
      dry.copyToChannel(R, 1);
      var src = off.createBufferSource();
      src.buffer = dry;
      var dryGain = off.createGain(), wetGain = off.createGain(), conv = off.createConvolver();
      dryGain.gain.value = g.dry;
      wetGain.gain.value = g.wet;
      conv.normalize = false;
      conv.buffer = impulse;
      src.connect(dryGain).connect(off.destination);
      src.connect(conv).connect(wetGain).connect(off.destination);
      src.start(0);
      resolve(off.startRendering());
    }).then(function (out) {
      var l = out.getChannelData(0), r = out.getChannelData(1), n = out.length;
      while (n > L.length && Math.abs(l[n - 1]) < 0.0001 && Math.abs(r[n - 1]) < 0.0001) n--;
      return [l.subarray(0, n), r.subarray(0, n)];
    });
  }

  // 16-bit stereo PCM with the plain 44-byte header.
  function wavBytes(L, R, rate) {
    var n = L.length, buf = new ArrayBuffer(44 + 4 * n), d = new DataView(buf);
    function tag(at, s) { for (var i = 0; i < 4; i++) d.setUint8(at + i, s.charCodeAt(i)); }
    tag(0, "RIFF");
    d.setUint32(4, 36 + 4 * n, true);
    tag(8, "WAVE");
    tag(12, "fmt ");
    d.setUint32(16, 16, true);
    d.setUint16(20, 1, true);
    d.setUint16(22, 2, true);
    d.setUint32(24, rate, true);
    d.setUint32(28, 4 * rate, true);
    d.setUint16(32, 4, true);
    d.setUint16(34, 16, true);
    tag(36, "data");
    d.setUint32(40, 4 * n, true);
    for (var i = 0, at = 44; i < n; i++, at += 4) {
      d.setInt16(at, Math.trunc(clamp(L[i], -1, 1) * 32767) || 0, true);
      d.setInt16(at + 2, Math.trunc(clamp(R[i], -1, 1) * 32767) || 0, true);
    }
    return buf;
  }

  function two(n) { return (n < 10 ? "0" : "") + n; }

  function saveWav(L, R, rate) {
    var t = new Date();
    var stamp = t.getFullYear() + two(t.getMonth() + 1) + two(t.getDate()) + "-" +
      two(t.getHours()) + two(t.getMinutes()) + two(t.getSeconds());
    download("vorrel-" + stamp + ".wav", new Blob([wavBytes(L, R, rate)], { type: "audio/wav" }));
  }

  // Offers a file to the user. Inside the plug-in the bridge turns this click into its own
  // save dialog, reading the blob: address soon after; the address is kept alive long enough.
  function download(name, blob) {
    var url = URL.createObjectURL(blob);
    var a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }

  // ---- bestiary: factory and user presets -------------------------------------------------------
  var user = [];
  var current = -1;

  function storage() {
    try { return window.localStorage; } catch (e) { return null; }
  }

  // An outside name made text (cut to `max` characters when given); none gives "Imported".
  function nameText(v, max) {
    var name = v === undefined || v === null ? "" : String(v);
    if (max) name = Array.from(name).slice(0, max).join("");
    return name.trim() === "" ? TEXT.imported : name;
  }

  // Entries that are not records with an object p are dropped; every entry lands in the user
  // group, with its name as text.
  function userRecord(e) {
    if (!isRecord(e) || !isRecord(e.p)) return null;
    return { name: nameText(e.name), group: USER_GROUP, p: e.p };
  }

  function loadUser() {
    var list = [];
    try {
      var s = storage(), text = s && s.getItem(USER_KEY);
      list = JSON.parse(text || "[]");
    } catch (e) {
      list = [];
    }
    user = Array.isArray(list) ? list.map(userRecord).filter(Boolean) : [];
  }

  function saveUser() {
    try {
      storage().setItem(USER_KEY, JSON.stringify(user));
    } catch (e) { /* the list holds for this page's life */ }
  }

  function combined() { return FACTORY.concat(user); }

  function applyPreset(i) {
    var entry = combined()[i];
    if (!entry) return;
    current = i;
    KEYS.forEach(function (k) { params[k] = DEF[k]; });
    takeParams(entry.p);
    $("name").textContent = entry.name;
    markPreset();
    $("userName").value = i >= FACTORY.length ? entry.name : "";
  }

  function markPreset() {
    document.querySelectorAll("#bestiary .pre").forEach(function (b) {
      b.classList.toggle("on", Number(b.dataset.i) === current);
    });
    document.querySelectorAll("#bestiary .prerow").forEach(function (r) { r.classList.remove("confirm"); });
  }

  function binIcon() {
    var ns = "http://www.w3.org/2000/svg";
    var svg = document.createElementNS(ns, "svg"), path = document.createElementNS(ns, "path");
    svg.setAttribute("viewBox", "0 0 14 16");
    svg.setAttribute("aria-hidden", "true");
    path.setAttribute("d", "M1 3.5h12M5 3.5V1.5h4v2M2.5 3.5l1 11h7l1-11M5.5 6v6M8.5 6v6");
    path.setAttribute("fill", "none");
    path.setAttribute("stroke", "currentColor");
    path.setAttribute("stroke-width", "1.4");
    svg.appendChild(path);
    return svg;
  }

  function deleteUser(u) {
    user.splice(u, 1);
    saveUser();
    current = 0;
    buildBestiary();
    applyPreset(0);
  }

  function buildBestiary() {
    var list = $("bestiary"), entries = combined(), group = null;
    var typed = $("userName") ? $("userName").value : "";
    list.replaceChildren();
    entries.forEach(function (entry, i) {
      if (entry.group !== group) {
        group = entry.group;
        list.appendChild(el("div", "grp", group));
      }
      var b = el("button", "pre" + (i === current ? " on" : ""), entry.name);
      b.dataset.i = String(i);
      b.title = entry.name;
      b.addEventListener("click", function () { applyPreset(i); });
      if (i < FACTORY.length) {
        list.appendChild(b);
        return;
      }
      var row = el("div", "prerow"), del = el("button", "pdel"), conf = el("div", "pconf");
      del.title = TEXT.deleteTitle;
      del.appendChild(binIcon());
      del.addEventListener("click", function () { row.classList.add("confirm"); });
      var yes = el("button", "btn danger", TEXT.deleteYes), no = el("button", "btn", TEXT.deleteNo);
      yes.addEventListener("click", function () { deleteUser(i - FACTORY.length); });
      no.addEventListener("click", function () { row.classList.remove("confirm"); });
      conf.append(el("span", "", TEXT.deleteAsk), yes, no);
      row.append(b, del, conf);
      list.appendChild(row);
    });
    var box = el("div", "userbox"), field = el("input"), save = el("button", "btn", TEXT.save);
    field.type = "text";
    field.id = "userName";
    field.maxLength = NAME_MAX;
    field.placeholder = TEXT.namePlaceholder;
    field.value = typed;
    field.addEventListener("keydown", function (e) { if (e.key === "Enter") saveCurrent(); });
    save.id = "uSave";
    save.addEventListener("click", saveCurrent);
    box.append(field, save);
    list.appendChild(box);
  }

  function currentRecord(name) {
    return { name: name, group: USER_GROUP, p: copyParams() };
  }

  function saveCurrent() {
    var field = $("userName"), name = field.value.trim();
    if (name === "") {
      field.focus();
      return;
    }
    var at = -1;
    user.forEach(function (u, i) { if (u.name === name) at = i; });
    if (at < 0) {
      user.push(currentRecord(name));
      at = user.length - 1;
    } else {
      user[at] = currentRecord(name);
    }
    saveUser();
    current = FACTORY.length + at;
    buildBestiary();
    applyPreset(current);
  }

  function exportName(name) {
    return name.replace(/[^\p{L}\p{N}_\- ]+/gu, "") + ".vorrel.json";
  }

  function exportCurrent() {
    var name = $("userName").value.trim() || $("name").textContent;
    var text = JSON.stringify(currentRecord(name), null, 1);
    download(exportName(name), new Blob([text], { type: "application/json" }));
  }

  function importText(text) {
    var data;
    try { data = JSON.parse(text); } catch (e) { return; }
    if (!isRecord(data) || !isRecord(data.p)) return;
    user.push({ name: nameText(data.name, NAME_MAX), group: USER_GROUP, p: validParams(data.p) });
    saveUser();
    current = FACTORY.length + user.length - 1;
    buildBestiary();
    applyPreset(current);
  }

  function buildBeastButtons() {
    var file = $("uFile");
    $("uExp").addEventListener("click", exportCurrent);
    $("uImp").addEventListener("click", function () { file.click(); });
    file.addEventListener("change", function () {
      var f = file.files && file.files[0];
      file.value = "";
      if (f) f.text().then(importText, function () {});
    });
  }

  // ---- standard view: macros and shared slider rows ---------------------------------------------
  var views = [];          // every slider and choice row, for showParams
  var showQueued = false;

  function slider() {
    var s = el("input");
    s.type = "range";
    s.min = "0";
    s.max = "1";
    s.step = "0.001";
    return s;
  }

  // Puts a slider at position x and fills its track from the left end, or from the centre.
  function setSlider(s, x, centred) {
    s.value = String(x);
    var a = centred ? Math.min(x, 0.5) : 0, b = centred ? Math.max(x, 0.5) : x;
    s.style.setProperty("--a", a.toFixed(4));
    s.style.setProperty("--b", b.toFixed(4));
  }

  // A labelled row (mac or ctl): label, control, readout.
  function sliderRow(cls, label, onMove) {
    var row = el("div", cls), l = el("label", "", label), s = slider(), out = el("output");
    s.setAttribute("aria-label", label);
    s.addEventListener("input", function () { onMove(Number(s.value)); });
    row.append(l, s, out);
    return { row: row, slider: s, out: out };
  }

  // A parameter's row, labelled, placed and read out as the controls table says.
  function paramRow(cls, k) {
    var v = sliderRow(cls, ROW[k].label, function (x) { setPos(k, x); });
    v.show = function () {
      setSlider(v.slider, pos(k));
      v.out.textContent = fmt(k);
    };
    return v;
  }

  function contrib(k) {
    var s = 0;
    NUDGES.forEach(function (m) { if (m.w[k] !== undefined) s += mval[m.nudge] * m.w[k]; });
    return s;
  }

  function setUser(k, v) {
    base[k] = typeof v === "number" ? v - contrib(k) : copyValue(v);
    setParam(k, v);
    queueShow();
  }

  function setMacro(key, value) {
    mval[key] = Math.abs(value) < NUDGE_SNAP ? 0 : value;
    var p = {};
    NUDGES.forEach(function (m) {
      Object.keys(m.w).forEach(function (k) {
        var r = ROW[k];
        params[k] = p[k] = clamp(base[k] + contrib(k), r.lo, r.hi);
      });
    });
    sendParams(p);
    queueShow();
  }

  function resetMacros() {
    NUDGES.forEach(function (m) { mval[m.nudge] = 0; });
    KEYS.forEach(function (k) { base[k] = copyValue(params[k]); });
  }

  function signed(v) { return v === 0 ? "0" : (v > 0 ? "+" : "") + v.toFixed(2); }

  function buildMacros() {
    var box = $("macros");
    MACROS.forEach(function (m) {
      var r;
      if (m.nudge) {
        r = sliderRow("mac", m.label, function (x) { setMacro(m.nudge, 2 * x - 1); });
        var track = el("div", "mtrack centred");
        r.row.replaceChild(track, r.slider);
        track.appendChild(r.slider);
        r.slider.addEventListener("dblclick", function () { setMacro(m.nudge, 0); });
        r.show = function () {
          setSlider(r.slider, (mval[m.nudge] + 1) / 2, true);
          r.out.textContent = signed(mval[m.nudge]);
        };
      } else {
        r = paramRow("mac", m.key);
      }
      box.appendChild(r.row);
      views.push(r);
    });
  }

  function showParams() {
    views.forEach(function (v) { v.show(); });
  }

  function queueShow() {
    if (showQueued) return;
    showQueued = true;
    requestAnimationFrame(function () {
      showQueued = false;
      showParams();
    });
  }

  // ---- standard view: the space -----------------------------------------------------------------
  var place = {
    sel: DEFAULT_SPACE, on: true, key: DEFAULT_SPACE, mix: 0.3, size: 1, dist: 0, bright: 1,
    dry: null, wet: null, conv: null,
    active: function () {
      return !!(place.conv && place.conv.buffer) && place.key !== DRY && place.mix > 0.001;
    }
  };
  var PLACE_FIELDS = { sel: "string", on: "boolean", mix: "number", size: "number", dist: "number", bright: "number" };
  var buildTimer = 0;
  var spaceMenu = null;

  function findSpace(name) {
    for (var i = 0; i < SPACES.length; i++) if (SPACES[i].name === name) return SPACES[i];
    return null;
  }

  function placeTargets() {
    var m = place.key === DRY ? 0 : place.mix;
    return {
      dry: Math.cos(m * Math.PI / 2),
      wet: Math.sin(m * Math.PI / 2) * 2.4 * (1 + 2.5 * place.dist)
    };
  }

  function placeGains() {
    if (!place.dry || !place.wet) return;
    var g = placeTargets(), t = ctx.currentTime;
    place.dry.gain.setTargetAtTime(g.dry, t, 0.03);
    place.wet.gain.setTargetAtTime(g.wet, t, 0.03);
  }

  function placeBuild(soon) {
    clearTimeout(buildTimer);
    if (soon) {
      buildTimer = setTimeout(function () { placeBuild(false); }, 120);
      return;
    }
    if (!ctx || !place.conv) {
      placeGains();
      return;
    }
    var sp = findSpace(place.key);
    var ir = sp ? VorrelSpaces.build(sp, ctx.sampleRate, place.size, place.bright) : null;
    if (!ir || ir[0].length === 0) {
      place.conv.buffer = null;
    } else {
      var buf = ctx.createBuffer(2, ir[0].length, ctx.sampleRate);
      buf.copyToChannel(ir[0], 0);
      buf.copyToChannel(ir[1], 1);
      place.conv.buffer = buf;
    }
    placeGains();
  }

  var placeRows = [];
  var sketched = null;       // the space whose sketch the card shows

  function placeText(r, v) {
    return r.unit === "%" ? Math.round(v * 100) + "%" : v.toFixed(2) + "x";
  }

  function showPlace() {
    $("spaceName").textContent = place.sel;
    if (sketched !== place.sel) {
      sketched = place.sel;
      spaceSketch($("spaceSketch"), findSpace(place.sel));
    }
    $("revOn").classList.toggle("on", place.on);
    $("spacePick").classList.toggle("off", !place.on);
    document.querySelectorAll("#spaceGrid .tile").forEach(function (t) {
      t.classList.toggle("on", t.dataset.name === place.sel);
    });
    placeRows.forEach(function (v) { v.show(); });
  }

  function placeInForce() {
    place.key = place.on ? place.sel : DRY;
    showPlace();
    placeBuild(false);
  }

  // Mix and Distance move the gains at once; Size and Brightness rebuild once the drag pauses.
  function movePlace(r, x) {
    place[r.field] = valueAt(r, x);
    if (r.field === "mix") {
      placeGains();
    } else if (r.field === "dist") {
      setParam("distance", place.dist);
      placeGains();
    } else {
      placeBuild(true);
    }
  }

  // The decay of a space over its first 4 s at 6000 Hz, loudest column full height, 48 dB deep.
  var SKETCH_RATE = 6000, SKETCH_SAMPLES = 24000, SKETCH_DB = 48;

  function spaceSketch(canvas, sp) {
    var g = canvas.getContext("2d"), W = canvas.width, H = canvas.height;
    g.clearRect(0, 0, W, H);
    if (!sp) {
      g.fillStyle = "#5c5a4e";
      g.fillRect(0, H - 2, W, 1);
      return;
    }
    var ir = VorrelSpaces.build(sp, SKETCH_RATE, 1, 1), L = ir[0], R = ir[1];
    var per = Math.max(1, Math.floor(SKETCH_SAMPLES / W)), cols = new Float64Array(W), mx = 1e-9;
    for (var c = 0; c < W; c++) {
      var peak = 0, end = Math.min(L.length, (c + 1) * per);
      for (var i = c * per; i < end; i++) peak = Math.max(peak, Math.abs(L[i]) + Math.abs(R[i]));
      cols[c] = peak;
      mx = Math.max(mx, peak);
    }
    g.fillStyle = "rgba(232, 100, 44, 0.8)";
    for (c = 0; c < W; c++) {
      var h = Math.max(0, (20 * Math.log10(cols[c] / mx + 1e-9) + SKETCH_DB) / SKETCH_DB) * (H - 1);
      if (h > 0) g.fillRect(c, H - h, 1, h);
    }
  }

  // Each sketch is a whole impulse build, so they are drawn a few per turn of the event loop
  // and the page opens at once and stays responsive: at most four a turn, and none begun once a
  // turn has used a quarter of a frame. The shortest-lived spaces go first: a fresh page's
  // first builds run slowly until the script engine has optimised the generator.
  var SKETCHES_PER_TURN = 4, SKETCH_TURN_MS = 4;

  function sketchTiles(tiles) {
    var queue = tiles.slice().sort(function (a, b) { return a.space.rt - b.space.rt; });
    function drawSketches() {
      var start = performance.now();
      for (var n = 0; n < SKETCHES_PER_TURN && queue.length > 0; n++) {
        if (n > 0 && performance.now() - start >= SKETCH_TURN_MS) break;
        var tile = queue.shift();
        spaceSketch(tile.canvas, tile.space);
      }
      if (queue.length > 0) setTimeout(drawSketches, 0);
    }
    setTimeout(drawSketches, 0);
  }

  // Choosing a space switches the reverb on.
  function chooseSpace(name) {
    place.sel = name;
    place.on = true;
    placeInForce();
    spaceMenu.close();
  }

  function buildSpaceTiles() {
    var grid = $("spaceGrid"), columns = {}, tiles = [];
    SPACES.forEach(function (sp) {
      if (!columns[sp.group]) {
        columns[sp.group] = el("div", "scol");
        columns[sp.group].appendChild(el("div", "shead", sp.group));
        grid.appendChild(columns[sp.group]);
      }
      var tile = el("button", "tile"), canvas = el("canvas");
      canvas.width = 132;
      canvas.height = 18;
      tile.dataset.name = sp.name;
      tile.append(el("span", "", sp.name), canvas);
      tile.addEventListener("click", function () { chooseSpace(sp.name); });
      columns[sp.group].appendChild(tile);
      tiles.push({ canvas: canvas, space: sp });
    });
    sketchTiles(tiles);
  }

  function buildPlaceRows() {
    PLACE_ROWS.forEach(function (r) {
      var v = sliderRow("mac", r.label, function (x) {
        movePlace(r, x);
        v.show();
      });
      v.show = function () {
        setSlider(v.slider, position(r, place[r.field]));
        v.out.textContent = placeText(r, place[r.field]);
      };
      $("place").appendChild(v.row);
      placeRows.push(v);
    });
  }

  function buildSpacePicker() {
    $("revOn").addEventListener("click", function () {
      place.on = !place.on;
      placeInForce();
    });
    spaceMenu = dialog($("spaceMenu"), $("spacePick"), $("spaceClose"));
    buildSpaceTiles();
    buildPlaceRows();
    showPlace();
  }

  // ---- all controls view ------------------------------------------------------------------------
  function choiceRow(r) {
    var row = el("div", "ctl ctlseg"), seg = el("div", "seg"), buttons = {};
    row.append(el("label", "", r.label), seg);
    Object.keys(SHAPES).forEach(function (name) {
      var b = el("button", "", name);
      b.addEventListener("click", function () { setUser(r.key, name); });
      buttons[name] = b;
      seg.appendChild(b);
    });
    var drawn = el("button", "", TEXT.drawn);
    drawn.disabled = true;
    drawn.title = TEXT.drawnTitle;
    seg.appendChild(drawn);
    return {
      row: row,
      show: function () {
        var v = params[r.key];
        Object.keys(buttons).forEach(function (n) { buttons[n].classList.toggle("on", v === n); });
        drawn.classList.toggle("on", Array.isArray(v));
      }
    };
  }

  function buildControls() {
    var grid = $("groups"), cols = [el("div", "gcol"), el("div", "gcol"), el("div", "gcol")];
    GROUPS.forEach(function (g, gi) {
      var card = el("div", "card gcard");
      card.appendChild(el("h2", "", g.name));
      CONTROLS.forEach(function (r) {
        if (r.group !== gi) return;
        var v = r.scale === CHOICE ? choiceRow(r) : paramRow("ctl", r.key);
        card.appendChild(v.row);
        views.push(v);
      });
      cols[g.col].appendChild(card);
    });
    cols.forEach(function (c) { grid.insertBefore(c, grid.querySelector(".padcard")); });
  }

  // ---- all controls view: the pads --------------------------------------------------------------
  // Each pad is one canvas whose whole face is the handle: a press anywhere puts the point
  // there, and the edges hold it.
  var PAD_W = 196, PAD_H = 68, PAD_HIT = 400;
  var pads = [];

  function padPoint(pad) {
    return { x: 10 + (PAD_W - 20) * pos(pad.x), y: PAD_H - 10 - (PAD_H - 20) * pos(pad.y) };
  }

  function buildPads() {
    var box = $("pads");
    PADS.forEach(function (def) {
      var canvas = el("canvas");
      canvas.width = PAD_W;
      canvas.height = PAD_H;
      canvas.setAttribute("aria-label", def.name);
      box.appendChild(canvas);
      var pad = { def: def, canvas: canvas, g: canvas.getContext("2d"), still: null, live: null };
      repaintWhenRestored(pad);
      pad.edit = dragCanvas(canvas, function () {
        var p = padPoint(def);
        return [{ id: "point", x: p.x, y: p.y, r: PAD_HIT }];
      }, function (id, x, y) {
        setPos(def.x, (x - 10) / (PAD_W - 20));
        setPos(def.y, (PAD_H - 10 - y) / (PAD_H - 20));
      });
      pads.push(pad);
    });
  }

  // ---- keyboard: notes and the on-screen keys ---------------------------------------------------
  var held = new Set(), latched = new Set(), pedalHeld = new Set();
  var pedal = false;
  var kbShift = 0;

  function keyOf(n) { return $("kb").querySelector('.key[data-n="' + n + '"]'); }

  function mark(n, cls, on) {
    var k = keyOf(n);
    if (k) k.classList.toggle(cls, on);
  }

  function noteNumber(n) {
    n = Math.round(Number(n));
    return isFinite(n) ? n : null;
  }

  function noteOn(n, v) {
    n = noteNumber(n);
    if (n === null) return;
    wake();
    if (held.has(n)) send({ t: "off", n: n });
    held.add(n);
    pedalHeld.delete(n);
    send({ t: "on", n: n, v: v });
    mark(n, "down", true);
  }

  function noteOff(n) {
    n = noteNumber(n);
    if (n === null || !held.has(n)) return;
    if (pedal) {
      pedalHeld.add(n);
      return;
    }
    held.delete(n);
    send({ t: "off", n: n });
    mark(n, "down", false);
  }

  function setPedal(down) {
    pedal = down;
    if (down) return;
    var notes = Array.from(pedalHeld);
    pedalHeld.clear();
    notes.forEach(noteOff);
  }

  function allNotesOff() {
    send({ t: "panic" });
    held.clear();
    latched.clear();
    pedalHeld.clear();
    midiPlayed.clear();
    document.querySelectorAll("#kb .key").forEach(function (k) { k.classList.remove("down", "latch"); });
  }

  function setShift(v) {
    kbShift = v;
    document.querySelectorAll("#kbShift button").forEach(function (b) {
      b.classList.toggle("on", Number(b.dataset.v) === v);
    });
  }

  function buildShiftButtons() {
    document.querySelectorAll("#kbShift button").forEach(function (b) {
      b.addEventListener("click", function () { setShift(Number(b.dataset.v)); });
    });
  }

  function isWhite(n) { return [0, 2, 4, 5, 7, 9, 11].indexOf(n % 12) >= 0; }

  function keyLabel(n) {
    if (n >= ZONES.callLo && n <= ZONES.callHi) return DSP.GESTURES[n - ZONES.callLo];
    if (n >= ZONES.modLo && n <= ZONES.modHi) return DSP.MODS[n - ZONES.modLo];
    return "";
  }

  function zoneClass(n) {
    if (n >= ZONES.callLo && n <= ZONES.callHi) return " zg";
    if (n >= ZONES.modLo && n <= ZONES.modHi) return " zm";
    return "";
  }

  // The caps of the computer keys, by note.
  function keyCaps() {
    var caps = {};
    TYPED_ROWS.forEach(function (row) {
      Array.from(row.caps).forEach(function (cap, i) { caps[row.from + i] = cap; });
    });
    return caps;
  }

  // White keys share the width; a black key sits over the boundary above the white key below it.
  function buildKeyboard() {
    var kb = $("kb"), caps = keyCaps(), whites = 0, count = 0, n;
    for (n = LO; n <= HI; n++) if (isWhite(n)) count++;
    var w = 100 / count;
    for (n = LO; n <= HI; n++) {
      var white = isWhite(n), label = keyLabel(n);
      var key = el("div", "key " + (white ? "wk" : "bk") + zoneClass(n));
      key.style.left = (white ? whites : whites - 0.31) * w + "%";
      key.style.width = (white ? 1 : 0.62) * w + "%";
      key.dataset.n = String(n);
      key.title = (label || TEXT.voiceKey) + TEXT.midiNote + n + ")";
      if (label) key.appendChild(el("span", "", label));
      if (caps[n]) key.appendChild(el("em", "", caps[n]));
      kb.appendChild(key);
      if (white) whites++;
    }
    kb.addEventListener("pointerdown", keyPointerDown);
    ["pointerup", "pointercancel", "lostpointercapture"].forEach(function (type) {
      kb.addEventListener(type, keyPointerUp);
    });
  }

  var keyPointers = new Map();   // pointer id -> the note it holds

  // The height of the hit sets the velocity, 40 at the top edge to 127 at the bottom; with
  // Shift the click latches or unlatches instead; a held pointer stays on its note.
  function keyPointerDown(e) {
    var key = e.target.closest ? e.target.closest(".key") : null;
    if (!key || e.button > 0) return;
    var n = Number(key.dataset.n), r = key.getBoundingClientRect();
    var v = Math.round(40 + 87 * clamp((e.clientY - r.top) / (r.height || 1), 0, 1));
    if (e.shiftKey) {
      if (latched.has(n)) {
        latched.delete(n);
        mark(n, "latch", false);
        noteOff(n);
      } else {
        latched.add(n);
        mark(n, "latch", true);
        noteOn(n, v);
      }
      return;
    }
    noteOn(n, v);
    keyPointers.set(e.pointerId, n);
    try { $("kb").setPointerCapture(e.pointerId); } catch (err) { /* a pointer that is already gone */ }
  }

  function keyPointerUp(e) {
    if (!keyPointers.has(e.pointerId)) return;
    var n = keyPointers.get(e.pointerId);
    keyPointers.delete(e.pointerId);
    if (!latched.has(n)) noteOff(n);
  }

  // ---- keyboard: the computer keys --------------------------------------------------------------
  var typedNotes = new Map();    // key code -> the note it started
  var spacePedal = false;        // the pedal is down by the space bar

  function keyCode(cap) {
    if (/[A-Z]/.test(cap)) return "Key" + cap;
    if (/[0-9]/.test(cap)) return "Digit" + cap;
    return PUNCTUATION[cap];
  }

  var CODE_NOTE = {};
  TYPED_ROWS.forEach(function (row) {
    Array.from(row.caps).forEach(function (cap, i) { CODE_NOTE[keyCode(cap)] = row.from + i; });
  });

  function isTyping(t) {
    if (!t || !t.tagName) return false;
    if (t.isContentEditable || t.tagName === "TEXTAREA" || t.tagName === "SELECT") return true;
    return t.tagName === "INPUT" && ["range", "checkbox", "radio", "button", "file"].indexOf(t.type) < 0;
  }

  function typedDown(e) {
    if (IN_DAW || e.metaKey || e.ctrlKey || e.altKey || isTyping(e.target)) return;
    if (e.code === "Space") {
      e.preventDefault();
      if (!e.repeat) {
        spacePedal = true;
        setPedal(true);
      }
      return;
    }
    var n = CODE_NOTE[e.code];
    if (n === undefined || e.repeat || typedNotes.has(e.code)) return;
    e.preventDefault();
    typedNotes.set(e.code, n);
    noteOn(n, TYPED_VELOCITY);
  }

  function typedUp(e) {
    if (IN_DAW) return;
    if (e.code === "Space") {
      if (!isTyping(e.target)) e.preventDefault();   // a focused button would take it as a click
      if (spacePedal) releaseSpacePedal();
      return;
    }
    if (!typedNotes.has(e.code)) return;
    var n = typedNotes.get(e.code);
    typedNotes.delete(e.code);
    noteOff(n);
  }

  function releaseSpacePedal() {
    spacePedal = false;
    setPedal(false);
  }

  // Keys let go while the window was away never report their release: end their notes now.
  function typedBlur() {
    var notes = Array.from(typedNotes.values());
    typedNotes.clear();
    notes.forEach(function (n) { noteOff(n); });
    if (spacePedal) releaseSpacePedal();
  }

  function listenToKeys() {
    window.addEventListener("keydown", typedDown);
    window.addEventListener("keyup", typedUp);
    window.addEventListener("blur", typedBlur);
  }

  // ---- keyboard: MIDI input ---------------------------------------------------------------------
  var midiPlayed = new Map();    // incoming note -> the shifted note it plays

  function ctl(k, v) { send({ t: "ctl", k: k, v: v }); }

  // A data byte, or -1 when the message has none there or it is out of range.
  function dataByte(d, i) {
    var b = d[i];
    return typeof b === "number" && b >= 0 && b <= 127 && Math.floor(b) === b ? b : -1;
  }

  // A note ends as the note it started, even when the shift has changed while it was held.
  function midiNoteOn(note, v) {
    midiPlayed.set(note, note + kbShift);
    noteOn(note + kbShift, v);
  }

  function midiNoteOff(note) {
    var n = midiPlayed.has(note) ? midiPlayed.get(note) : note + kbShift;
    midiPlayed.delete(note);
    noteOff(n);
  }

  // Channel messages of every channel alike; anything malformed or unknown is passed over.
  function onMidi(e) {
    var d = e && e.data;
    if (!d || typeof d.length !== "number" || d.length < 2) return;
    var status = d[0];
    if (typeof status !== "number" || !(status >= 0x80 && status < 0xF0)) return;
    var type = status & 0xF0, a = dataByte(d, 1), b = dataByte(d, 2);
    if (a < 0) return;
    if (type === 0xD0) {
      ctl("touch", a / 127);
      return;
    }
    if (b < 0) return;
    if (type === 0x90 && b > 0) midiNoteOn(a, b);
    else if (type === 0x80 || type === 0x90) midiNoteOff(a);
    else if (type === 0xA0) ctl("touch", b / 127);
    else if (type === 0xE0) ctl("bend", (b * 128 + a - 8192) / 8192);
    else if (type === 0xB0) midiController(a, b);
  }

  function midiController(c, v) {
    if (c === 1) ctl("wheel", v / 127);
    else if (c === 64) setPedal(v >= 64);
    else if (c === 120 || c === 123) allNotesOff();
  }

  // Every input is listened to, and the list is read again whenever a device comes or goes.
  function startMidi() {
    var dot = $("midi"), list = $("midiList");
    function show(on, text) {
      dot.classList.toggle("on", on);
      list.textContent = text;
    }
    if (typeof navigator.requestMIDIAccess !== "function") {
      show(false, TEXT.midiMissing);
      return;
    }
    var declined = function () { show(false, TEXT.midiDeclined); };
    var asked;
    try { asked = navigator.requestMIDIAccess(); } catch (e) { declined(); return; }
    Promise.resolve(asked).then(function (access) {
      function scan() {
        var names = [];
        access.inputs.forEach(function (input) {
          input.onmidimessage = onMidi;
          names.push(String(input.name || ""));
        });
        show(names.length > 0, names.length ? TEXT.midiConnected + names.join(", ") : TEXT.midiNone);
      }
      scan();
      access.onstatechange = scan;
    }).catch(declined);
  }

  // ---- displays: drag routine, handles and colours ----------------------------------------------
  var INK = "#080a07", GOLD = "#c9a24a", BONE = "#e6dfca", DIM = "#9a9682", FAINT = "#5c5a4e";
  var EMBER = "#e8642c", LINE = "#2e3428", WHITE = "#fff";
  var MONO = "12px Menlo, Consolas, monospace";
  var HIT = 14;

  // Makes a canvas editable by dragging the handles that handlesOf() returns ({id, x, y, r?,
  // tip?}, in canvas pixels); drag(id, x, y, start) moves them. Returns the canvas's edit state:
  // the hovered handle's id and the drag under way (its start, which the drawing may annotate).
  function dragCanvas(canvas, handlesOf, drag) {
    var edit = { hover: null, drag: null };
    canvas.style.touchAction = "none";
    function at(e) {
      var r = canvas.getBoundingClientRect();
      return {
        x: (e.clientX - r.left) * canvas.width / (r.width || 1),
        y: (e.clientY - r.top) * canvas.height / (r.height || 1)
      };
    }
    function hit(p) {
      var best = null, near = Infinity;
      handlesOf().forEach(function (h) {
        var d = Math.hypot(h.x - p.x, h.y - p.y);
        if (d < (h.r || HIT) && d < near) {
          best = h;
          near = d;
        }
      });
      return best;
    }
    function hover(id) {
      edit.hover = id;
      var cursor = edit.drag ? "grabbing" : id ? "grab" : "";
      if (canvas.style.cursor !== cursor) canvas.style.cursor = cursor;
    }
    canvas.addEventListener("pointerdown", function (e) {
      if (edit.drag || e.button > 0) return;
      var p = at(e), h = hit(p);
      if (!h) return;
      e.preventDefault();
      edit.drag = { id: h.id, pointer: e.pointerId, x: p.x, y: p.y, hx: h.x, hy: h.y };
      hover(h.id);
      try { canvas.setPointerCapture(e.pointerId); } catch (err) { /* a pointer that is already gone */ }
      drag(h.id, p.x, p.y, edit.drag);
    });
    canvas.addEventListener("pointermove", function (e) {
      var p = at(e);
      if (!edit.drag) {
        var h = hit(p);
        hover(h ? h.id : null);
      } else if (e.pointerId === edit.drag.pointer) {
        drag(edit.drag.id, p.x, p.y, edit.drag);
      }
    });
    // Up, cancel or a lost capture end the drag; only up leaves the pointer where it hovers.
    function end(e) {
      if (!edit.drag || e.pointerId !== edit.drag.pointer) return;
      var id = e.type === "pointerup" ? edit.drag.id : null;
      edit.drag = null;
      hover(id);
    }
    ["pointerup", "pointercancel", "lostpointercapture"].forEach(function (type) {
      canvas.addEventListener(type, end);
    });
    canvas.addEventListener("pointerleave", function () { if (!edit.drag) hover(null); });
    return edit;
  }

  // A drawing repaints only when its picture would change: in a web view most of a frame's
  // cost is repainting and compositing the canvases that changed, not the script. A drawing
  // lists everything its picture depends on (numbers, texts, flags) in two parts: `still`, what
  // the user sets (parameters, the hovered handle), and `live`, what the voice and time move.
  // When both equal the lists the drawing `d` last painted from, the canvas already shows them.
  // A frame that is not `fresh` (inside the plug-in: no batch since the last frame) leaves the
  // live part for the next batch, so only the user's own changes repaint at once.
  function sameList(a, b) {
    return !!a && a.length === b.length && sameRange(a, b, 0, b.length);
  }

  function sameRange(a, b, from, to) {
    for (var i = from; i < to; i++) if (!Object.is(a[i], b[i])) return false;
    return true;
  }

  function unchanged(d, still, live, fresh) {
    var same = sameList(d.still, still);
    if (same && !fresh) return true;
    same = same && sameList(d.live, live);
    d.still = still;
    d.live = live;
    return same;
  }

  // The throat and the call shape are painted in full off screen, then copied onto their canvas:
  // whole, or only the boxes ([left, top, right, bottom]) where the voice or time moved them,
  // so that the web view repaints no more of the page than changed.
  function offscreen(d) {
    d.off = el("canvas");
    d.off.width = d.canvas.width;
    d.off.height = d.canvas.height;
    return d.off.getContext("2d");
  }

  function show(d, boxes) {
    if (!boxes) {
      d.g.drawImage(d.off, 0, 0);
      return;
    }
    boxes.forEach(function (b) {
      var x = Math.max(0, Math.floor(b[0])), y = Math.max(0, Math.floor(b[1]));
      var w = Math.min(d.canvas.width, Math.ceil(b[2])) - x, h = Math.min(d.canvas.height, Math.ceil(b[3])) - y;
      if (w > 0 && h > 0) d.g.drawImage(d.off, x, y, w, h, x, y, w, h);
    });
  }

  function joinBoxes(a, b) {
    return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[2], b[2]), Math.max(a[3], b[3])];
  }

  // A browser may drop a canvas's pixels and hand it back blank: then it is painted afresh
  // (the sonogram starts its silence over).
  function repaintWhenRestored(d) {
    d.canvas.addEventListener("contextrestored", function () {
      d.still = null;
      d.silent = 0;
    });
  }

  // One handle: solid gold, or hollow; white and larger when hot, with its label beside it.
  function knob(g, x, y, hot, label, hollow) {
    g.beginPath();
    g.arc(x, y, hot ? 7 : 5.5, 0, 2 * Math.PI);
    g.fillStyle = hollow ? INK : hot ? WHITE : GOLD;
    g.fill();
    g.lineWidth = hollow ? 2 : 1.5;
    g.strokeStyle = hollow ? (hot ? WHITE : GOLD) : INK;
    g.stroke();
    if (label && hot) {
      g.font = MONO;
      readout(g, label, x + 10, y - 8);
    }
  }

  // A hovered handle's text in the current font: bone on a dark halo, so it reads over the
  // drawing, and kept inside the canvas (from x to the right where it fits).
  function readout(g, text, x, y) {
    x = clamp(x, 2, g.canvas.width - g.measureText(text).width - 4);
    g.lineJoin = "round";
    g.lineWidth = 3;
    g.strokeStyle = INK;
    g.strokeText(text, x, y);
    g.fillStyle = BONE;
    g.fillText(text, x, y);
  }

  // The sonogram's colours: a fifth-degree polynomial fit of a perceptual rainbow (blue-black
  // through green and yellow to dark red), faded to black over the quietest 15%.
  var HEAT = [
    [0.13572138, 4.61539260, -42.66032258, 132.13108234, -152.94239396, 59.28637943],
    [0.09140261, 2.19418839, 4.84296658, -14.18503333, 4.27729857, 2.82956604],
    [0.10667330, 12.64194608, -60.58204836, 110.36276771, -89.90310912, 27.34824973]
  ];

  function heat(v, out) {
    out = out || [0, 0, 0];
    var x = clamp(v, 0, 1) || 0, t = 0.05 + 0.92 * x, f = x < 0.15 ? x / 0.15 : 1;
    for (var c = 0; c < 3; c++) {
      var k = HEAT[c];
      var y = k[0] + t * (k[1] + t * (k[2] + t * (k[3] + t * (k[4] + t * k[5]))));
      out[c] = Math.trunc(clamp(y * 255 * f * f, 0, 255));
    }
    return out;
  }

  // ---- displays: sonogram -----------------------------------------------------------------------
  // 2048 bins up to half the sample rate, read onto rows from 16 kHz at the top to 30 Hz at the
  // bottom; each frame scrolls the picture 2 pixels left and paints one new column.
  var BINS = 2048, SONO_TOP = 16000, SONO_BOTTOM = 30, SONO_STEP = 2;
  var sono = null;           // canvas, context, column image and the rows' bins, made once

  function sonoRows(H, rate) {
    var rows = new Float64Array(H);
    for (var y = 0; y < H; y++)
      rows[y] = SONO_BOTTOM * Math.pow(SONO_TOP / SONO_BOTTOM, 1 - y / H) / (rate / 2) * BINS;
    return rows;
  }

  // A silent column is black; once the whole width has scrolled silent, more silence would
  // repaint the canvas with the very same picture, so it stands still until sound comes.
  // Inside the plug-in a frame with neither a batch nor a new spectrum would only repeat the
  // last column: it is owed, and painted with the next new one, so the picture comes out the
  // same, two pixels a frame.
  function drawSono(fresh) {
    var g = sono.g, W = sono.canvas.width, H = sono.canvas.height;
    if (!analyser) {
      sono.silent = sono.owed = 0;
      if (unchanged(sono, [INK], [], true)) return;
      g.fillStyle = INK;
      g.fillRect(0, 0, W, H);
      return;
    }
    sono.still = null;
    analyser.getByteFrequencyData(sono.bytes);
    if (!fresh && sameList(sono.read, sono.bytes)) {
      sono.owed = Math.min(sono.owed + 1, W / SONO_STEP);
      return;
    }
    sono.read.set(sono.bytes);
    if (sono.owed) pushColumns(sono.owed);
    sono.owed = 0;
    if (sono.rate !== ctx.sampleRate) {
      sono.rate = ctx.sampleRate;
      sono.rows = sonoRows(H, sono.rate);
    }
    var px = sono.column.data, bytes = sono.bytes, rgb = sono.rgb, lit = 0;
    for (var y = 0; y < H; y++) {
      var bin = sono.rows[y], i = Math.floor(bin), fr = bin - i;
      var v = i + 1 < BINS ? bytes[i] + (bytes[i + 1] - bytes[i]) * fr : 0;
      heat(Math.pow(v / 255, 1.6), rgb);
      lit |= rgb[0] | rgb[1] | rgb[2];
      for (var x = 0, at = y * SONO_STEP * 4; x < SONO_STEP; x++, at += 4) {
        px[at] = rgb[0];
        px[at + 1] = rgb[1];
        px[at + 2] = rgb[2];
        px[at + 3] = 255;
      }
    }
    sono.lit = lit !== 0;
    pushColumns(1);
  }

  // Scrolls the picture and paints the column image n times at the right edge.
  function pushColumns(n) {
    var W = sono.canvas.width;
    sono.silent = sono.lit ? 0 : sono.silent + n;
    if (sono.silent - n >= W / SONO_STEP) return;
    sono.g.drawImage(sono.canvas, -SONO_STEP * n, 0);
    for (var k = 1; k <= n; k++) sono.g.putImageData(sono.column, W - SONO_STEP * k, 0);
  }

  function buildSono() {
    var canvas = $("sono"), g = canvas.getContext("2d");
    sono = {
      canvas: canvas, g: g, bytes: new Uint8Array(BINS), column: g.createImageData(SONO_STEP, canvas.height),
      rgb: [0, 0, 0], rate: 0, rows: null, read: new Uint8Array(BINS), lit: false, silent: 0, owed: 0, still: null
    };
    // The column starts as silence (opaque black): frames owed before the first new spectrum
    // paint that.
    for (var i = 3; i < sono.column.data.length; i += 4) sono.column.data[i] = 255;
    repaintWhenRestored(sono);
  }

  // ---- displays: throat and stroboscope ---------------------------------------------------------
  // The tract from the side, lungs at the left to the teeth at the right, in canvas pixels:
  // the centre line, the largest radius, the lung box, the folds, the throat's start and the
  // margin its longest reach keeps from the right edge.
  var TH = { mid: 108, R: 82, lx: 18, lw: 84, lBot: 158, gx: 136, x0: 162, end: 62 };
  var FOLD_LENGTH = DSP.LG;              // cm; the rest gap is shared along it
  var STROBE_LOOP = 40;                  // animation frames for one replayed fold cycle
  var SOUNDING = 0.0005;                 // subglottal pressure above which the voice sounds
  var throat = null;                     // canvas, context and edit state
  var smooth = SHAPES.cat.slice();       // the areas as drawn, easing towards the engine's
  var strobeTick = 0, strobeScale = 0.15;
  var restFolds = new Array(SLICES).fill(0);

  // How the jaw scales each section's area, a + b * opening: the back of the throat not at all,
  // the lips most.
  var JAW_OPENS = [null, null, null, null, [0.6, 0.6], [0.08, 1.6], [0.05, 1.9], [0.03, 2.2]];

  function jawFactor(i, j) {
    var o = JAW_OPENS[i];
    return o ? o[0] + o[1] * j : 1;
  }

  function shapeAreas() {
    var s = params.shape;
    return Array.isArray(s) ? s : SHAPES[s] || SHAPES.cat;
  }

  function root(a) { return Math.sqrt(Math.max(0, a)); }

  // Pixels per square root of area: the widest the shape can open fills the drawing. A drag
  // keeps the scale it started with, so the picture does not move under the pointer.
  function throatScale() {
    var d = throat.edit.drag;
    if (d && d.k !== undefined) return d.k;
    var a = shapeAreas(), m = 0;
    for (var i = 0; i < SECTIONS; i++) m = Math.max(m, a[i] * jawFactor(i, 1));
    var k = TH.R / Math.sqrt(Math.max(m, 4)) || TH.R / 2;
    if (d) d.k = k;
    return k;
  }

  function throatGeometry() {
    var W = throat.canvas.width, k = throatScale(), a = shapeAreas(), jaw = clamp(params.jaw, 0, 1) || 0;
    var x1 = TH.x0 + (W - TH.end - TH.x0) * (0.28 + 0.72 * pos("tract"));
    var xs = [], rr = [];
    for (var i = 0; i < SECTIONS; i++) {
      xs.push(TH.x0 + (x1 - TH.x0) * (i + 0.5) / SECTIONS);
      rr.push(root(a[i] * jawFactor(i, jaw)) * k);
    }
    var jawE = clamp(jaw + params.jawFollow, 0, 1) || 0, flesh = clamp(params.flesh, 0, 1) || 0;
    return {
      W: W, k: k, a: a, jaw: jaw, x1: x1, xs: xs, rr: rr,
      rE: root(a[7] * jawFactor(7, jawE)) * k,
      flesh: flesh,
      wall: 2 + 16 * flesh,
      lTop: TH.lBot - (40 + 110 * pos("lungs"))
    };
  }

  function throatHandles(geo) {
    var g = geo || throatGeometry(), mid = TH.mid, h = [];
    for (var i = 0; i < SECTIONS; i++) {
      var tip = i === 0 ? TEXT.byFolds : i === SECTIONS - 1 ? TEXT.lips : TEXT.width;
      h.push({ id: "s" + i, x: g.xs[i], y: mid - g.rr[i], tip: tip });
    }
    h.push({ id: "len", x: g.x1 + 12, y: mid, r: 16, tip: TEXT.length });
    h.push({ id: "jaw", x: g.xs[7], y: mid + g.rr[7] + 12, tip: TEXT.jawRest });
    h.push({ id: "jawE", x: g.xs[6] - 4, y: mid + g.rE + 12, tip: TEXT.jawEffort, hollow: true });
    h.push({ id: "flesh", x: g.xs[3], y: mid + g.rr[3] + g.wall + 4, tip: TEXT.softTissue });
    h.push({ id: "lungs", x: TH.lx + TH.lw / 2, y: g.lTop, tip: TEXT.lungCapacity });
    return h;
  }

  // The jaw opening that puts the mouth's lower edge at y.
  function jawAt(g, y) {
    var r = Math.max(0, y - 12 - TH.mid) / g.k;
    return clamp((r * r / g.a[7] - 0.03) / 2.2, 0, 1) || 0;
  }

  function dragThroat(id, x, y) {
    var g = throatGeometry(), mid = TH.mid;
    if (id.charAt(0) === "s") {
      var i = Number(id.slice(1)), r = Math.max(2, mid - y) / g.k, areas = g.a.slice();
      areas[i] = clamp(r * r / jawFactor(i, g.jaw), 0.05, 20);
      setUser("shape", areas);
    } else if (id === "len") {
      setPos("tract", ((x - 12 - TH.x0) / (g.W - TH.end - TH.x0) - 0.28) / 0.72);
    } else if (id === "jaw") {
      setUser("jaw", jawAt(g, y));
    } else if (id === "jawE") {
      setUser("jawFollow", clamp(jawAt(g, y) - params.jaw, 0, 1) || 0);
    } else if (id === "flesh") {
      setUser("flesh", clamp((y - 4 - mid - g.rr[3] - 2) / 16, 0, 1));
    } else if (id === "lungs") {
      setPos("lungs", (TH.lBot - y - 40) / 110);
    }
  }

  // The closed outline of the tract for radius rad(q), widened by off on both sides.
  function tractPath(c, g, rad, off) {
    var mid = TH.mid, q;
    c.beginPath();
    c.moveTo(TH.x0, mid - rad(0) - off);
    for (q = 0; q < SECTIONS; q++) c.lineTo(g.xs[q], mid - rad(q) - off);
    c.lineTo(g.x1, mid - rad(7) - off);
    c.lineTo(g.x1, mid + rad(7) + off);
    for (q = SECTIONS - 1; q >= 0; q--) c.lineTo(g.xs[q], mid + rad(q) + off);
    c.lineTo(TH.x0, mid + rad(0) + off);
    c.closePath();
  }

  // The lung box, filled as far as air is left (blue while breathing in), and the windpipe.
  function drawLungs(c, g, capacity) {
    var lx = TH.lx, lw = TH.lw, lBot = TH.lBot, inner = lBot - g.lTop - 4;
    c.lineWidth = 2;
    c.strokeStyle = LINE;
    c.strokeRect(lx, g.lTop, lw, lBot - g.lTop);
    var full = inner * clamp(tele.lung, 0, 1);
    c.fillStyle = tele.inh > 0.02 ? "#7396b3" : "#5a2418";
    c.fillRect(lx + 2, lBot - 2 - full, lw - 4, full);
    c.font = MONO;
    c.fillStyle = DIM;
    c.fillText(TEXT.lungs, lx + 6, lBot + 16);
    c.fillStyle = BONE;
    c.fillText(capacity, lx + 50, lBot + 16);
    c.fillStyle = "#3a2016";
    c.fillRect(lx + lw, TH.mid - 9, TH.gx - lx - lw, 18);
  }

  function drawSoftWalls(c, g) {
    tractPath(c, g, function (i) { return g.rr[i]; }, g.wall);
    c.fillStyle = "rgba(134, 90, 70, " + (0.18 + 0.3 * g.flesh) + ")";
    c.fill();
  }

  // The engine's throat, glowing with the pressure below the folds.
  function drawLiveThroat(c, g, p) {
    var k = g.k;
    tractPath(c, g, function (i) { return Math.max(2, root(smooth[i]) * k); }, 0);
    var fill = c.createLinearGradient(TH.x0, 0, g.x1, 0);
    fill.addColorStop(0, "rgba(232, 100, 44, " + (0.25 + 0.75 * p) + ")");
    fill.addColorStop(1, "rgba(163, 39, 29, " + (0.2 + 0.5 * p) + ")");
    c.fillStyle = fill;
    c.fill();
    c.lineWidth = 2;
    c.strokeStyle = "rgba(230, 223, 202, 0.85)";
    c.stroke();
  }

  // The shape at rest, dashed gold, with the jaw's reach at full effort below the mouth.
  function drawRestShape(c, g) {
    var mid = TH.mid;
    c.setLineDash([4, 4]);
    c.lineWidth = 1.2;
    c.strokeStyle = GOLD;
    tractPath(c, g, function (i) { return g.rr[i]; }, 0);
    c.stroke();
    c.beginPath();
    c.moveTo(g.xs[5], mid + g.rr[5]);
    c.lineTo(g.xs[6] - 4, mid + g.rE);
    c.lineTo(g.x1, mid + g.rE);
    c.stroke();
    c.setLineDash([]);
  }

  function drawTeeth(c, g) {
    var mid = TH.mid, rl = Math.max(2, root(smooth[7]) * g.k), tip = Math.min(12, 0.7 * rl);
    c.fillStyle = BONE;
    c.beginPath();
    for (var i = 0; i < 3; i++) {
      var tx = g.x1 - 8 - 13 * i;
      c.moveTo(tx - 5, mid - rl);
      c.lineTo(tx + 5, mid - rl);
      c.lineTo(tx, mid - rl + tip);
      c.closePath();
      c.moveTo(tx - 5, mid + rl);
      c.lineTo(tx + 5, mid + rl);
      c.lineTo(tx, mid + rl - tip);
      c.closePath();
    }
    c.fill();
  }

  // The folds seen from above, replaying one vibration cycle slowly: 24 frames over 40
  // animation frames. Silent, they show the thin slit of the rest gap. Each animation frame
  // moves the replay on, drawn or not: the rest gap and each slice's two displacements to show.
  function strobeStep() {
    strobeTick = (strobeTick + 1) % STROBE_LOOP;
    var f = Math.floor(strobeTick / STROBE_LOOP * STROBE_STEPS) % STROBE_STEPS;
    var fold = { a0: 0.012, left: restFolds, right: restFolds };
    if (strobe && tele.ps > SOUNDING) {
      var at = f * STROBE_VALUES;
      fold.a0 = strobe[at + 2 * SLICES];
      fold.left = [];
      fold.right = [];
      for (var q = 0; q < SLICES; q++) {
        fold.left.push(strobe[at + 2 * q]);
        fold.right.push(strobe[at + 2 * q + 1]);
      }
      strobeScale += (Math.max(strobeMax, 0.01) - strobeScale) * 0.05;
    }
    return fold;
  }

  function drawStrobe(c, fold, cx, cy, w, h) {
    var a0 = fold.a0, left = fold.left, right = fold.right, q;
    var half = a0 / (2 * FOLD_LENGTH), S = 0.36 * w / Math.max(strobeScale + half, 0.02);
    var yT = cy - h / 2, yB = cy + h / 2, most = 0.46 * w;
    function y(i) { return yT + (yB - yT) * (i + 1) / (SLICES + 1); }
    function open(d) { return Math.min(most, Math.max(0, (half + d) * S)); }
    c.beginPath();
    c.ellipse(cx, cy, w / 2, h / 2 + 3, 0, 0, 2 * Math.PI);
    c.fillStyle = "#8a3a26";
    c.fill();
    c.lineWidth = 1.5;
    c.strokeStyle = GOLD;
    c.stroke();
    c.beginPath();
    c.moveTo(cx, yT);
    for (q = 0; q < SLICES; q++) c.lineTo(cx - open(left[q]), y(q));
    c.lineTo(cx, yB);
    for (q = SLICES - 1; q >= 0; q--) c.lineTo(cx + open(right[q]), y(q));
    c.closePath();
    c.fillStyle = "#050605";
    c.fill();
    c.lineWidth = 1.2;
    c.strokeStyle = "#f0b592";
    c.stroke();
  }

  // The false folds close in on the airway as the growl grows.
  function drawFalseFolds(c) {
    if (!(tele.growl > 0.05)) return;
    var mid = TH.mid, gap = Math.max(0, 14 - 11 * tele.growl), x = TH.gx + 22;
    c.fillStyle = "#86a35a";
    c.fillRect(x - 2.5, mid - 26, 5, Math.max(0, 26 - gap));
    c.fillRect(x - 2.5, mid + gap, 5, Math.max(0, 26 - gap));
  }

  function drawThroatHandles(c, g) {
    var hot = throat.edit.hover;
    throatHandles(g).forEach(function (h) {
      if (h.id !== "len") {
        knob(c, h.x, h.y, hot === h.id, h.tip, h.hollow);
        return;
      }
      c.beginPath();
      c.moveTo(h.x - 5, h.y - 9);
      c.lineTo(h.x + 6, h.y);
      c.lineTo(h.x - 5, h.y + 9);
      c.closePath();
      c.fillStyle = hot === h.id ? WHITE : GOLD;
      c.fill();
      if (hot === h.id) {
        c.font = MONO;
        readout(c, h.tip, h.x + 10, h.y + 22);
      }
    });
  }

  // The live part of the throat's picture in parts, each with the box it is drawn in: the
  // lungs' fill, the live tract with its glow and teeth (where the eased areas were and are),
  // the false folds, the stroboscope. Positions in the list of live values, part by part.
  var LIVE_PARTS = [[0, 2], [2, 3 + SECTIONS], [3 + SECTIONS, 4 + SECTIONS], [4 + SECTIONS, 6 + SECTIONS + 2 * SLICES]];

  function liveBoxes(was, live, g, strobeH) {
    var boxes = [], mid = TH.mid;
    function tract(list) {
      var r = 2;
      for (var q = 0; q < SECTIONS; q++) r = Math.max(r, root(list[3 + q]) * g.k);
      return [TH.x0 - 2, mid - r - 2, g.x1 + 2, mid + r + 2];
    }
    LIVE_PARTS.forEach(function (part, i) {
      if (sameRange(was, live, part[0], part[1])) return;
      if (i === 0) boxes.push([TH.lx - 2, g.lTop - 2, TH.lx + TH.lw + 2, TH.lBot + 2]);
      else if (i === 1) boxes.push(joinBoxes(tract(was), tract(live)));
      else if (i === 2) boxes.push([TH.gx + 18, mid - 28, TH.gx + 26, mid + 28]);
      else boxes.push([TH.gx - 13, mid - strobeH / 2 - 6, TH.gx + 21, mid + strobeH / 2 + 6]);
    });
    return boxes;
  }

  // Everything the throat's picture depends on: the geometry, readouts and hovered handle the
  // user sets; the eased areas, the telemetry shown and the stroboscope's frame.
  function drawThroat(fresh) {
    var c = throat.off.getContext("2d"), g = throatGeometry(), W = g.W, H = throat.canvas.height;
    for (var q = 0; q < SECTIONS; q++) smooth[q] += (tele.area[q] - smooth[q]) * 0.4;
    var fold = strobeStep(), p = Math.min(1, tele.ps / 0.03);
    var strobeH = Math.max(46, Math.min(90, 2 * g.rr[0] + 24));
    var capacity = fmt("lungs"), len = fmt("tract");
    var still = [throat.edit.hover, g.k, g.x1, g.rE, g.wall, g.lTop, capacity, len].concat(g.rr);
    var live = [clamp(tele.lung, 0, 1), tele.inh > 0.02, p].concat(smooth,
      [tele.growl > 0.05 ? tele.growl : 0, fold.a0, strobeScale], fold.left, fold.right);
    var was = sameList(throat.still, still) ? throat.live : null;
    if (unchanged(throat, still, live, fresh)) return;
    c.fillStyle = INK;
    c.fillRect(0, 0, W, H);
    drawLungs(c, g, capacity);
    drawSoftWalls(c, g);
    drawLiveThroat(c, g, p);
    drawRestShape(c, g);
    drawTeeth(c, g);
    drawStrobe(c, fold, TH.gx + 4, TH.mid, 30, strobeH);
    drawFalseFolds(c);
    c.font = MONO;
    c.fillStyle = BONE;
    c.fillText(len, Math.min(W - c.measureText(len).width - 4, g.x1 + 6), TH.mid - 16);
    drawThroatHandles(c, g);
    show(throat, was && liveBoxes(was, live, g, strobeH));
  }

  function buildThroat() {
    var canvas = $("throat");
    throat = { canvas: canvas, g: canvas.getContext("2d"), still: null, live: null };
    offscreen(throat);
    repaintWhenRestored(throat);
    throat.edit = dragCanvas(canvas, function () { return throatHandles(); }, dragThroat);
  }

  // ---- displays: call shape ---------------------------------------------------------------------
  // How a call's loudness and pitch unfold from key down to the end of the release: the left
  // edge, the key's pitch line, a semitone's height, the loudness band and the hold's length.
  var EN = { L: 34, py0: 64, st: 4.5, lTop: 108, lBot: 164, hold: 150 };
  var envPhase = 0;
  var env = null;            // canvas, context and edit state

  function envGeometry() {
    var a0 = EN.L, a1 = EN.L + 14 + 96 * pos("attack"), h1 = a1 + EN.hold;
    var scoop = clamp(params.scoop, -6, 8) || 0, follow = clamp(params.pitchFollow, 0, 8) || 0;
    return {
      a0: a0, a1: a1, h1: h1, scoop: scoop, follow: follow,
      gl: a0 + 8 + 80 * pos("glide"),
      r1: h1 + 14 + 120 * pos("release"),
      ys: EN.py0 + scoop * EN.st,
      yf: EN.py0 - follow * EN.st
    };
  }

  function envHandles(geo) {
    var g = geo || envGeometry();
    return [
      { id: "attack", x: g.a1, y: EN.lTop },
      { id: "release", x: g.r1, y: EN.lBot },
      { id: "scoop", x: g.a0, y: g.ys },
      { id: "glide", x: g.gl, y: EN.py0 + 22, hollow: true },
      { id: "follow", x: g.h1 - 8, y: g.yf }
    ];
  }

  function envReadout(id) {
    if (id === "attack") return TEXT.attack + fmt("attack");
    if (id === "release") return TEXT.release + fmt("release");
    if (id === "scoop") return TEXT.scoop + params.scoop.toFixed(1) + TEXT.semitones;
    if (id === "glide") return TEXT.glide + fmt("glide");
    return TEXT.follow + params.pitchFollow.toFixed(1) + TEXT.semitones;
  }

  // The scoop moves in half semitones.
  function dragEnv(id, x, y) {
    var g = envGeometry();
    if (id === "attack") setPos("attack", (x - EN.L - 14) / 96);
    else if (id === "release") setPos("release", (x - g.h1 - 14) / 120);
    else if (id === "glide") setPos("glide", (x - EN.L - 8) / 80);
    else if (id === "scoop") setUser("scoop", clamp(Math.round((y - EN.py0) / EN.st * 2) / 2, -6, 8) + 0);
    else if (id === "follow") setUser("pitchFollow", clamp((EN.py0 - y) / EN.st, 0, 8));
  }

  function envLoudness(g, x) {
    var A = Math.max(4, g.a1 - g.a0), R = Math.max(4, g.r1 - g.h1);
    if (x <= g.a1) return 1 - Math.exp(-4 * (x - g.a0) / A);
    if (x <= g.h1) return 1 - 0.08 * (x - g.a1) / EN.hold;
    return 0.92 * Math.pow(Math.max(0, 1 - (x - g.h1) / R), 1.6);
  }

  // The onset scoop gliding back, the climb with effort, the fall at release, vibrato and a
  // slowly moving drift, in pixels above the key's pitch line.
  function envPitch(g, x) {
    var st = EN.st, R = Math.max(4, g.r1 - g.h1), d = x - g.a0;
    var s = g.scoop * Math.exp(-3 * d / Math.max(3, g.gl - g.a0));
    var f = x < g.h1 ? g.follow * Math.min(1, d / (g.h1 - g.a0)) : g.follow;
    var rel = x < g.h1 ? 0 : 1.2 * (x - g.h1) / R;
    var w = params.vibDepth * st * 2.2 * Math.sin(d * params.vibRate * 0.05) +
      params.drift * st * 1.4 * Math.sin(d * 0.031 + envPhase * 0.7) * Math.sin(d * 0.013);
    return EN.py0 + s * st - f * st + rel * st - w;
  }

  // The drift's phase enters the picture in steps that move the pitch line by at most a
  // quarter of a pixel (its slope is at most 0.98 drift semitones per unit of phase), so a slow
  // drift repaints a few times a second rather than every frame, and no drift not at all.
  var DRIFT_STEP = 0.25;

  function drawEnv(fresh) {
    var c = env.off.getContext("2d"), W = env.canvas.width, H = env.canvas.height, g = envGeometry(), x, y;
    envPhase += 1 / 60;
    var sway = Math.abs(params.drift) * EN.st * 1.4 * 0.7;
    var hot = env.edit.hover, tip = hot ? envReadout(hot) : "", power = pos("power");
    var still = [hot, g.a1, g.h1, g.gl, g.r1, g.scoop, g.follow, power,
      params.vibDepth, params.vibRate, params.drift, tip];
    var was = sameList(env.still, still) && env.pitchBox;
    if (unchanged(env, still, [Math.floor(envPhase * sway / DRIFT_STEP) || 0], fresh)) return;
    c.fillStyle = INK;
    c.fillRect(0, 0, W, H);
    c.font = MONO;
    c.fillStyle = DIM;
    c.fillText(TEXT.pitch, 4, 16);
    c.fillText(TEXT.loudness, 4, EN.lTop - 8);
    c.fillStyle = "#1f241b";
    c.fillRect(g.a1, 20, 1, H - 26);
    c.fillRect(g.h1, 20, 1, H - 26);
    c.fillStyle = FAINT;
    c.fillText(TEXT.keyDown, g.a0, H - 4);
    c.fillText(TEXT.keyUp, g.h1 + 2, H - 4);

    var amp = 0.65 + 0.35 * power, band = EN.lBot - EN.lTop;
    c.beginPath();
    c.moveTo(g.a0, EN.lBot);
    for (x = g.a0; x < g.r1; x += 2) c.lineTo(x, EN.lBot - band * envLoudness(g, x) * amp);
    c.lineTo(g.r1, EN.lBot - band * envLoudness(g, g.r1) * amp);
    c.closePath();
    c.fillStyle = "rgba(163, 39, 29, 0.55)";
    c.fill();
    c.lineWidth = 1.5;
    c.strokeStyle = EMBER;
    c.stroke();

    c.setLineDash([3, 4]);
    c.lineWidth = 1;
    c.strokeStyle = "#3a3f33";
    c.beginPath();
    c.moveTo(EN.L, EN.py0);
    c.lineTo(W - 6, EN.py0);
    c.stroke();
    c.setLineDash([]);
    c.fillStyle = FAINT;
    c.fillText(TEXT.keyPitch, W - 74, EN.py0 - 5);
    // Only the drift moves the pitch line between the user's changes: the box it sweeps.
    var top = Infinity, bottom = -Infinity;
    function to(px) {
      y = envPitch(g, px);
      top = Math.min(top, y);
      bottom = Math.max(bottom, y);
      c.lineTo(px, y);
    }
    c.beginPath();
    for (x = g.a0; x < g.r1; x += 1.5) to(x);
    to(g.r1);
    env.pitchBox = [g.a0 - 3, top - 3, g.r1 + 3, bottom + 3];
    c.lineWidth = 2;
    c.strokeStyle = BONE;
    c.stroke();

    envHandles(g).forEach(function (h) {
      knob(c, h.x, h.y, hot === h.id, null, h.hollow);
      if (hot !== h.id) return;
      readout(c, tip, h.x + 10, h.y - 10 < 12 ? h.y + 20 : h.y - 10);
    });
    show(env, was && [joinBoxes(was, env.pitchBox)]);
  }

  function buildEnv() {
    var canvas = $("env");
    env = { canvas: canvas, g: canvas.getContext("2d"), still: null, live: null, pitchBox: null };
    offscreen(env);
    repaintWhenRestored(env);
    env.edit = dragCanvas(canvas, function () { return envHandles(); }, dragEnv);
  }

  // ---- displays: pads ---------------------------------------------------------------------------
  // The point glows brighter with effort while the voice sounds.
  var PAD_TITLE = "15px Rockwell, Georgia, serif", PAD_TEXT = "13px Menlo, Consolas, monospace";

  function drawPad(pad, fresh) {
    var c = pad.g, def = pad.def, W = PAD_W, H = PAD_H, p = padPoint(def), hot = pad.edit.hover !== null;
    var glow = 0.35 + (tele.ps > SOUNDING ? 0.65 * clamp(tele.eff, 0, 1) : 0);
    var text = hot ? fmt(def.x) + "  " + fmt(def.y) : "";
    if (unchanged(pad, [p.x, p.y, hot, text], [glow], fresh)) return;
    c.fillStyle = "#0c0e0a";
    c.fillRect(0, 0, W, H);
    c.font = PAD_TITLE;
    c.fillStyle = "rgba(201, 162, 74, 0.55)";
    c.fillText(def.name, 8, 18);
    (def.guides || []).forEach(function (v) {
      c.fillStyle = v === 1 ? LINE : "#1a1e16";
      c.fillRect(Math.round(10 + (W - 20) * position(ROW[def.x], v)), 0, 1, H);
    });
    c.fillStyle = "rgba(232, 100, 44, 0.3)";
    c.fillRect(0, Math.round(p.y), W, 1);
    c.fillRect(Math.round(p.x), 0, 1, H);
    c.beginPath();
    c.arc(p.x, p.y, 14, 0, 2 * Math.PI);
    c.fillStyle = "rgba(232, 100, 44, " + 0.15 * glow + ")";
    c.fill();
    knob(c, p.x, p.y, hot);
    if (!hot) return;
    // Readouts below a point in the upper half, above one in the lower half: always inside.
    c.font = PAD_TEXT;
    var tw = c.measureText(text).width;
    readout(c, text, clamp(p.x - tw / 2, 4, W - tw - 4), p.y < H / 2 ? p.y + 22 : p.y - 12);
  }

  function drawPads(fresh) {
    pads.forEach(function (pad) { drawPad(pad, fresh); });
  }

  // ---- displays: the drawing loop ---------------------------------------------------------------
  // The drawings of the hidden view rest; the sonogram always runs, so that its history is whole
  // when its view comes back.
  var DRAWINGS = [
    { draw: drawSono },
    { draw: drawThroat, view: "viewStd" },
    { draw: drawEnv, view: "viewStd" },
    { draw: drawPads, view: "viewAll" }
  ];
  var failed = new Set();

  function buildDisplays() {
    buildSono();
    buildThroat();
    buildEnv();
  }

  // The next frame is asked for first, and each drawing runs on its own: one that fails never
  // stops the loop or blanks the others (its first failure goes to the console).
  function frame() {
    requestAnimationFrame(frame);
    var fresh = !BATCHED || teleSeen;
    teleSeen = false;
    for (var i = 0; i < DRAWINGS.length; i++) {
      var d = DRAWINGS[i];
      if (d.view && $(d.view).hidden) continue;
      try {
        d.draw(fresh);
      } catch (e) {
        if (failed.has(d)) continue;
        failed.add(d);
        console.error(e);
      }
    }
  }

  var handles = {
    throat: function () { return throatHandles(); },
    env: function () { return envHandles(); }
  };

  // ---- state: what the host saves ---------------------------------------------------------------
  function getState() {
    return {
      params: copyParams(),
      current: current,
      name: $("name").textContent,
      kbShift: kbShift,
      place: { sel: place.sel, on: place.on, mix: place.mix, size: place.size, dist: place.dist, bright: place.bright }
    };
  }

  // Values that lack their key's kind are passed over, so a damaged chunk restores what it can.
  function setState(s) {
    if (!isRecord(s)) return;
    if (isRecord(s.place)) {
      Object.keys(PLACE_FIELDS).forEach(function (f) {
        var v = s.place[f];
        if (typeof v === PLACE_FIELDS[f] && (typeof v !== "number" || isFinite(v))) place[f] = v;
      });
      if (!findSpace(place.sel)) place.sel = DEFAULT_SPACE;
      placeInForce();
    }
    if (Number.isInteger(s.current) && s.current >= 0 && s.current < combined().length) applyPreset(s.current);
    if (isRecord(s.params)) takeParams(s.params);
    if (typeof s.name === "string" && s.name !== "") $("name").textContent = s.name;
    if (SHIFTS.indexOf(s.kbShift) >= 0) setShift(s.kbShift);
  }

  // ---- start-up ---------------------------------------------------------------------------------
  loadUser();
  buildControls();
  buildMacros();
  buildDisplays();
  buildPads();
  buildSpacePicker();
  buildBestiary();
  buildBeastButtons();
  dialog($("info"), $("infoBtn"), $("infoClose"));
  buildViewSwitch();
  buildShiftButtons();
  buildKeyboard();
  listenToKeys();
  $("wake").addEventListener("click", wake);
  $("rec").addEventListener("click", toggleRecording);
  applyPreset(0);
  startMidi();
  requestAnimationFrame(frame);

  window.Vorrel = {
    noteOn: noteOn,
    noteOff: noteOff,
    params: params,
    send: send,
    wake: wake,
    handles: handles,
    getState: getState,
    setState: setState,
    inDaw: IN_DAW
  };
}());
