/*
 * Holds the air and the lung pressure. Lungs::prepare copies the parameters and the size's time
 * stretch. Lungs::tick runs once per control step: it sets how far the folds are held apart,
 * spends air while a note drives it, and refills the air through an in-breath once the note has
 * ended and the pressure has died. It then sets the pressure target and the rise and fall rates
 * that Lungs::process follows each sample. A lung capacity of 29.5 or more never runs out.
 */
#include "Lungs.h"

#include <algorithm>
#include <cmath>

namespace vr
{
Lungs::Lungs (double sampleRate) : sr (sampleRate), dt (CT / sampleRate) {}

void Lungs::prepare (const VoiceParams& v, const BodyScale& body)
{
    ts = body.ts;
    press = v.p[P_press];
    capacity = v.p[P_lungs];
    inhale = v.p[P_inhale];
    power = v.p[P_power];
    driftDepth = v.p[P_drift];
    attack = v.p[P_attack];
    release = v.p[P_release];
}

void Lungs::tick (const Performance& perf, double shake, double driftP)
{
    const Performance::Drive& d = perf.drive();
    const Performance::CallState& G = perf.call();
    const bool active = d.active;
    const double effort = d.effort;

    abdT = clampd (press + G.abd + 0.6 * perf.modifier (M_breathy) - 0.06 * effort, 0, 1.2);
    double lungF = 1;
    inh = G.inh;
    if (capacity < 29.5)
    {
        if (active)
        {
            // With capacity 6, ts 1, effort 1 and abdT 0, the air drops by 1/6 per second and
            // lasts 6 s; at effort 0 the rate is a quarter of that, so the air lasts 24 s.
            vol -= dt * (0.25 + 0.75 * std::min (1.0, effort)) * (1 + abdT) / (capacity * ts);
            if (vol < 0) vol = 0;
            inhT = 0;
        }
        else if (vol < 1 && Pl < 0.0008)
        {
            // The breath has died away: breathe in.
            if (inhT == 0)
                def0 = 1 - vol;
            const double length = (0.25 + 0.9 * def0) * ts * 0.8;
            inhT += dt;
            const double pr = std::min (1.0, inhT / length);
            vol = (1 - def0) + def0 * pr;
            // Short top-ups of up to 12 % stay silent; longer ones sound as one sine-shaped swell.
            if (def0 > 0.12)
                inh = inhale * std::sqrt (def0) * std::sin (PI * pr) * 1.2;
            if (pr >= 1)
            {
                vol = 1;
                inhT = 0;
            }
        }
        // The push fades only in the last 22 % of the air.
        const double f = clampd (vol / 0.22, 0, 1);
        // Smoothstep: with vol at 0.11, f is 0.5 and the push is 0.5; at 0.22 or more the push is
        // full.
        lungF = f * f * (3 - 2 * f);
    }
    else
        vol = 1;   // endless air

    // Pressure. A negative effort (a negative wheel) would have no real power.
    PT = active ? (0.0038 + 0.03 * power * std::pow (std::max (0.0, effort), 1.4)) * lungF
                      * (1 + 0.3 * shake) * (1 + 0.25 * driftDepth * driftP)
                : 0.0;
    const double lastVel = perf.velocity();
    // A velocity of 0 is read as none recorded, so 0.7 is used instead.
    const double vel = lastVel == 0 ? 0.7 : lastVel;
    // Soft keys rise up to five times slower.
    const double tauA = G.active ? 0.02 * ts : attack * (5 - 4 * vel * vel) * ts;
    const double tauR = std::max (0.01, release * ts);
    cPa = smoothingPerSample (std::max (0.002, tauA), sr);
    cPr = smoothingPerSample (tauR, sr);
    // The linear fall adds up to 0.004 pressure units over one release time.
    linR = 0.004 / (tauR * sr);
}
} // namespace vr
