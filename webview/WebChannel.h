/* The channel between the plug-in and its web view helper, shared by the C helper and the C++ component.

   One stream socket; each frame is a 4-byte native-endian length followed by that many bytes,
   the first of which is the frame kind below. Numbers inside frames are native-endian too
   (both ends always run on the same machine). */
#ifndef VRWEB_CHANNEL_H
#define VRWEB_CHANNEL_H

/* Where the resource provider's files live. */
#define VRWEB_ROOT "juce://juce.backend/"
#define VRWEB_SCHEME "juce"

/* The channel descriptor as the helper sees it. */
#define VRWEB_CHANNEL_FD 3

/* Largest frame either end accepts; anything longer means the peer is broken. */
#define VRWEB_MAX_FRAME (256u * 1024u * 1024u)

enum
{
    /* helper -> plug-in */
    VRWEB_PLUG = 'W',       /* u64 X window id of the GtkPlug */
    VRWEB_REQUEST = 'R',    /* u32 request id, then the path below the root ("/dsp.js?v=1") */
    VRWEB_EVENT = 'E',      /* JSON text {"eventId": ..., "payload": ...} posted by the page */
    VRWEB_LOADED = 'L',     /* the main frame finished loading */

    /* plug-in -> helper */
    VRWEB_INIT = 'I',       /* JSON text of window.__JUCE__.initialisationData; sent once, first */
    VRWEB_NAVIGATE = 'U',   /* URL text */
    VRWEB_SCRIPT = 'S',     /* script text to evaluate in the page */
    VRWEB_ANSWER = 'A'      /* u32 request id, u8 found, u32 MIME length, MIME text, body bytes */
};

#endif
