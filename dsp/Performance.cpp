/*
 * Turns key and controller events into what the voice is asked for at each control tick. The event
 * methods only edit the held-key list, the call list, the modifier key depths and the controllers.
 * tick, once per CT samples, smooths the modifiers and runs the calls through runCalls and
 * evalGesture into G. It then reads the held voice keys into the drive. prepare must come before
 * tick, because k40 and kg start at 0 and nothing would move. Draws advance the generator word the
 * caller owns, shared by reference.
 */
#include "Performance.h"

#include "Random.h"

#include <algorithm>
#include <cmath>

namespace vr
{
// rng is a reference, so the caller's generator word must outlive this object.
Performance::Performance (double sampleRate, uint32_t& generator)
    : rng (generator), dt (CT / sampleRate)
{
    // The lists grow only past this many held keys or running calls.
    vk.reserve (128);
    gs.reserve (128);
    // The call table is built on first use: here, not on the audio thread at the first call.
    gestures();
}

void Performance::prepare (const BodyScale& body)
{
    ts = body.ts;
    k40 = smoothing (dt, 0.04 * ts);
    kg = smoothing (dt, 0.03 * ts);
    // Per-tick decay. With 32-sample ticks at 48000 Hz and ts 1: exp(-0.000667 / 0.08) ≈ 0.9917.
    scoopFall = std::exp (-dt / (0.08 * ts));
}

// ---- keys and controllers -------------------------------------------------------

bool Performance::noteOn (int note, double velocity)
{
    // MIDI 127 gives 1 and 64 gives about 0.504. 0 is raised to 0.01.
    double v = velocity / 127.0;
    v = v > 1 ? 1 : (v >= 0.01 ? v : 0.01);   // also sends a NaN velocity to the softest

    switch (zoneOf (note))
    {
        case Zone::modifier:
            // Notes 72..83 map to slots 0..11. noteOff puts the slot back to 0.
            mod[note - MOD_LO] = (float) v;
            return false;

        case Zone::call:
        {
            // Retriggering a key discards its running call, released or not, so each key owns at
            // most one call.
            gs.erase (std::remove_if (gs.begin(), gs.end(), [note] (const Gs& g) { return g.key == note; }), gs.end());
            Gs g;
            g.key = note;
            g.id = note - CALL_LO;
            g.v = v;
            // Two draws per call, always in this order: rt in [0.86, 1.14) and rp in [-0.9, 0.9)
            // semitones.
            g.rt = 0.86 + 0.28 * mulberry32 (rng);
            g.rp = (mulberry32 (rng) - 0.5) * 1.8;
            gs.push_back (g);
            return true;
        }

        case Zone::voice:
            // Re-pressing a held note moves it to the back, making it the newest.
            vk.erase (std::remove_if (vk.begin(), vk.end(), [note] (const Vk& k) { return k.n == note; }), vk.end());
            // The scoop restarts only on a fresh onset: no voice key held and no call sounding as
            // of the last tick.
            if (vk.empty() && ! G.active)
                scoop = 1;
            vk.push_back ({ note, v });
            return true;
    }
    return false;
}

void Performance::noteOff (int note)
{
    switch (zoneOf (note))
    {
        case Zone::modifier:
            mod[note - MOD_LO] = 0;
            return;
        case Zone::call:
            // Released calls keep running until runCalls or evalGesture removes them.
            for (auto& g : gs)
                if (g.key == note)
                    g.rel = true;
            return;
        case Zone::voice:
            // keyPit and lastVel keep the released key's values.
            vk.erase (std::remove_if (vk.begin(), vk.end(), [note] (const Vk& k) { return k.n == note; }), vk.end());
            return;
    }
}

void Performance::allOff()
{
    vk.clear();
    for (auto& g : gs)
        g.rel = true;
    std::fill (mod, mod + NMODS, 0.0f);
}

void Performance::setCtl (const std::string& name, double value)
{
    if (! std::isfinite (value))
        return;
    // Any other name is ignored.
    if (name == "wheel") ctl.wheel = value;
    else if (name == "bend") ctl.bend = value;
    else if (name == "touch") ctl.touch = value;
}

// ---- the control step -------------------------------------------------------------

void Performance::tick (double Pl, double drift)
{
    // Modifiers; Scream and Drop move at half speed.
    for (int i = 0; i < NMODS; ++i)
    {
        const double k = (i == M_scream || i == M_drop) ? k40 / 2 : k40;
        ms[i] = (float) (ms[i] + ((double) mod[i] - ms[i]) * k);
    }

    runCalls (Pl, drift);

    // Voice keys.
    const int nV = (int) vk.size();
    double effK = 0, spread = 0;
    if (nV > 0)
    {
        const Vk& last = vk.back();
        double maxV = 0;
        // lo and hi start at the newest key, so the loop only has to widen them.
        int lo = last.n, hi = last.n;
        for (const auto& k : vk)
        {
            maxV = std::max (maxV, k.v);
            lo = std::min (lo, k.n);
            hi = std::max (hi, k.n);
        }
        keyPit = last.n - 60;
        lastVel = maxV;
        // One key at velocity 1 gives (0.3 + 0.7) × 0.72 = 0.72. Three keys with loudest 0.5 give
        // 0.475 × 0.72 + 0.28 ≈ 0.622.
        effK = (0.3 + 0.7 * maxV * maxV) * 0.72 + 0.14 * (nV - 1);
        spread = hi - lo;
    }

    // Effort.
    const bool active = nV > 0 || G.active;
    now.active = active;
    // Capped at 1.6. The wheel counts only while something is active.
    now.effort = std::min (1.6, effK + G.P + extraEffort + (active ? 0.6 * ctl.wheel : 0.0));
    now.keys = nV;
    now.spread = spread;
    gateS += ((active ? 1.0 : 0.0) - gateS) * k40;

    // The scoop decays every tick, held keys or not.
    scoop *= scoopFall;
}

// ---- calls -----------------------------------------------------------------------

void Performance::runCalls (double Pl, double drift)
{
    // G is rebuilt every tick, so a tick with no calls leaves it inactive with jaw -1.
    G = CallState();
    extraEffort = 0;

    // Older calls only push harder; the newest shapes the sound.
    size_t i = 0;
    // Every call but the newest only advances its clock, at base rate without rt, and adds 0.12 of
    // effort. Such a call is dropped as soon as it is released. Only the newest is evaluated, and
    // it is removed once evalGesture reports it done. i does not advance after an erase.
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
        else if (evalGesture (gs[i], drift))
            gs.erase (gs.begin() + (std::ptrdiff_t) i);
        else
            ++i;
    }

    // While a call sounds, its colour is stored. After it ends, that colour is replayed into G
    // while no voice key is held and Pl exceeds 0.0003. Once either fails, live drops until
    // another call sounds.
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

    // The smoothing means a call ending eases its effort and pitch toward 0 instead of stepping. G
    // then carries the smoothed values.
    gP += (G.P - gP) * kg;
    gPit += (G.pit - gPit) * kg;
    G.P = gP;
    G.pit = gPit;
}

bool Performance::evalGesture (Gs& g, double drift)
{
    const Gesture& d = gestures()[(size_t) g.id];
    const double t = g.t;
    // t is read before the advance, so the first evaluation sees 0. Release time tr runs at base
    // rate, not rt.
    g.t += dt / ts * g.rt;
    if (g.rel)
        g.tr += dt / ts;

    double P, pit, jaw, rough;
    if (d.pant)
    {
        // The period shrinks by 0.03 per pant from 0.42, reaching the 0.16 floor from pant 9.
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
            // Each pant blows a half-sine over the first 60% of its phase and inhales for the
            // rest. For example, pant 2 at ph 0.3 has swell 1, P 0.6 and pit 1.6 + 2 = 3.6.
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
    // The fall adds (t - fallStart) × fallSlope, held no lower than fallFloor.
    if (d.fall && t > d.fallStart)
        pit += std::max (d.fallFloor, (t - d.fallStart) * d.fallSlope);

    double growl = d.growl.at (t);

    bool done = false;
    // Fixed-length calls end on time and ignore release. Held calls end d.rel of release time
    // after key-up, with P scaled by (1 - r)^1.5. Halfway (r 0.5) leaves about 0.354 of P.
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
    // Velocity scales P from about 0.455 at v 0.01 to 1 at v 1.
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
} // namespace vr
