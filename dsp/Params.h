// The voice parameter set: 38 numbers in a fixed order plus the throat shape, and how the
// beast's size scales its times, resonances and pitch.
#pragma once

#include "Constants.h"

#include <string>

namespace vr
{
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

// The parameter storage of one voice: what the processor writes before Engine::apply.
struct VoiceParams
{
    VoiceParams();

    double p[NPARAMS];                  // in PNAMES order
    std::string shapeName { "cat" };    // a row of SHAPES
    bool drawn = false;                 // the shape in force is drawnAreas, not shapeName
    double drawnAreas[NSEG] { 1, 1, 1, 1, 1, 1, 1, 1 };
};

// Size scalings; the size is held within 0.1..8 for all of them.
struct BodyScale
{
    double ts = 1;      // time stretch, sqrt(size): every size-1 time is multiplied by it
    double fs = 1;      // body and bone resonances, 1 / sqrt(size)
    double pf = 1;      // voice pitch, size^-0.8

    static BodyScale of (double size);
};
} // namespace vr
