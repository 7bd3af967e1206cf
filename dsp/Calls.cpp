/*
 * Names the twelve modifiers and twelve calls, and builds the calls' shapes once, on the first
 * call to gestures(), from breakpoint envelopes. env() packs (time, value) pairs into an Envelope
 * in the order given, and Envelope::at() reads one by straight-line interpolation, holding the
 * first value before the first breakpoint and the last value after the last. Each call sets only
 * the fields it uses. Every other field keeps Gesture's default: an absent envelope reads 0, and
 * dur 0 means the call lasts while held.
 */
#include "Calls.h"

#include <initializer_list>
#include <utility>

namespace vr
{
// Same order as the Mod enumerators, so MODS[M_wet] is "Wet".
const char* const MODS[NMODS] = {
    "Growl", "Rasp", "Jaw wide", "Mouth shut", "Scream", "Drop",
    "Trill", "Warble", "Shake", "Two voices", "Wet", "Breathy"
};

// Same order in which makeGestures() fills its table, so GNAMES[i] names gestures()[i]; note 36 is
// Roar.
const char* const GNAMES[NCALLS] = {
    "Roar", "Bark", "Snarl", "Shriek", "Howl", "Pant-hoot",
    "Hiss", "Rumble", "Chuff", "Whine", "Bellow", "Death rattle"
};

double Envelope::at (double time) const
{
    // An absent envelope reads 0 at every time.
    if (count <= 0) return 0;
    if (time <= t[0]) return v[0];
    // The loop stops only where t[i] > time >= t[i-1], so the divisor is positive. Two breakpoints
    // at one time give a step rather than a division by zero. Example: for the Roar pitch at 0.3
    // s, i = 2 and the result is 4 + (2 - 4) × 0.15 / 0.45 ≈ 3.33 semitones.
    for (int i = 1; i < count; ++i)
        if (t[i] > time)
            return v[i - 1] + (v[i] - v[i - 1]) * (time - t[i - 1]) / (t[i] - t[i - 1]);
    // Past the last breakpoint the last value holds, so Roar's effort stays 1.0 after 1.2 s.
    return v[count - 1];
}

namespace
{
// Breakpoints are stored as listed, so each list gives ascending times; every list here has one to
// four pairs, the size of Envelope's arrays.
Envelope env (std::initializer_list<std::pair<double, double>> pts)
{
    Envelope e;
    for (auto& p : pts)
    {
        e.t[e.count] = p.first;
        e.v[e.count] = p.second;
        ++e.count;
    }
    return e;
}

// With a single breakpoint at time 0, at() returns v for every time.
Envelope constant (double v) { return env ({ { 0.0, v } }); }

std::vector<Gesture> makeGestures()
{
    // Default gestures, indexed by call number; any field a call doesn't set stays at its default.
    std::vector<Gesture> g (NCALLS);

    auto& roar = g[0];
    roar.P = env ({ { 0, 0 }, { 0.08, 0.9 }, { 0.5, 1.1 }, { 1.2, 1.0 } });
    roar.pit = env ({ { 0, -3 }, { 0.15, 4 }, { 0.6, 2 } });
    roar.jaw = env ({ { 0, 0.3 }, { 0.2, 1 } });
    roar.rough = env ({ { 0, 0.2 }, { 0.3, 0.8 } });
    roar.growl = env ({ { 0, 0.5 }, { 0.2, 0.15 } });
    roar.fall = true; roar.fallStart = 0.6; roar.fallSlope = -0.9; roar.fallFloor = -7;
    roar.rel = 0.5; roar.relPit = -5; roar.relGrowl = 0.7;

    auto& bark = g[1];
    // The fixed length equals the effort envelope's last time, where effort reaches 0.
    bark.dur = 0.22;
    bark.P = env ({ { 0, 0 }, { 0.02, 1.2 }, { 0.12, 0.8 }, { 0.22, 0 } });
    bark.pit = env ({ { 0, 5 }, { 0.22, -4 } });
    bark.jaw = env ({ { 0, 0.4 }, { 0.04, 1 }, { 0.2, 0.15 } });
    bark.rough = constant (0.5);

    auto& snarl = g[2];
    snarl.P = env ({ { 0, 0 }, { 0.1, 0.55 } });
    snarl.pit = constant (-2);
    snarl.jaw = constant (0.35);
    snarl.rough = constant (0.6);
    snarl.growl = constant (0.9);
    snarl.wet = 0.3;
    snarl.lfo = true; snarl.lfoRate = 6; snarl.lfoDepth = 0.25; snarl.lfoPitch = 0.4;
    snarl.rel = 0.25; snarl.relPit = -3;

    auto& shriek = g[3];
    shriek.P = env ({ { 0, 0 }, { 0.03, 1.2 } });
    shriek.pit = env ({ { 0, 4 }, { 0.06, 17 }, { 0.4, 19 } });
    shriek.jaw = env ({ { 0, 0.5 }, { 0.08, 1 } });
    shriek.rough = env ({ { 0, 0.2 }, { 0.8, 0.3 }, { 2.5, 0.7 } });
    shriek.abd = -0.15;
    shriek.lfo = true; shriek.lfoRate = 9; shriek.lfoDepth = 0.05; shriek.lfoPitch = 0.35;
    shriek.rel = 0.18; shriek.relPit = -10;

    auto& howl = g[4];
    howl.P = env ({ { 0, 0 }, { 0.5, 0.7 } });
    howl.pit = env ({ { 0, -5 }, { 0.6, 0 }, { 1.2, 2 } });
    howl.jaw = env ({ { 0, 0.3 }, { 0.6, 0.6 } });
    howl.rough = constant (0.03);
    howl.lfo = true; howl.lfoRate = 4; howl.lfoDepth = 0.04; howl.lfoPitch = 0.3;
    howl.rel = 1.0; howl.relPit = -7;

    auto& pant = g[5];
    // No envelopes are set: with pant true, effort, pitch, jaw and roughness are computed rather
    // than read from them.
    pant.pant = true;
    pant.rel = 0.3; pant.relPit = -6;

    auto& hiss = g[6];
    hiss.P = env ({ { 0, 0 }, { 0.08, 0.8 } });
    hiss.pit = constant (0);
    hiss.jaw = constant (0.22);
    hiss.abd = 1; hiss.fric = 1;
    hiss.rel = 0.3; hiss.relPit = 0;

    auto& rumble = g[7];
    rumble.P = env ({ { 0, 0 }, { 0.3, 0.28 } });
    rumble.pit = constant (-7);
    rumble.jaw = constant (0.04);
    rumble.growl = constant (1);
    rumble.abd = -0.1;
    rumble.lfo = true; rumble.lfoRate = 0.6; rumble.lfoDepth = 0.15; rumble.lfoPitch = 0.3;
    rumble.rel = 0.4; rumble.relPit = -2;

    auto& chuff = g[8];
    // As with Bark, the length matches the last breakpoint, where effort returns to 0.
    chuff.dur = 0.35;
    chuff.P = env ({ { 0, 0 }, { 0.03, 0.9 }, { 0.25, 0.6 }, { 0.35, 0 } });
    chuff.pit = constant (-3);
    chuff.jaw = constant (0.3);
    chuff.abd = 0.55; chuff.trill = 1;

    auto& whine = g[9];
    whine.P = env ({ { 0, 0 }, { 0.15, 0.35 } });
    whine.pit = env ({ { 0, 0 }, { 0.4, 5 }, { 1, 3 } });
    whine.jaw = constant (0.14);
    whine.rough = constant (0.02);
    whine.abd = -0.1;
    whine.lfo = true; whine.lfoRate = 5.5; whine.lfoDepth = 0.08; whine.lfoPitch = 0.4;
    whine.rel = 0.35; whine.relPit = -5;

    auto& bellow = g[10];
    bellow.P = env ({ { 0, 0 }, { 0.6, 1 } });
    bellow.pit = env ({ { 0, 0 }, { 0.5, -7 }, { 1.5, -5 } });
    bellow.jaw = env ({ { 0, 0.1 }, { 1.2, 0.9 } });
    bellow.rough = constant (0.3);
    bellow.growl = constant (0.3);
    bellow.rel = 0.7; bellow.relPit = -4; bellow.relGrowl = 0.6;

    auto& rattle = g[11];
    // Effort fades from 0.8 to 0.18 over 2.5 s while pitch slides down an octave over 3 s.
    rattle.P = env ({ { 0, 0 }, { 0.05, 0.8 }, { 2.5, 0.18 } });
    rattle.pit = env ({ { 0, 0 }, { 3, -12 } });
    rattle.jaw = env ({ { 0, 0.5 }, { 2.5, 0.2 } });
    rattle.rough = constant (0.7);
    rattle.growl = constant (0.6);
    rattle.wet = 1;
    rattle.rel = 0.6; rattle.relPit = -4;

    return g;
}
} // namespace

const std::vector<Gesture>& gestures()
{
    // A function-local static is initialised once, on the first call, and the language runs that
    // initialisation only once even with concurrent first calls. Later calls return the same
    // table.
    static const std::vector<Gesture> table = makeGestures();
    return table;
}
} // namespace vr
