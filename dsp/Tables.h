// The voice's vocabulary: parameter keys and defaults, throat shapes, section
// weights, model constants, keyboard zones, modifier and call names, call shapes.
// Every other part of the engine, the processor and the tests read these.
#pragma once

#include <cstdint>
#include <vector>

namespace vr
{
// ---- parameter block ------------------------------------------------------
constexpr int NPARAMS = 38;
extern const char* const PNAMES[NPARAMS];
extern const double PDEF[NPARAMS];

// Slot indices of the parameter block, in PNAMES order.
enum Param : int
{
    P_size, P_pitch, P_tract, P_jaw, P_jawFollow, P_flesh, P_press, P_power, P_edge, P_snap,
    P_rough, P_chaos, P_couple, P_voice2, P_ratio2, P_growl, P_growlHz, P_noise, P_hiss, P_wet,
    P_lungs, P_inhale, P_attack, P_release, P_glide, P_vibRate, P_vibDepth, P_trillRate, P_drift,
    P_pitchFollow, P_scoop, P_bend, P_chest, P_chestHz, P_stiffness, P_distance, P_gain, P_trim
};

// Slot of a parameter key (exact, case-sensitive), or -1.
int paramIndex (const char* key);

// ---- throat shapes --------------------------------------------------------
struct Shape
{
    const char* name;
    double a[8];
};
constexpr int NSHAPES = 9;
extern const Shape SHAPES[NSHAPES];
// Row of a shape name (exact, case-sensitive), or nullptr.
const Shape* findShape (const char* name);

extern const double SEGW[8];

// ---- model constants ------------------------------------------------------
constexpr int NSL = 5;
constexpr int NSL2 = 3;
constexpr int NSEG = 8;
constexpr int CT = 32;
constexpr double M1 = 0.125, M2 = 0.025;
constexpr double K1 = 0.08, K2 = 0.008;
constexpr double KC = 0.025;
constexpr double RR = 0.02;
constexpr double D1 = 0.25, D2 = 0.05;
constexpr double LG = 1.4;
constexpr double RHO = 0.00113;
constexpr double KLONG = 0.05;
constexpr double FMODEL = 148;
constexpr double RSUB = 0.006;
constexpr double PUNIT = 0.0066;
constexpr double CHK = 0.016;
extern const double PROF[NSL];
constexpr int LINE_LEN = 4096;          // each throat section's delay lines; a power of two
constexpr int LINE_MASK = LINE_LEN - 1;
constexpr int STROBE_FRAMES = 2048;     // stroboscope ring
constexpr int STROBE_VALUES = 11;

// ---- keyboard zones ---------------------------------------------------------
constexpr int CALL_LO = 36, CALL_HI = 47;
constexpr int VOICE_LO = 48, VOICE_HI = 71;
constexpr int MOD_LO = 72, MOD_HI = 83;
constexpr int NMODS = 12;
constexpr int NCALLS = 12;

enum class Zone { call, voice, modifier };
inline Zone zoneOf (int note)
{
    if (note >= CALL_LO && note <= CALL_HI) return Zone::call;
    if (note >= MOD_LO && note <= MOD_HI) return Zone::modifier;
    return Zone::voice;
}

extern const char* const MODS[NMODS];
extern const char* const GNAMES[NCALLS];

enum Mod : int
{
    M_growl, M_rasp, M_jawWide, M_mouthShut, M_scream, M_drop, M_trill, M_warble, M_shake,
    M_twoVoices, M_wet, M_breathy
};

// ---- call shapes ------------------------------------------------------------
// Up to four (time, value) breakpoints, times ascending, for a size-1 beast.
struct Envelope
{
    int count = 0;      // 0: absent, reads 0
    double t[4] {};
    double v[4] {};

    double at (double time) const;
};

struct Gesture
{
    double dur = 0;     // fixed length (s, size-1), or 0 while held
    Envelope P, pit, jaw, rough, growl;
    double abd = 0, wet = 0, trill = 0, fric = 0;
    bool lfo = false;
    double lfoRate = 0, lfoDepth = 0, lfoPitch = 0;
    bool fall = false;
    double fallStart = 0, fallSlope = 0, fallFloor = 0;
    double rel = 0, relPit = 0, relGrowl = 0;
    bool pant = false;
};

// The twelve call shapes in call order (index = note - 36).
const std::vector<Gesture>& gestures();

// ---- the default beast --------------------------------------------------------
// The page state a new instance starts from: the first factory beast, its keyboard shift
// and its space, as the page writes it (one line of JSON).
inline constexpr char DEFAULT_SNAPSHOT[] =
    R"({"params":{"size":1,"pitch":380,"tract":65,"shape":"dragon","jaw":0.3,"jawFollow":0.7,"flesh":0.2,)"
    R"("press":0.25,"power":0.8,"edge":0.75,"snap":0,"rough":0.3,"chaos":0.4,"couple":0.45,"voice2":0.25,)"
    R"("ratio2":1.5,"growl":0.05,"growlHz":45,"noise":0.25,"hiss":0.5,"wet":0.1,"lungs":6,"inhale":0,)"
    R"("attack":0.03,"release":0.2,"glide":0.03,"vibRate":7,"vibDepth":0.15,"trillRate":22,"drift":0.4,)"
    R"("pitchFollow":4,"scoop":3,"bend":7,"chest":0.25,"chestHz":150,"stiffness":0.5,"distance":0,)"
    R"("gain":0.8,"trim":1.21},"current":0,"name":"Wyvern","kbShift":0,)"
    R"("place":{"sel":"Pine Forest","on":true,"mix":0.3,"size":1,"dist":0,"bright":1}})";

// ---- the engine's random generator ------------------------------------------
// Mulberry32: one 32-bit word of state, one draw a double in [0, 1).
inline double mulberry32 (uint32_t& state)
{
    state += 0x6D2B79F5u;
    uint32_t t = state;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    return (double) (t ^ (t >> 14)) / 4294967296.0;
}
} // namespace vr
