/* The page side of the native integration, injected at document start into the top frame.
   The helper puts the initialisation data's JSON, as a script string literal, between the two halves. */
#ifndef VRWEB_BRIDGE_JS_H
#define VRWEB_BRIDGE_JS_H

static const char bridgeScriptHead[] =
    "(function () {\n"
    "  'use strict';\n"
    "  if (window.__JUCE__ !== undefined && window.__JUCE__.backend !== undefined) return;\n"
    "  const channel = window.webkit.messageHandlers.vrweb;\n"
    "  const listeners = new Map();\n"
    "  let nextListenerId = 0;\n"
    "  const backend = {\n"
    "    addEventListener(eventId, fn) {\n"
    "      if (!listeners.has(eventId)) listeners.set(eventId, new Map());\n"
    "      const id = nextListenerId++;\n"
    "      listeners.get(eventId).set(id, fn);\n"
    "      return [eventId, id];\n"
    "    },\n"
    "    removeEventListener([eventId, id]) {\n"
    "      const forEvent = listeners.get(eventId);\n"
    "      if (forEvent !== undefined) forEvent.delete(id);\n"
    "    },\n"
    "    emitEvent(eventId, object) {\n"
    "      channel.postMessage(JSON.stringify({ eventId: eventId, payload: object }));\n"
    "    },\n"
    /* Called by the native side with the payload as JSON text. A throwing listener must not
       keep the event from the others, so its error is rethrown on its own. */
    "    emitByBackend(eventId, payloadText) {\n"
    "      const forEvent = listeners.get(eventId);\n"
    "      if (forEvent === undefined) return;\n"
    "      const payload = JSON.parse(payloadText);\n"
    "      for (const fn of Array.from(forEvent.values())) {\n"
    "        try { fn(payload); } catch (e) { setTimeout(() => { throw e; }, 0); }\n"
    "      }\n"
    "    }\n"
    "  };\n"
    "  let initialisationData = {};\n"
    "  try { initialisationData = JSON.parse(";

static const char bridgeScriptTail[] =
    "); } catch (e) {}\n"
    "  window.__JUCE__ = Object.assign(window.__JUCE__ || {}, {\n"
    "    initialisationData: initialisationData,\n"
    "    backend: backend\n"
    "  });\n"
    "})();\n";

#endif
