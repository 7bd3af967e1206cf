// Keys, modifiers, controllers and the calls: the player's part on its own, and at engine
// level where the folds and the lungs take part.
#include "Engine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vr;
using vr::test::drawsBetween;

namespace
{
void renderSamples (Engine& e, int n)
{
    std::vector<float> L ((size_t) n), R ((size_t) n);
    e.render (L.data(), R.data(), n);
}

// Renders whole control ticks (the first tick runs on the first sample).
void renderTicks (Engine& e, int ticks) { renderSamples (e, ticks * CT); }

constexpr int ROAR = 36, BARK = 37, SNARL = 38, PANT = 41, CHUFF = 44;
constexpr double TICK = CT / 48000.0;

// The player alone, for a size-1 beast at 48 kHz, with its own generator.
struct Player
{
    uint32_t rng;
    Performance p { 48000, rng };

    explicit Player (uint32_t seed = 1, double size = 1) : rng (seed) { p.prepare (BodyScale::of (size)); }

    // Control ticks with the lung pressure Pl.
    void ticks (int n, double Pl = 0.01)
    {
        for (int i = 0; i < n; ++i)
            p.tick (Pl, 0);
    }
};
} // namespace

TEST (Perform, VelocityIsScaledAndHeld)
{
    struct Case { double midi, v; };
    const Case cases[] = {
        { 0, 0.01 }, { 200, 1 }, { 127, 1 }, { 63.5, 0.5 }, { 1, 0.01 },
        { std::numeric_limits<double>::quiet_NaN(), 0.01 },
    };
    for (auto c : cases)
    {
        Player pl;
        EXPECT_TRUE (pl.p.noteOn (60, c.midi));
        ASSERT_EQ (pl.p.keys().size(), 1u);
        EXPECT_EQ (pl.p.keys()[0].n, 60);
        EXPECT_DOUBLE_EQ (pl.p.keys()[0].v, c.v) << c.midi;

        EXPECT_FALSE (pl.p.noteOn (73, c.midi));
        EXPECT_FLOAT_EQ (pl.p.modifierKey (1), (float) c.v);
    }
}

TEST (Perform, ModifiersNeverShoveNorScoop)
{
    Engine e (48000, 1);
    const uint32_t before = e.randomState();
    e.noteOn (83, 100);
    EXPECT_EQ (e.randomState(), before);
    EXPECT_EQ (e.performance().onsetScoop(), 0.0);
    EXPECT_TRUE (e.performance().keys().empty());
    EXPECT_TRUE (e.performance().calls().empty());
    e.noteOff (83);
    EXPECT_EQ (e.performance().modifierKey (11), 0.0f);
}

TEST (Perform, OnsetShovesOnlyStillFolds)
{
    struct Case { double Pl; uint32_t draws; };
    for (auto c : { Case { 0.0, 11 }, Case { 0.000999, 11 }, Case { 0.001, 0 }, Case { 0.02, 0 } })
    {
        uint32_t rng = 2;
        Glottis g (48000, rng);
        const double before = g.mainFolds().vel (2, Folds::lowerRight);
        g.onset (c.Pl);
        EXPECT_EQ (drawsBetween (2, rng), c.draws) << c.Pl;
        EXPECT_EQ (g.mainFolds().vel (2, Folds::lowerRight) - before, c.draws ? -0.015 : 0.0);
    }

    // A call key takes its own speed and pitch draws, then the onset's; once the lungs are
    // blowing, only its own.
    Engine e (48000, 2);
    uint32_t s = e.randomState();
    e.noteOn (ROAR, 100);
    EXPECT_EQ (drawsBetween (s, e.randomState()), 2u + 11u);
    EXPECT_DOUBLE_EQ (e.performance().calls()[0].rt, 0.86 + 0.28 * mulberry32 (s));
    EXPECT_DOUBLE_EQ (e.performance().calls()[0].rp, (mulberry32 (s) - 0.5) * 1.8);
    while (e.lungs().pressure() < 0.001)
        renderSamples (e, 1);
    s = e.randomState();
    e.noteOn (SNARL, 100);
    EXPECT_EQ (drawsBetween (s, e.randomState()), 2u);
}

TEST (Perform, ScoopOnlyForAFreshOnset)
{
    Player pl;
    Performance& p = pl.p;
    p.noteOn (60, 100);
    EXPECT_EQ (p.onsetScoop(), 1.0);
    pl.ticks (200);
    const double decayed = p.onsetScoop();
    EXPECT_LT (decayed, 0.5);
    p.noteOn (64, 100);
    EXPECT_EQ (p.onsetScoop(), decayed);
    // Re-pressing the only held key is a fresh onset again.
    p.noteOff (64);
    p.noteOn (60, 90);
    EXPECT_EQ (p.onsetScoop(), 1.0);
    ASSERT_EQ (p.keys().size(), 1u);
    EXPECT_DOUBLE_EQ (p.keys()[0].v, 90 / 127.0);

    // No scoop while a call is sounding.
    Player calling;
    calling.p.noteOn (ROAR, 100);
    calling.ticks (2);
    ASSERT_TRUE (calling.p.call().active);
    calling.p.noteOn (60, 100);
    EXPECT_EQ (calling.p.onsetScoop(), 0.0);
}

TEST (Perform, ControllersByExactName)
{
    Player pl;
    Performance& p = pl.p;
    p.setCtl ("Wheel", 0.5);
    p.setCtl ("pressure", 0.5);
    EXPECT_EQ (p.controllers().wheel, 0.0);
    EXPECT_EQ (p.controllers().touch, 0.0);
    p.setCtl ("wheel", 0.25);
    p.setCtl ("bend", -1);
    p.setCtl ("touch", 0.75);
    p.setCtl ("touch", std::numeric_limits<double>::infinity());
    EXPECT_EQ (p.controllers().wheel, 0.25);
    EXPECT_EQ (p.controllers().bend, -1.0);
    EXPECT_EQ (p.controllers().touch, 0.75);
}

TEST (Perform, AllOffReleasesEverything)
{
    Player pl;
    Performance& p = pl.p;
    p.noteOn (60, 100);
    p.noteOn (62, 100);
    p.noteOn (ROAR, 100);
    p.noteOn (72, 100);
    pl.ticks (3);
    p.allOff();
    EXPECT_TRUE (p.keys().empty());
    ASSERT_EQ (p.calls().size(), 1u);
    EXPECT_TRUE (p.calls()[0].rel);
    EXPECT_EQ (p.modifierKey (0), 0.0f);
    EXPECT_GT (p.modifier (0), 0.0f);   // the smoothed depth decays on its own
}

TEST (Perform, PressingACallKeyAgainRestartsIt)
{
    Player pl (4);
    Performance& p = pl.p;
    p.noteOn (SNARL, 100);
    pl.ticks (50);
    const double rt = p.calls()[0].rt, rp = p.calls()[0].rp;
    EXPECT_GT (p.calls()[0].t, 0.0);
    EXPECT_GE (rt, 0.86);
    EXPECT_LT (rt, 1.14);
    EXPECT_GE (rp, -0.9);
    EXPECT_LT (rp, 0.9);
    p.noteOn (SNARL, 100);
    ASSERT_EQ (p.calls().size(), 1u);
    EXPECT_EQ (p.calls()[0].t, 0.0);
    EXPECT_NE (p.calls()[0].rt, rt);
    EXPECT_NE (p.calls()[0].rp, rp);
}

// Fixed-length calls end by themselves, held or not; their release changes nothing.
TEST (Perform, BarkAndChuffEndByThemselves)
{
    struct Case { int note; double dur; bool release; };
    for (auto c : { Case { BARK, 0.22, false }, Case { BARK, 0.22, true }, Case { CHUFF, 0.35, false } })
    {
        Player pl (5);
        Performance& p = pl.p;
        p.noteOn (c.note, 100);
        const double rt = p.calls()[0].rt;   // the call's own speed
        if (c.release)
            p.noteOff (c.note);
        int ticks = 0;
        while (! p.calls().empty() && ticks < 10000)
        {
            pl.ticks (1);
            ++ticks;
            EXPECT_TRUE (p.call().active);   // the last tick still shapes the sound
        }
        // The tick that starts at a call time of dur or later is the last.
        const double step = TICK * rt;
        EXPECT_GE ((ticks - 1) * step, c.dur - 1e-9) << c.note;
        EXPECT_LT ((ticks - 2) * step, c.dur + 1e-9) << c.note;
        pl.ticks (1);
        EXPECT_FALSE (p.call().active);
    }
}

TEST (Perform, RoarReleaseFadesFallsAndMovesTheGrowl)
{
    Player pl;
    Performance& p = pl.p;
    Performance::Gs g;
    g.key = ROAR; g.id = 0; g.v = 1; g.rt = 1; g.rp = 0;
    g.t = 2.0;
    g.rel = true;
    g.tr = 0.25 - TICK;   // half of the 0.5 s release once this tick has run

    EXPECT_FALSE (p.evalGesture (g, 0));
    const double r = 0.5;
    // Effort 1.0 at t = 2 s, faded by (1 - r)^1.5.
    EXPECT_NEAR (p.call().P, 1.0 * std::pow (1 - r, 1.5), 1e-9);
    // Pitch 2, fallen 0.9 st/s for 1.4 s, and half of the -5 release.
    EXPECT_NEAR (p.call().pit, 2 - 0.9 * 1.4 - 5 * r, 1e-9);
    EXPECT_NEAR (p.call().jaw, 1 - 0.6 * r, 1e-9);
    EXPECT_NEAR (p.call().growl, 0.15 + (0.7 - 0.15) * r, 1e-9);
    EXPECT_TRUE (p.call().active);

    g.tr = 0.5 - TICK;
    EXPECT_TRUE (p.evalGesture (g, 0));
    EXPECT_NEAR (p.call().P, 0.0, 1e-12);
    EXPECT_NEAR (p.call().growl, 0.7, 1e-12);
}

TEST (Perform, ReleasedRoarIsRemovedAfterItsReleaseTime)
{
    for (double size : { 1.0, 4.0 })
    {
        Engine e (48000, 1);
        e.params().p[P_size] = size;
        e.apply();
        e.noteOn (ROAR, 100);
        renderSamples (e, 24000);
        e.noteOff (ROAR);
        // 0.5 s at size 1, stretched by sqrt(size).
        const double fade = 0.5 * std::sqrt (size);
        renderSamples (e, (int) ((fade - 0.01) * 48000));
        EXPECT_EQ (e.performance().calls().size(), 1u) << size;
        renderSamples (e, (int) (0.02 * 48000));
        EXPECT_TRUE (e.performance().calls().empty()) << size;
    }
}

TEST (Perform, OnlyTheNewestCallShapesTheSound)
{
    Player pl;
    Performance& p = pl.p;
    p.noteOn (SNARL, 127);
    p.noteOn (ROAR, 127);
    pl.ticks (1);
    ASSERT_EQ (p.calls().size(), 2u);
    EXPECT_DOUBLE_EQ (p.olderCallsEffort(), 0.12);
    // The snarl would set growl 0.9; the roar's growl starts at 0.5.
    EXPECT_DOUBLE_EQ (p.call().growl, 0.5);
    EXPECT_GT (p.calls()[0].t, 0.0);

    p.noteOff (SNARL);
    EXPECT_EQ (p.calls().size(), 2u);
    pl.ticks (1);
    ASSERT_EQ (p.calls().size(), 1u);
    EXPECT_EQ (p.calls()[0].key, ROAR);
    pl.ticks (1);
    EXPECT_EQ (p.olderCallsEffort(), 0.0);
}

TEST (Perform, PantHootClimaxesAfterTenPants)
{
    Player pl;
    Performance& p = pl.p;
    p.noteOn (PANT, 127);
    int ticks = 0;
    while (p.calls()[0].n <= 10 && ticks < 100000)
    {
        pl.ticks (1);
        ++ticks;
    }
    pl.ticks (1);
    const auto& g = p.calls()[0];
    ASSERT_GT (g.n, 10);
    Performance::Gs probe = g;
    p.evalGesture (probe, 0);
    EXPECT_DOUBLE_EQ (p.call().P, 1.1);
    EXPECT_DOUBLE_EQ (p.call().jaw, 1.0);
    EXPECT_DOUBLE_EQ (p.call().rough, 0.6);
    EXPECT_NEAR (p.call().pit, 14 + g.rp, 0.3 + 1e-12);

    // The voice opens wide for it.
    Engine e (48000, 1);
    e.noteOn (PANT, 127);
    while (e.performance().calls()[0].n <= 10)
        renderTicks (e, 1);
    renderTicks (e, 300);
    EXPECT_GT (e.throat().jaw(), 0.9);
}

TEST (Perform, PantsBreatheInBetweenBlows)
{
    Player pl;
    Performance& p = pl.p;
    p.noteOn (PANT, 127);
    bool inhaled = false, blew = false;
    for (int i = 0; i < 1000; ++i)
    {
        pl.ticks (1);
        if (p.calls()[0].ph >= 0.6) inhaled = inhaled || p.call().inh >= 0.35;
        else blew = blew || p.call().P > 0.1;
    }
    EXPECT_TRUE (inhaled);
    EXPECT_TRUE (blew);
}

// A call's colour hangs on while its breath dies away, then lets go: when the pressure has
// fallen, or when a voice key takes over.
TEST (Perform, CallMemoryHoldsTheColourThroughTheBreath)
{
    struct Case { double Pl; bool keyHeld; bool holds; };
    for (auto c : { Case { 0.01, false, true }, Case { 0.0003, false, false }, Case { 0.01, true, false } })
    {
        Player pl;
        Performance& p = pl.p;
        p.noteOn (BARK, 127);
        while (! p.calls().empty())
            pl.ticks (1);
        if (c.keyHeld)
            p.noteOn (60, 100);
        pl.ticks (1, c.Pl);
        ASSERT_FALSE (p.call().active);
        EXPECT_EQ (p.call().rough, c.holds ? 0.5 : 0.0) << c.Pl;
        // Once let go, the colour is gone for good.
        pl.ticks (1, c.Pl == 0.01 ? 0 : 0.01);
        pl.ticks (1, 0.01);
        EXPECT_EQ (p.call().rough, 0.0) << c.Pl;
    }

    // In the voice: held through the breath, gone once it has died away.
    Engine e (48000, 1);
    e.noteOn (BARK, 127);
    while (! e.performance().calls().empty())
        renderTicks (e, 1);
    renderTicks (e, 1);
    ASSERT_GT (e.lungs().pressure(), 0.0003);
    EXPECT_DOUBLE_EQ (e.performance().call().rough, 0.5);
    while (e.lungs().pressure() > 0.0003)
        renderTicks (e, 1);
    renderTicks (e, 1);
    EXPECT_EQ (e.performance().call().rough, 0.0);
}
