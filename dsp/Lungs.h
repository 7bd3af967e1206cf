// The lungs: a finite store of air, the in-breath that refills it, and the lung pressure,
// which rises and falls toward the target the player's effort sets.
#pragma once

#include "Params.h"
#include "Performance.h"

namespace vr
{
class Lungs
{
public:
    explicit Lungs (double sampleRate);

    void prepare (const VoiceParams& v, const BodyScale& body);

    // The control step: spends or refills the air and sets the pressure target and its rates.
    // shake: the body shake now; driftP: the slow pressure drift (-1..1).
    void tick (const Performance& perf, double shake, double driftP);

    // One sample: the lung pressure, an exponential approach plus a small linear fall that
    // ends a release cleanly.
    double process()
    {
        Pl += (PT - Pl) * (PT > Pl ? cPa : cPr);
        if (PT < Pl)
        {
            Pl -= linR;
            if (Pl < PT) Pl = PT;
        }
        return Pl;
    }

    double pressure() const { return Pl; }
    double target() const { return PT; }
    double air() const { return vol; }
    double abduction() const { return abdT; }
    double inBreath() const { return inh; }

private:
    const double sr;
    const double dt;                // control tick, seconds

    // ---- prepared ------------------------------------------------------------------
    double ts = 1;
    double press = 0, capacity = 6, inhale = 0, power = 0, driftDepth = 0, attack = 0, release = 0;

    // ---- the air (each tick) ---------------------------------------------------------
    double vol = 1;                 // air left, 0..1
    double def0 = 0;                // air missing when the in-breath began
    double inhT = 0;                // time into the in-breath (s)
    double inh = 0;                 // loudness of the in-breath now under way
    double abdT = 0;                // how far the folds are held apart (0 pressed .. 1.2)

    // ---- the pressure ----------------------------------------------------------------
    double PT = 0;                  // target lung pressure (model units)
    double cPa = 0, cPr = 0;        // per-sample rise and fall coefficients
    double linR = 0;                // linear fall per sample
    double Pl = 0;                  // lung pressure
};
} // namespace vr
