/*
 * Computes the voice's log pitch in three stages. waver, once per control tick, advances the
 * random drifts, the jitter, the wander toward other held keys and the oscillator phases. aim sums
 * these with key, bend, call pitch and modifiers into a target log pitch and a glide coefficient.
 * process then glides lf toward it each sample. prepare must run first, since it derives the
 * per-tick steps and smoothings from ts. lf starts at ln 150, so the first glide leaves from 150
 * Hz.
 */
#include "Pitch.h"

#include "Random.h"

#include <algorithm>
#include <cmath>

namespace vr
{
Pitch::Pitch (double sampleRate, uint32_t& generator)
    : rng (generator), sr (sampleRate), dt (CT / sampleRate),
      kJit (smoothing (CT / sampleRate, 0.012)),
      lf (std::log (150.0))
{
}

void Pitch::prepare (const VoiceParams& v, const BodyScale& body)
{
    ts = body.ts;
    pf = body.pf;
    pitch = v.p[P_pitch];
    bendRange = v.p[P_bend];
    vibDepth = v.p[P_vibDepth];
    driftDepth = v.p[P_drift];
    chaos = v.p[P_chaos];
    follow = v.p[P_pitchFollow];
    scoopDepth = v.p[P_scoop];
    glide = v.p[P_glide];
    k40 = smoothing (dt, 0.04 * ts);
    kDrift = smoothing (dt, 0.14 * ts);
    kDriftP = smoothing (dt, 0.08 * ts);
    // In cycles per tick. A 7 Hz vibrato with 32-sample ticks at 48000 Hz and ts 1 advances
    // 0.00467 per tick.
    vibStep = dt * v.p[P_vibRate] / ts;
    warStep = dt * 11 / ts;
    shakeStep = dt * 6.5 / ts;
}

void Pitch::waver (const Performance& perf)
{
    // The voice strays toward the other held keys.
    const auto& vk = perf.keys();
    const int nV = (int) vk.size();
    if (nV > 0)
    {
        const int last = vk.back().n;
        // When the clock expires with two or more keys held, a random held key is picked, possibly
        // the newest, giving 0. The target becomes 35% of that key's interval: 7 semitones above
        // gives 2.45.
        wanderClock -= dt;
        if (nV > 1 && wanderClock <= 0)
        {
            const int pick = (int) std::floor (mulberry32 (rng) * nV);
            wanderT = 0.35 * (vk[(size_t) pick].n - last);
            wanderClock = (0.05 + 0.15 * mulberry32 (rng)) * ts;
        }
        if (nV == 1)
            wanderT = 0;
    }
    else
        wanderT = 0;
    wander += (wanderT - wander) * k40;

    // Nothing alive holds still.
    dClk -= dt;
    if (dClk <= 0)
    {
        driftT = 2 * mulberry32 (rng) - 1;
        dClk = (0.1 + 0.35 * mulberry32 (rng)) * ts;
    }
    dPClk -= dt;
    if (dPClk <= 0)
    {
        driftPT = 2 * mulberry32 (rng) - 1;
        dPClk = (0.06 + 0.2 * mulberry32 (rng)) * ts;
    }
    jClk -= dt;
    if (jClk <= 0)
    {
        jitT = 2 * mulberry32 (rng) - 1;
        jClk = 0.012 + 0.03 * mulberry32 (rng);
    }
    drift += (driftT - drift) * kDrift;
    driftP += (driftPT - driftP) * kDriftP;
    jit += (jitT - jit) * kJit;
    vibPh += vibStep;
    warPh += warStep;
    shakePh += shakeStep;
    shake = perf.modifier (M_shake) * std::sin (2 * PI * shakePh);
}

void Pitch::aim (const Performance& perf)
{
    const Performance::Drive& d = perf.drive();
    const double effort = d.effort;
    const double gateS = perf.gate();
    // Vibrato fades with the gate. When nothing is active, the pitch sags by up to 1.2 semitones
    // as gateS falls.
    const double semi = perf.keyPitch() + perf.controllers().bend * bendRange + perf.call().pit + wander
                        + 12.0 * perf.modifier (M_scream) - 7.0 * perf.modifier (M_drop)
                        + 1.6 * perf.modifier (M_warble) * std::sin (2 * PI * warPh)
                        + vibDepth * std::sin (2 * PI * vibPh) * gateS
                        + 1.1 * driftDepth * drift + 0.35 * chaos * jit + 0.7 * shake
                        + follow * (std::min (1.3, effort) - 0.6)
                        - scoopDepth * perf.onsetScoop()
                        - (d.active ? 0.0 : 1.2 * (1 - gateS));
    // Hz = pitch × pf × 2^(semi/12), held within 4 Hz .. 0.2 × sr before the log. For example, 380
    // × 1 with semi 12 gives 760 Hz.
    lfT = std::log (clampd (pitch * pf * std::pow (2.0, semi / 12), 4, 0.2 * sr));
    // The glide time is at least 3 ms and stretches with ts.
    cGl = smoothingPerSample (std::max (0.003, glide * ts), sr);
}
} // namespace vr
