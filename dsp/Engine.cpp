/*
 * Runs one voice sample by sample. Every CT samples a control tick updates each part from the
 * performance and fills the telemetry. Each sample carries lung pressure and pitch into the
 * glottis, its flow through breath noise into the throat, and the throat's fold pressure into the
 * chest. The output then mixes the mouth and the chest. apply() is the only path by which params()
 * reach the parts.
 */
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace vr
{
Engine::Parts::Parts (double sampleRate, uint32_t& rng)
    : performance (sampleRate, rng), lungs (sampleRate), pitch (sampleRate, rng), glottis (sampleRate, rng),
      breathNoise (sampleRate, rng), throat (sampleRate, rng), chest (sampleRate), output (sampleRate),
      stroboscope (sampleRate)
{
}

// rng is declared before parts, so it is seeded before Parts binds every part to it.
Engine::Engine (double sampleRate, uint32_t seed) : sr (sampleRate), rng (seed), parts (sampleRate, rng)
{
    // A slot that is non-finite at the first apply() falls back to its PDEF value.
    std::copy (PDEF, PDEF + NPARAMS, lastFinite);
    apply();
}

// ---- performance --------------------------------------------------------------

void Engine::noteOn (int note, double velocity)
{
    // The folds get an onset at the current lung pressure only when the performance's noteOn
    // returns true.
    if (parts.performance.noteOn (note, velocity))
        parts.glottis.onset (parts.lungs.pressure());
}

void Engine::noteOff (int note) { parts.performance.noteOff (note); }
void Engine::allOff() { parts.performance.allOff(); }
void Engine::setCtl (const std::string& name, double value) { parts.performance.setCtl (name, value); }

// ---- parameters ------------------------------------------------------------------

void Engine::apply()
{
    // A non-finite value never reaches the physics: keep the last finite one. Magnitudes
    // past a million mean nothing to a voice and could overflow its products.
    double* p = settings.p;
    for (int i = 0; i < NPARAMS; ++i)
    {
        // The cleaned value is written back into params(): 2e6 becomes 1e6 and is remembered,
        // while NaN becomes the last remembered value.
        if (std::isfinite (p[i])) lastFinite[i] = p[i] = clampd (p[i], -MAX_PARAM, MAX_PARAM);
        else p[i] = lastFinite[i];
    }

    double shape[NSEG];
    // The throat's prepare takes this shape, and every prepare takes the scale, so both are
    // computed first.
    shapeInForce (settings.drawn, settings.drawnAreas, settings.shapeName, shape);
    scale = BodyScale::of (p[P_size]);

    parts.performance.prepare (scale);
    parts.lungs.prepare (settings, scale);
    parts.pitch.prepare (settings, scale);
    parts.glottis.prepare (settings, scale);
    parts.breathNoise.prepare (settings, scale);
    parts.throat.prepare (settings, scale, shape);
    parts.chest.prepare (settings, scale);
    parts.output.prepare (settings);
}

// ---- the control tick: everything that moves at the speed of a gesture --------------

void Engine::tick()
{
    Performance& player = parts.performance;
    // The performance steps first, on the previous tick's lung pressure and drift, so the parts
    // below read this tick's drive.
    player.tick (parts.lungs.pressure(), parts.pitch.slowDrift());

    // Breath and pitch.
    parts.pitch.waver (player);
    // The lungs take the waver's shake and drift, so waver runs before them and aim after.
    parts.lungs.tick (player, parts.pitch.bodyShake(), parts.pitch.pressureDrift());
    parts.pitch.aim (player);
    const double Pl = parts.lungs.pressure();
    const double lf = parts.pitch.logPitch();
    const double inh = parts.lungs.inBreath();

    // Folds, then the shape of the throat and what follows from the mouth's opening.
    parts.glottis.tick (player, parts.lungs.abduction(), lf);
    parts.throat.tick (player, inh, Pl, parts.pitch.bodyShake());
    // Chest and breath noise read the throat's opening, so they follow the throat's tick.
    parts.chest.tick (parts.throat.opening());
    parts.breathNoise.tick (player, lf, inh, parts.throat.opening());
    parts.glottis.tuneSlices();

    const float* area = parts.throat.areas();
    std::copy (area, area + NSEG, tele.area);
    tele.jaw = parts.throat.jaw();
    tele.lung = parts.lungs.air();
    tele.ps = Pl;
    tele.f0 = std::exp (lf);
    tele.amin = parts.glottis.mainFolds().amin;
    tele.eff = player.drive().effort;
    tele.growl = parts.glottis.growl();
    tele.inh = inh;
}

// ---- the sample loop ----------------------------------------------------------------

inline float Engine::renderSample()
{
    // cc starts at 0, so the first sample ticks at once; a 512-sample block then holds 16 ticks.
    if (--cc <= 0)
    {
        cc = CT;
        tick();
    }
    const double Pl = parts.lungs.process();
    const double lf = parts.pitch.process();
    // The back pressure is the throat's from the previous sample, a one-sample feedback loop.
    parts.glottis.process (Pl, lf, parts.throat.backPressure());
    const BreathNoise::Source source = parts.breathNoise.process (parts.glottis.flow());
    const double mouth = parts.throat.process (source.glottal, source.lips, parts.glottis.opening());
    const double chest = parts.chest.process (parts.throat.foldPressure());
    const float out = parts.output.process (mouth, chest);
    // Records the folds for the screen only; the output does not depend on it.
    parts.stroboscope.record (parts.glottis.mainFolds(), parts.glottis.restGap());
    return out;
}

void Engine::render (float* L, float* R, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float y = renderSample();
        L[i] = y;
        R[i] = y;
    }
}

void Engine::strobe (int nf, float* out) const
{
    // The current pitch sets the span of one fold cycle.
    parts.stroboscope.snapshot (nf, parts.pitch.logPitch(), out);
}
} // namespace vr
