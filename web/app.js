// Vorrel's page controller: the parameter set and its controls, the engine, the bestiary, the
// space, the recording and the public object window.Vorrel. Runs once, after dsp.js, ir.js and
// presets.js; inside the plug-in the bridge has already swapped the audio and MIDI objects.
(function () {
  "use strict";

  // ---- tables ----------------------------------------------------------------------------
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
    save: "Save"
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

  // The Standard view's macro column: three plain rows, then three nudges.
  var MACROS = [
    { label: "Size", key: "size" },
    { label: "Pitch", key: "pitch" },
    { label: "Stiffness", key: "stiffness" },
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

  // ---- parameters: the page's copy, scales and readouts --------------------------------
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

  function pos(k) {
    var r = ROW[k], v = params[k];
    if (!r || r.scale === CHOICE) return 0;
    var x = r.scale === LOG ? Math.log(v / r.lo) / Math.log(r.hi / r.lo) : (v - r.lo) / (r.hi - r.lo);
    return isFinite(x) ? clamp(x, 0, 1) : 0;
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

  function fmt(k, v) {
    var r = ROW[k];
    if (v === undefined) v = params[k];
    if (k === "lungs" && v >= 29.5) return TEXT.endless;
    var a = Math.abs(v);
    var text = v.toFixed(a >= 100 ? 0 : a >= 10 ? 1 : 2);
    return r && r.unit ? text + " " + r.unit : text;
  }

  // ---- engine: messages, start and telemetry ---------------------------------------------
  var IN_DAW = (function () {
    try {
      var d = window.__JUCE__.initialisationData.inDaw;
      return Array.isArray(d) && d[0] === true;
    } catch (e) {
      return false;
    }
  }());

  var ctx = null, node = null, analyser = null;
  var tele = { area: SHAPES.cat.slice(), jaw: 0.3, lung: 1, ps: 0, f0: 0, amin: 0.05, eff: 0, growl: 0, inh: 0 };
  var strobe = null;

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
    if (m.t === "tele") {
      tele = m;
      strobe = m.st || null;
    } else if (m.t === "rec") {
      takeBlock(m);
    }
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

  // ---- header: view switch and dialogs ----------------------------------------------------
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

  // ---- header: the browser's recording ----------------------------------------------------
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

  // ---- bestiary: factory and user presets --------------------------------------------------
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

  // ---- standard view: macros and shared slider rows ----------------------------------------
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
        r = sliderRow("mac", m.label, function (x) { setPos(m.key, x); });
        r.show = function () {
          setSlider(r.slider, pos(m.key));
          r.out.textContent = m.key === "stiffness" ? params[m.key].toFixed(2) : fmt(m.key);
        };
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

  // ---- standard view: the space -----------------------------------------------------------
  var place = {
    sel: DEFAULT_SPACE, on: true, key: DEFAULT_SPACE, mix: 0.3, size: 1, dist: 0, bright: 1,
    dry: null, wet: null, conv: null,
    active: function () {
      return !!(place.conv && place.conv.buffer) && place.key !== DRY && place.mix > 0.001;
    },
    refresh: function () { showPlace(); }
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

  function showPlace() {
    $("spaceName").textContent = place.sel;
    $("revOn").classList.toggle("on", place.on);
    $("spacePick").classList.toggle("off", !place.on);
    document.querySelectorAll("#spaceGrid .tile").forEach(function (t) {
      t.classList.toggle("on", t.dataset.name === place.sel);
    });
  }

  function placeInForce() {
    place.key = place.on ? place.sel : DRY;
    showPlace();
    placeBuild(false);
  }

  function buildSpacePicker() {
    $("revOn").addEventListener("click", function () {
      place.on = !place.on;
      placeInForce();
    });
    spaceMenu = dialog($("spaceMenu"), $("spacePick"), $("spaceClose"));
    showPlace();
  }

  // ---- all controls view ------------------------------------------------------------------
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
        var v;
        if (r.scale === CHOICE) {
          v = choiceRow(r);
        } else {
          v = sliderRow("ctl", r.label, function (x) { setPos(r.key, x); });
          v.show = function () {
            setSlider(v.slider, pos(r.key));
            v.out.textContent = fmt(r.key);
          };
        }
        card.appendChild(v.row);
        views.push(v);
      });
      cols[g.col].appendChild(card);
    });
    cols.forEach(function (c) { grid.insertBefore(c, grid.querySelector(".padcard")); });
  }

  // The five pads go into #pads; their drawing is part of the drawing loop.
  function buildPads() {}

  // ---- keyboard and notes -----------------------------------------------------------------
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

  // The on-screen keys go into #kb.
  function buildKeyboard() {}

  // MIDI input in a browser.
  function startMidi() {}

  // ---- displays: the drawing loop ---------------------------------------------------------
  function drawSono() {}
  function drawThroat() {}
  function drawEnv() {}
  function drawPads() {}

  // The next frame is asked for first, so one failed drawing never stops the loop.
  function frame() {
    requestAnimationFrame(frame);
    drawSono();
    drawThroat();
    drawEnv();
    drawPads();
  }

  var handles = {
    throat: function () { return []; },
    env: function () { return []; }
  };

  // ---- state: what the host saves -----------------------------------------------------------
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
      place.key = place.on ? place.sel : DRY;
      place.refresh();
      placeBuild(false);
    }
    if (Number.isInteger(s.current) && s.current >= 0 && s.current < combined().length) applyPreset(s.current);
    if (isRecord(s.params)) takeParams(s.params);
    if (typeof s.name === "string" && s.name !== "") $("name").textContent = s.name;
    if (SHIFTS.indexOf(s.kbShift) >= 0) setShift(s.kbShift);
  }

  // ---- start-up -----------------------------------------------------------------------------
  loadUser();
  buildControls();
  buildMacros();
  buildPads();
  buildSpacePicker();
  buildBestiary();
  buildBeastButtons();
  dialog($("info"), $("infoBtn"), $("infoClose"));
  buildViewSwitch();
  buildShiftButtons();
  buildKeyboard();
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
