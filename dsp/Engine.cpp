// Construction, performance operations, calls and parameter derivation.
// The control tick is in EngineTick.cpp, the sample loop in EngineRender.cpp.
#include "Engine.h"

#include <algorithm>
#include <cmath>

namespace vr
{
namespace
{
constexpr double PI = 3.14159265358979323846;

double clampd (double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }
}

Engine::Engine (double sampleRate, uint32_t seed)
    : rng (seed),
      g1 (NSL, rng), g2 (NSL2, rng), ff (NSL2, rng),
      lf (std::log (150.0)),
      tf ((size_t) NSEG * LINE_LEN, 0.0f), tb ((size_t) NSEG * LINE_LEN, 0.0f),
      stB ((size_t) STROBE_FRAMES * STROBE_VALUES, 0.0f),
      sr (sampleRate)
{
    std::copy (PDEF, PDEF + NPARAMS, p);
    std::copy (PDEF, PDEF + NPARAMS, lastFinite);
    // The lists grow only past this many held keys or running calls.
    vk.reserve (128);
    gs.reserve (128);
    // The call table is built on first use: here, not on the audio thread at the first call.
    gestures();
    apply();
}

// ---- performance --------------------------------------------------------------

void Engine::noteOn (int note, double velocity)
{
    double v = velocity / 127.0;
    v = v > 1 ? 1 : (v >= 0.01 ? v : 0.01);   // also sends a NaN velocity to the softest

    switch (zoneOf (note))
    {
        case Zone::modifier:
            mod[note - MOD_LO] = (float) v;
            return;

        case Zone::call:
        {
            gs.erase (std::remove_if (gs.begin(), gs.end(), [note] (const Gs& g) { return g.key == note; }), gs.end());
            Gs g;
            g.key = note;
            g.id = note - CALL_LO;
            g.v = v;
            g.rt = 0.86 + 0.28 * mulberry32 (rng);
            g.rp = (mulberry32 (rng) - 0.5) * 1.8;
            gs.push_back (g);
            onset();
            return;
        }

        case Zone::voice:
            vk.erase (std::remove_if (vk.begin(), vk.end(), [note] (const Vk& k) { return k.n == note; }), vk.end());
            if (vk.empty() && ! G.active)
                scoop = 1;
            vk.push_back ({ note, v });
            onset();
            return;
    }
}

void Engine::noteOff (int note)
{
    switch (zoneOf (note))
    {
        case Zone::modifier:
            mod[note - MOD_LO] = 0;
            return;
        case Zone::call:
            for (auto& g : gs)
                if (g.key == note)
                    g.rel = true;
            return;
        case Zone::voice:
            vk.erase (std::remove_if (vk.begin(), vk.end(), [note] (const Vk& k) { return k.n == note; }), vk.end());
            return;
    }
}

void Engine::allOff()
{
    vk.clear();
    for (auto& g : gs)
        g.rel = true;
    std::fill (mod, mod + NMODS, 0.0f);
}

void Engine::setCtl (const std::string& name, double value)
{
    if (! std::isfinite (value))
        return;
    if (name == "wheel") wheel = value;
    else if (name == "bend") bend = value;
    else if (name == "touch") touch = value;
}

// A shove so the folds start at once instead of waiting for noise to find them.
void Engine::onset()
{
    if (Pl >= 0.001)
        return;
    g1.kick (0.03, -0.015);
    g2.kick (0.02, 0);
    ff.kick (0.02, 0);
}

// ---- calls -----------------------------------------------------------------

void Engine::runCalls (double dt)
{
    G = CallState();
    extraEffort = 0;

    // Older calls only push harder; the newest shapes the sound.
    size_t i = 0;
    while (i < gs.size())
    {
        if (i + 1 < gs.size())
        {
            extraEffort += 0.12;
            gs[i].t += dt / ts;
            if (gs[i].rel)
                gs.erase (gs.begin() + (std::ptrdiff_t) i);
            else
                ++i;
        }
        else if (evalGesture (gs[i], dt))
            gs.erase (gs.begin() + (std::ptrdiff_t) i);
        else
            ++i;
    }

    if (G.active)
    {
        H.exists = true;
        H.pit = G.pit; H.abd = G.abd; H.rough = G.rough; H.growl = G.growl; H.wet = G.wet;
        H.live = true;
    }
    else if (H.exists && H.live)
    {
        if (vk.empty() && Pl > 0.0003)
        {
            G.pit = H.pit; G.abd = H.abd; G.rough = H.rough; G.growl = H.growl; G.wet = H.wet;
        }
        else
            H.live = false;
    }

    const double kg = 1 - std::exp (-dt / (0.03 * ts));
    gP += (G.P - gP) * kg;
    gPit += (G.pit - gPit) * kg;
    G.P = gP;
    G.pit = gPit;
}

bool Engine::evalGesture (Gs& g, double dt)
{
    const Gesture& d = gestures()[(size_t) g.id];
    const double t = g.t;
    g.t += dt / ts * g.rt;
    if (g.rel)
        g.tr += dt / ts;

    double P, pit, jaw, rough;
    if (d.pant)
    {
        const double per = std::max (0.16, 0.42 - 0.03 * g.n);
        g.ph += dt / ts / per;
        if (g.ph >= 1)
        {
            g.ph -= 1;
            g.n += 1;
        }
        if (g.n > 10)
        {
            P = 1.1;
            pit = 14 + 0.3 * std::sin (2 * PI * 8 * t);
            jaw = 1;
            rough = 0.6;
        }
        else
        {
            const bool blowing = g.ph < 0.6;
            const double swell = blowing ? std::sin (PI * g.ph / 0.6) : 0.0;
            P = swell * (0.5 + 0.05 * g.n);
            if (! blowing)
                G.inh = 0.35 + 0.03 * g.n;
            pit = std::min (12.0, 0.8 * g.n) + 2 * swell;
            jaw = (g.n % 2 == 1) ? 0.35 : 0.8;
            rough = 0.1 + 0.03 * g.n;
        }
    }
    else
    {
        P = d.P.at (t);
        pit = d.pit.at (t);
        jaw = d.jaw.at (t);
        rough = d.rough.at (t);
    }

    pit += g.rp;

    if (d.lfo)
    {
        const double l = std::sin (2 * PI * d.lfoRate * t + 4 * drift);
        P *= 1 + d.lfoDepth * l;
        pit += d.lfoPitch * l;
    }
    if (d.fall && t > d.fallStart)
        pit += std::max (d.fallFloor, (t - d.fallStart) * d.fallSlope);

    double growl = d.growl.at (t);

    bool done = false;
    if (d.dur > 0)
        done = t >= d.dur;
    else if (g.rel)
    {
        double r = g.tr / d.rel;
        if (r >= 1)
        {
            r = 1;
            done = true;
        }
        P *= std::pow (1 - r, 1.5);
        pit += d.relPit * r;
        jaw *= 1 - 0.6 * r;
        if (d.relGrowl != 0)
            growl += (d.relGrowl - growl) * r;
    }

    G.active = true;
    G.P = P * (0.45 + 0.55 * g.v);
    G.pit = pit;
    G.jaw = jaw;
    G.rough = rough;
    G.growl = growl;
    G.abd = d.abd;
    G.wet = d.wet;
    G.trill = d.trill;
    G.fric = d.fric;
    return done;
}

// ---- parameters ------------------------------------------------------------

void Engine::apply()
{
    // A non-finite value never reaches the physics: keep the last finite one. Magnitudes
    // past a million mean nothing to a voice and could overflow its products.
    for (int i = 0; i < NPARAMS; ++i)
    {
        if (std::isfinite (p[i])) lastFinite[i] = p[i] = clampd (p[i], -MAX_PARAM, MAX_PARAM);
        else p[i] = lastFinite[i];
    }

    if (drawn)
    {
        // As the page does: an empty or unreadable area counts as 1, and every
        // area stays within 0.05..20 so the throat's arithmetic stays finite.
        for (int k = 0; k < NSEG; ++k)
        {
            const double a = drawnAreas[k];
            sh[k] = (a == 0 || std::isnan (a)) ? 1.0 : clampd (a, 0.05, 20);
        }
    }
    else
    {
        const Shape* row = findShape (shapeName.c_str());
        if (row == nullptr)
        {
            shapeName = "cat";
            row = &SHAPES[0];
        }
        std::copy (row->a, row->a + NSEG, sh);
    }

    const double s = clampd (p[P_size], 0.1, 8);
    ts = std::sqrt (s);
    fs = 1 / std::sqrt (s);
    pf = std::pow (s, -0.8);

    segDT = clampd (p[P_tract] * s / 34300 * sr / 8, 1.5, (LINE_LEN - 8) / 1.3);
    if (! segDSet)
    {
        segD = segDT;
        segDSet = true;
        updateSectionReads();
    }

    // Soft tissue is a share (0..1): outside it the walls would add energy instead of soaking it up.
    const double flesh = clampd (p[P_flesh], 0, 1);
    loss = 1 - (0.004 + 0.02 * flesh);
    cWall = 1 - std::exp (-2 * PI * clampd (380 * fs, 60, 2000) / sr);
    hfC = 1 - std::exp (-2 * PI * 2800 / sr);
    hfM = 0.03 + 0.12 * flesh;
    cN = 1 - std::exp (-2 * PI * clampd (3200 * fs, 300, 0.4 * sr) / sr);
    cW = 1 - std::exp (-2 * PI * clampd (380 * fs, 60, 2000) / sr);
    frF = 2 * std::sin (PI * clampd (4200 * fs, 800, 0.14 * sr) / sr);
    cE = 1 - std::exp (-2 * PI * clampd (700 * fs, 80, 0.3 * sr) / sr);
    chF1 = 2 * std::sin (PI * clampd (p[P_chestHz] * fs, 15, 2000) / sr);
    chF2 = 2 * std::sin (PI * clampd (2.3 * p[P_chestHz] * fs, 30, 4000) / sr);

    const double d = clampd (p[P_distance], 0, 1);
    cDist = std::min (1.0, 1 - std::exp (-2 * PI * 17000 * std::exp (-2.2 * d) / sr));
    gDist = 1 / (1 + 2.5 * d);
}

void Engine::updateSectionReads()
{
    for (int k = 0; k < NSEG; ++k)
    {
        const double dk = std::max (1.4, segD * SEGW[k]);
        int di = (int) std::floor (dk - 0.4 + 1e-6);
        if (di < 1) di = 1;
        const double fr = dk - di;
        secDi[k] = di;
        secAc[k] = (1 - fr) / (1 + fr);
    }
}

// ---- stroboscope ---------------------------------------------------------------

void Engine::strobe (int nf, float* out) const
{
    if (nf < 1)
        return;
    const double f0 = std::max (20.0, std::exp (lf));
    int per = (int) std::floor (sr / f0 + 0.5);
    per = std::clamp (per, 4, STROBE_FRAMES - 2);
    for (int f = 0; f < nf; ++f)
    {
        const int offset = (int) std::floor ((double) f * per / nf + 0.5);
        const int frame = (stW - per + offset) & (STROBE_FRAMES - 1);
        std::copy_n (&stB[(size_t) frame * STROBE_VALUES], STROBE_VALUES, out + (size_t) f * STROBE_VALUES);
    }
}
} // namespace vr
