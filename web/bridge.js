// Vorrel's bridge: lets the page, which is also the web version, run unchanged inside the
// plug-in. Loaded by the plug-in ahead of the page's own scripts (a browser never loads it), it
// swaps the browser's audio and MIDI objects for stand-ins that talk to the native engine, turns
// downloads into the plug-in's save dialog, feeds the plug-in's telemetry, spectrum and held keys
// into the page, and keeps the page's state and user presets with the plug-in.
(function () {
  "use strict";

  var VR = window.__VR__ || { sr: 48000, saved: null, user: null, standalone: false };
  var USER_KEY = "vorrel.user";
  var SNAP_EVERY_MS = 400;
  var GREET_DELAY_MS = 30;
  var HIDE_RECORD = "#rec { display: none !important; }";
  var HIDE_CAPTIONS = " .key em { display: none; }";
  var TEXT = {
    host: "the host",
    appInputs: "the app's MIDI inputs (Options > Audio/MIDI Settings)",
    noOffline: "not in the plugin"
  };

  var node = null;         // the page's engine node, once made
  var lastSnap = "";       // the state and presets last sent, as text
  var spec = null;         // the plug-in's latest spectrum, one byte per bin
  var placeTimer = 0;
  var hostDown = new Set();

  function backend() {
    var j = window.__JUCE__;
    return j && j.backend ? j.backend : null;
  }

  function toPlugin(o) {
    var b = backend();
    if (b) b.emitEvent("toPlugin", o);
  }

  function api() { return window.Vorrel; }

  function isRecord(v) { return v !== null && typeof v === "object" && !Array.isArray(v); }

  function connect(d) { return d; }
  function nothing() {}
  function resolved() { return Promise.resolve(); }

  // ---- place changes: one "place" message per turn of the event loop ----------------------
  function sendPlace() {
    placeTimer = 0;
    var a = api();
    if (a && typeof a.getState === "function") toPlugin({ type: "place", p: a.getState().place });
  }

  function placeChanged() {
    clearTimeout(placeTimer);
    placeTimer = setTimeout(sendPlace, 0);
  }

  // ---- the audio stand-ins --------------------------------------------------------------------
  // A gain's value: every time is ignored, every change is a change of the place.
  function Param(owner) {
    var value = 1;
    Object.defineProperty(this, "value", {
      get: function () { return value; },
      set: function (x) {
        value = x;
        owner();
      }
    });
  }
  Param.prototype.setValueAtTime = function (x) { this.value = x; return this; };
  Param.prototype.setTargetAtTime = function (x) { this.value = x; return this; };
  Param.prototype.linearRampToValueAtTime = function (x) { this.value = x; return this; };
  Param.prototype.cancelScheduledValues = function () { return this; };

  function Gain() { this.gain = new Param(placeChanged); }
  Gain.prototype.connect = connect;
  Gain.prototype.disconnect = nothing;

  function Convolver() {
    var buffer = null;
    Object.defineProperty(this, "buffer", {
      get: function () { return buffer; },
      set: function (b) {
        buffer = b;
        placeChanged();
      }
    });
    this.normalize = true;
  }
  Convolver.prototype.connect = connect;
  Convolver.prototype.disconnect = nothing;

  // Serves the plug-in's spectrum, already scaled by the plug-in to -100..-30 dB.
  function Analyser() {
    this.fftSize = 4096;
    this.smoothingTimeConstant = 0;
    this.minDecibels = -100;
    this.maxDecibels = -30;
  }
  Object.defineProperty(Analyser.prototype, "frequencyBinCount", {
    get: function () { return this.fftSize / 2; }
  });
  Analyser.prototype.getByteFrequencyData = function (a) {
    if (spec && spec.length === a.length) a.set(spec);
    else a.fill(0);
  };
  Analyser.prototype.getFloatFrequencyData = function (a) { a.fill(-120); };
  Analyser.prototype.getByteTimeDomainData = function (a) { a.fill(128); };
  Analyser.prototype.getFloatTimeDomainData = function (a) { a.fill(0); };
  Analyser.prototype.connect = connect;
  Analyser.prototype.disconnect = nothing;

  function Buffer(channels, length, rate) {
    var data = [];
    for (var c = 0; c < channels; c++) data.push(new Float32Array(length));
    this.numberOfChannels = channels;
    this.length = length;
    this.sampleRate = rate;
    this.duration = length / rate;
    this.getChannelData = function (ch) { return data[ch]; };
    // At most `length` values go in; a shorter source goes in whole.
    this.copyToChannel = function (src, ch) {
      var n = Math.min(src.length, length);
      data[ch].set(typeof src.subarray === "function" ? src.subarray(0, n) : Array.prototype.slice.call(src, 0, n));
    };
    this.copyFromChannel = function (dst, ch) {
      dst.set(data[ch].subarray(0, Math.min(dst.length, length)));
    };
  }

  function FakeContext() {
    this.sampleRate = VR.sr;
    this.baseLatency = 0;
    this.state = "running";
    this.destination = { connect: nothing };
    this.audioWorklet = { addModule: resolved };
  }
  Object.defineProperty(FakeContext.prototype, "currentTime", {
    get: function () { return performance.now() / 1000; }
  });
  FakeContext.prototype.resume = resolved;
  FakeContext.prototype.suspend = resolved;
  FakeContext.prototype.close = resolved;
  FakeContext.prototype.createGain = function () { return new Gain(); };
  FakeContext.prototype.createConvolver = function () { return new Convolver(); };
  FakeContext.prototype.createAnalyser = function () { return new Analyser(); };
  FakeContext.prototype.createBuffer = function (channels, length, rate) { return new Buffer(channels, length, rate); };

  // The page's engine node: what it posts goes to the native engine; the browser-only
  // recording messages stay behind.
  function EngineNode() {
    node = this;
    this.port = {
      onmessage: null,
      postMessage: function (m) {
        if (m && m.t !== "rec") toPlugin({ type: "engine", m: m });
      },
      start: nothing
    };
  }
  EngineNode.prototype.connect = connect;
  EngineNode.prototype.disconnect = nothing;

  function OfflineContext() { throw new Error(TEXT.noOffline); }

  window.AudioContext = FakeContext;
  window.webkitAudioContext = FakeContext;
  window.OfflineAudioContext = OfflineContext;
  window.AudioWorkletNode = EngineNode;

  // ---- MIDI: the notes come through the host, or the standalone app's own inputs ----------
  var midiAccess = {
    inputs: new Map([["host", { name: VR.standalone === true ? TEXT.appInputs : TEXT.host, onmidimessage: null }]]),
    outputs: new Map(),
    onstatechange: null
  };
  navigator.requestMIDIAccess = function () { return Promise.resolve(midiAccess); };

  // ---- storage, and the user presets from the plug-in's shared file ------------------------
  function memoryStore() {
    var items = new Map();
    return {
      getItem: function (k) { return items.has(k) ? items.get(k) : null; },
      setItem: function (k, v) { items.set(k, String(v)); },
      removeItem: function (k) { items.delete(k); }
    };
  }

  var store;
  try {
    window.localStorage.getItem("x");
    store = window.localStorage;
  } catch (e) {
    store = memoryStore();
    try {
      Object.defineProperty(window, "localStorage", { value: store, configurable: true });
    } catch (err) { /* the page then finds no storage and keeps its presets for this load */ }
  }

  // The page's presets are exactly the shared file's, whatever this web view stored before.
  try {
    if (VR.user !== null && VR.user !== undefined) store.setItem(USER_KEY, VR.user);
    else store.removeItem(USER_KEY);
  } catch (e) { /* storage refused: the page starts without user presets */ }

  // ---- downloads become the plug-in's save dialog -----------------------------------------
  var browserClick = HTMLAnchorElement.prototype.click;
  HTMLAnchorElement.prototype.click = function () {
    var name = this.download, href = this.href;
    if (!name || typeof href !== "string" || href.indexOf("blob:") !== 0) return browserClick.apply(this, arguments);
    fetch(href)
      .then(function (r) { return r.text(); })
      .then(function (text) { toPlugin({ type: "save", name: name, text: text }); })
      .catch(nothing);
  };

  // ---- what the plug-in sends: telemetry, spectrum, the host's keys ------------------------
  function decodeSpectrum(b64) {
    var bin = atob(b64);
    var bytes = spec && spec.length === bin.length ? spec : new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  }

  function keyOf(n) { return document.querySelector('.key[data-n="' + n + '"]'); }

  // Only whole note numbers: anything else could not name a key, and as text it would break
  // the selector.
  function markHostKeys(list) {
    var now = new Set(list.filter(Number.isInteger));
    hostDown.forEach(function (n) {
      var k = now.has(n) ? null : keyOf(n);
      if (k) k.classList.remove("down");
    });
    now.forEach(function (n) {
      var k = hostDown.has(n) ? null : keyOf(n);
      if (k) k.classList.add("down");
    });
    hostDown = now;
  }

  // Malformed items are passed over: a throw here would reach the web view's event bridge.
  function fromPlugin(m) {
    if (!isRecord(m)) return;
    if (m.t === "batch") {
      if (Array.isArray(m.list)) m.list.forEach(fromPlugin);
    } else if (m.t === "tele") {
      if (node && typeof node.port.onmessage === "function" && isRecord(m.d)) node.port.onmessage({ data: m.d });
    } else if (m.t === "spec") {
      if (typeof m.b !== "string") return;
      try {
        spec = decodeSpectrum(m.b);
      } catch (e) { /* not Base64: the last spectrum stays */ }
    } else if (m.t === "held") {
      if (Array.isArray(m.n)) markHostKeys(m.n);
    }
  }

  // ---- snapshots: sent when the state or the user presets changed --------------------------
  function userText() {
    try {
      var u = store.getItem(USER_KEY);
      return u === undefined ? null : u;
    } catch (e) {
      return null;
    }
  }

  function snapshot() {
    var a = api();
    if (!a || typeof a.getState !== "function") return;
    var s = a.getState(), u = userText();
    var text = JSON.stringify(s) + "\u0000" + String(u);
    if (text === lastSnap) return;
    lastSnap = text;
    toPlugin({ type: "snap", s: s, user: u });
  }

  // ---- start-up -------------------------------------------------------------------------------
  // The saved state goes into the page before its engine starts, so that the engine's first
  // parameter set and space are the saved ones: the plug-in's voice, restored by the host and
  // maybe sounding, never passes through the page's first beast while the window opens.
  function restoreSaved() {
    var a = api();
    if (!VR.saved || !a || typeof a.setState !== "function") return;
    try {
      a.setState(VR.saved);
    } catch (e) {
      console.error(e);
    }
  }

  function greet() {
    toPlugin({ type: "hello" });
    snapshot();
    setInterval(snapshot, SNAP_EVERY_MS);
  }

  function start() {
    var style = document.createElement("style");
    style.textContent = HIDE_RECORD + (VR.standalone === true ? "" : HIDE_CAPTIONS);
    document.head.appendChild(style);
    var b = backend();
    if (b) b.addEventListener("fromPlugin", fromPlugin);
    restoreSaved();
    // Starts the page's engine at once, so the start screen never shows in the plug-in.
    var wake = document.getElementById("wake");
    if (wake) wake.click();
    setTimeout(greet, GREET_DELAY_MS);
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
}());
