// The keyboard's zones, the modifiers and the calls: their names and the calls' shapes.
#pragma once

#include <vector>

namespace vr
{
// ---- keyboard zones ---------------------------------------------------------
constexpr int CALL_LO = 36, CALL_HI = 47;
constexpr int VOICE_LO = 48, VOICE_HI = 71;
constexpr int MOD_LO = 72, MOD_HI = 83;
constexpr int NMODS = 12;
constexpr int NCALLS = 12;

// Calls and modifiers have their octaves; every other note is a voice key.
enum class Zone { call, voice, modifier };
inline Zone zoneOf (int note)
{
    if (note >= CALL_LO && note <= CALL_HI) return Zone::call;
    if (note >= MOD_LO && note <= MOD_HI) return Zone::modifier;
    return Zone::voice;
}

// ---- names ------------------------------------------------------------------
extern const char* const MODS[NMODS];       // index = note - MOD_LO
extern const char* const GNAMES[NCALLS];    // index = note - CALL_LO

enum Mod : int
{
    M_growl, M_rasp, M_jawWide, M_mouthShut, M_scream, M_drop, M_trill, M_warble, M_shake,
    M_twoVoices, M_wet, M_breathy
};

// ---- call shapes --------------------------------------------------------------
// Up to four (time, value) breakpoints, times ascending, for a size-1 beast.
struct Envelope
{
    int count = 0;      // 0: absent, reads 0
    double t[4] {};
    double v[4] {};

    // The first value up to the first time, straight lines between, the last value after.
    double at (double time) const;
};

struct Gesture
{
    double dur = 0;     // fixed length (s, size-1), or 0 while held
    Envelope P, pit, jaw, rough, growl;     // effort, semitones, jaw 0..1, roughness, growl
    double abd = 0, wet = 0, trill = 0, fric = 0;
    bool lfo = false;   // a wobble: rate (Hz), depth on the effort, depth in semitones
    double lfoRate = 0, lfoDepth = 0, lfoPitch = 0;
    bool fall = false;  // a pitch fall: start (s), slope (st/s), floor (st)
    double fallStart = 0, fallSlope = 0, fallFloor = 0;
    double rel = 0, relPit = 0, relGrowl = 0;   // release time (s), pitch and growl it ends at
    bool pant = false;  // effort, pitch, jaw and roughness computed, not read
};

// The twelve call shapes in call order (index = note - CALL_LO).
const std::vector<Gesture>& gestures();
} // namespace vr
