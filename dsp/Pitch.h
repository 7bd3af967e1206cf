// The voice's pitch: the held key, bends and modifiers, and everything that keeps a living
// voice from holding still (straying toward other held keys, drift, jitter, vibrato, warble,
// shake), as a log-pitch target the smoothed pitch glides to.
#pragma once

#include "Params.h"
#include "Performance.h"

#include <cstdint>

namespace vr
{
class Pitch
{
public:
    Pitch (double sampleRate, uint32_t& generator);

    void prepare (const VoiceParams& v, const BodyScale& body);

    // The control step's restless part: strays toward the other held keys, the drifts, the
    // jitter and the phases of vibrato, warble and shake. Draws.
    void waver (const Performance& perf);
    // The control step's target: the log pitch everything asks for.
    void aim (const Performance& perf);

    // One sample: the smoothed log pitch glides toward the target.
    double process()
    {
        lf += (lfT - lf) * cGl;
        return lf;
    }

    double logPitch() const { return lf; }
    double target() const { return lfT; }
    double slowDrift() const { return drift; }
    double pressureDrift() const { return driftP; }
    double bodyShake() const { return shake; }
    double wanderTarget() const { return wanderT; }

private:
    uint32_t& rng;
    const double sr;
    const double dt;                // control tick, seconds

    // ---- prepared ------------------------------------------------------------------
    double ts = 1, pf = 1;
    double pitch = 150, bendRange = 7, vibDepth = 0, driftDepth = 0, chaos = 0, follow = 0, scoopDepth = 0;
    double k40 = 0;                 // 40 ms smoothing per tick
    double kDrift = 0, kDriftP = 0; // drift smoothing (140 ms, 80 ms)
    double kJit = 0;                // jitter smoothing (12 ms, not stretched)
    double vibStep = 0, warStep = 0, shakeStep = 0;   // phase steps per tick
    double glide = 0.04;

    // ---- restless (each tick) --------------------------------------------------------
    double wander = 0, wanderT = 0, wanderClock = 0;  // semitones toward another held key
    double drift = 0, driftT = 0, dClk = 0;           // slow pitch drift, -1..1
    double driftP = 0, driftPT = 0, dPClk = 0;        // slow pressure drift, -1..1
    double jit = 0, jitT = 0, jClk = 0;               // fast jitter, -1..1
    double vibPh = 0, warPh = 0, shakePh = 0;         // cycles
    double shake = 0;                                 // body shake this tick

    // ---- the pitch -------------------------------------------------------------------
    double lfT = 0;                 // target log pitch (ln Hz)
    double cGl = 0;                 // per-sample glide coefficient
    double lf;                      // smoothed log pitch
};
} // namespace vr
