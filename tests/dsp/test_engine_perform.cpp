// Keys, modifiers, controllers and the calls, at engine level.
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
        Engine e (48000, 1);
        e.noteOn (60, c.midi);
        ASSERT_EQ (e.vk.size(), 1u);
        EXPECT_EQ (e.vk[0].n, 60);
        EXPECT_DOUBLE_EQ (e.vk[0].v, c.v) << c.midi;

        e.noteOn (73, c.midi);
        EXPECT_FLOAT_EQ (e.mod[1], (float) c.v);
    }
}

TEST (Perform, ModifiersNeverShoveNorScoop)
{
    Engine e (48000, 1);
    const uint32_t before = e.rng;
    e.noteOn (83, 100);
    EXPECT_EQ (e.rng, before);
    EXPECT_EQ (e.scoop, 0.0);
    EXPECT_TRUE (e.vk.empty());
    EXPECT_TRUE (e.gs.empty());
    e.noteOff (83);
    EXPECT_EQ (e.mod[11], 0.0f);
}

TEST (Perform, OnsetShovesOnlyStillFolds)
{
    struct Case { double Pl; uint32_t draws; };
    for (auto c : { Case { 0.0, 11 }, Case { 0.000999, 11 }, Case { 0.001, 0 }, Case { 0.02, 0 } })
    {
        Engine e (48000, 2);
        e.Pl = c.Pl;
        const double before = e.g1.vel (2, Folds::lowerRight);
        uint32_t s = e.rng;
        e.noteOn (60, 100);
        EXPECT_EQ (drawsBetween (s, e.rng), c.draws) << c.Pl;
        EXPECT_EQ (e.g1.vel (2, Folds::lowerRight) - before, c.draws ? -0.015 : 0.0);

        // A call takes its own speed and pitch draws before the onset.
        s = e.rng;
        e.noteOn (ROAR, 100);
        EXPECT_EQ (drawsBetween (s, e.rng), 2 + c.draws) << c.Pl;
    }
}

TEST (Perform, ScoopOnlyForAFreshOnset)
{
    Engine e (48000, 1);
    e.noteOn (60, 100);
    EXPECT_EQ (e.scoop, 1.0);
    renderTicks (e, 200);
    const double decayed = e.scoop;
    EXPECT_LT (decayed, 0.5);
    e.noteOn (64, 100);
    EXPECT_EQ (e.scoop, decayed);
    // Re-pressing the only held key is a fresh onset again.
    e.noteOff (64);
    e.noteOn (60, 90);
    EXPECT_EQ (e.scoop, 1.0);
    ASSERT_EQ (e.vk.size(), 1u);
    EXPECT_DOUBLE_EQ (e.vk[0].v, 90 / 127.0);

    // No scoop while a call is sounding.
    Engine c (48000, 1);
    c.noteOn (ROAR, 100);
    renderTicks (c, 2);
    ASSERT_TRUE (c.G.active);
    c.noteOn (60, 100);
    EXPECT_EQ (c.scoop, 0.0);
}

TEST (Perform, ControllersByExactName)
{
    Engine e (48000, 1);
    e.setCtl ("Wheel", 0.5);
    e.setCtl ("pressure", 0.5);
    EXPECT_EQ (e.wheel, 0.0);
    EXPECT_EQ (e.touch, 0.0);
    e.setCtl ("wheel", 0.25);
    e.setCtl ("bend", -1);
    e.setCtl ("touch", 0.75);
    e.setCtl ("touch", std::numeric_limits<double>::infinity());
    EXPECT_EQ (e.wheel, 0.25);
    EXPECT_EQ (e.bend, -1.0);
    EXPECT_EQ (e.touch, 0.75);
}

TEST (Perform, AllOffReleasesEverything)
{
    Engine e (48000, 1);
    e.noteOn (60, 100);
    e.noteOn (62, 100);
    e.noteOn (ROAR, 100);
    e.noteOn (72, 100);
    renderTicks (e, 3);
    e.allOff();
    EXPECT_TRUE (e.vk.empty());
    ASSERT_EQ (e.gs.size(), 1u);
    EXPECT_TRUE (e.gs[0].rel);
    EXPECT_EQ (e.mod[0], 0.0f);
    EXPECT_GT (e.ms[0], 0.0f);   // the smoothed depth decays on its own
}

TEST (Perform, PressingACallKeyAgainRestartsIt)
{
    Engine e (48000, 4);
    e.noteOn (SNARL, 100);
    renderTicks (e, 50);
    const double rt = e.gs[0].rt, rp = e.gs[0].rp;
    EXPECT_GT (e.gs[0].t, 0.0);
    EXPECT_GE (rt, 0.86);
    EXPECT_LT (rt, 1.14);
    EXPECT_GE (rp, -0.9);
    EXPECT_LT (rp, 0.9);
    e.noteOn (SNARL, 100);
    ASSERT_EQ (e.gs.size(), 1u);
    EXPECT_EQ (e.gs[0].t, 0.0);
    EXPECT_NE (e.gs[0].rt, rt);
    EXPECT_NE (e.gs[0].rp, rp);
}

// Fixed-length calls end by themselves, held or not; their release changes nothing.
TEST (Perform, BarkAndChuffEndByThemselves)
{
    struct Case { int note; double dur; bool release; };
    for (auto c : { Case { BARK, 0.22, false }, Case { BARK, 0.22, true }, Case { CHUFF, 0.35, false } })
    {
        Engine e (48000, 5);
        e.noteOn (c.note, 100);
        e.gs[0].rt = 1;
        if (c.release)
            e.noteOff (c.note);
        const double dt = CT / 48000.0;
        int ticks = 0;
        while (! e.gs.empty() && ticks < 10000)
        {
            renderTicks (e, 1);
            ++ticks;
            EXPECT_TRUE (e.G.active);   // the last tick still shapes the sound
        }
        // The tick that starts at a call time of dur or later is the last.
        EXPECT_GE ((ticks - 1) * dt, c.dur - 1e-9) << c.note;
        EXPECT_LE ((ticks - 1) * dt, c.dur + 2 * dt) << c.note;
        renderTicks (e, 1);
        EXPECT_FALSE (e.G.active);
    }
}

TEST (Perform, RoarReleaseFadesFallsAndMovesTheGrowl)
{
    Engine e (48000, 1);
    const double dt = CT / 48000.0;
    Engine::Gs g;
    g.key = ROAR; g.id = 0; g.v = 1; g.rt = 1; g.rp = 0;
    g.t = 2.0;
    g.rel = true;
    g.tr = 0.25 - dt;   // half of the 0.5 s release once this tick has run

    EXPECT_FALSE (e.evalGesture (g, dt));
    const double r = 0.5;
    // Effort 1.0 at t = 2 s, faded by (1 - r)^1.5.
    EXPECT_NEAR (e.G.P, 1.0 * std::pow (1 - r, 1.5), 1e-9);
    // Pitch 2, fallen 0.9 st/s for 1.4 s, and half of the -5 release.
    EXPECT_NEAR (e.G.pit, 2 - 0.9 * 1.4 - 5 * r, 1e-9);
    EXPECT_NEAR (e.G.jaw, 1 - 0.6 * r, 1e-9);
    EXPECT_NEAR (e.G.growl, 0.15 + (0.7 - 0.15) * r, 1e-9);
    EXPECT_TRUE (e.G.active);

    g.tr = 0.5 - dt;
    EXPECT_TRUE (e.evalGesture (g, dt));
    EXPECT_NEAR (e.G.P, 0.0, 1e-12);
    EXPECT_NEAR (e.G.growl, 0.7, 1e-12);
}

TEST (Perform, ReleasedRoarIsRemovedAfterItsReleaseTime)
{
    for (double size : { 1.0, 4.0 })
    {
        Engine e (48000, 1);
        e.p[P_size] = size;
        e.apply();
        e.noteOn (ROAR, 100);
        renderSamples (e, 24000);
        e.noteOff (ROAR);
        // 0.5 s at size 1, stretched by sqrt(size).
        const double fade = 0.5 * std::sqrt (size);
        renderSamples (e, (int) ((fade - 0.01) * 48000));
        EXPECT_EQ (e.gs.size(), 1u) << size;
        renderSamples (e, (int) (0.02 * 48000));
        EXPECT_TRUE (e.gs.empty()) << size;
    }
}

TEST (Perform, OnlyTheNewestCallShapesTheSound)
{
    Engine e (48000, 1);
    e.noteOn (SNARL, 127);
    e.noteOn (ROAR, 127);
    renderTicks (e, 1);
    ASSERT_EQ (e.gs.size(), 2u);
    EXPECT_DOUBLE_EQ (e.extraEffort, 0.12);
    // The snarl would set growl 0.9; the roar's growl starts at 0.5.
    EXPECT_DOUBLE_EQ (e.G.growl, 0.5);
    const double snarlTime = e.gs[0].t;
    EXPECT_GT (snarlTime, 0.0);

    e.noteOff (SNARL);
    EXPECT_EQ (e.gs.size(), 2u);
    renderTicks (e, 1);
    ASSERT_EQ (e.gs.size(), 1u);
    EXPECT_EQ (e.gs[0].key, ROAR);
    renderTicks (e, 1);
    EXPECT_EQ (e.extraEffort, 0.0);
}

TEST (Perform, PantHootClimaxesAfterTenPants)
{
    Engine e (48000, 1);
    e.noteOn (PANT, 127);
    int ticks = 0;
    while (e.gs[0].n <= 10 && ticks < 100000)
    {
        renderTicks (e, 1);
        ++ticks;
    }
    renderTicks (e, 1);
    const auto& g = e.gs[0];
    ASSERT_GT (g.n, 10);
    Engine::Gs probe = g;
    e.evalGesture (probe, CT / 48000.0);
    EXPECT_DOUBLE_EQ (e.G.P, 1.1);
    EXPECT_DOUBLE_EQ (e.G.jaw, 1.0);
    EXPECT_DOUBLE_EQ (e.G.rough, 0.6);
    EXPECT_NEAR (e.G.pit, 14 + g.rp, 0.3 + 1e-12);
    renderTicks (e, 300);
    EXPECT_GT (e.jawS, 0.9);
}

TEST (Perform, PantsBreatheInBetweenBlows)
{
    Engine e (48000, 1);
    e.noteOn (PANT, 127);
    bool inhaled = false, blew = false;
    for (int i = 0; i < 1000; ++i)
    {
        renderTicks (e, 1);
        if (e.gs[0].ph >= 0.6) inhaled = inhaled || e.G.inh >= 0.35;
        else blew = blew || e.G.P > 0.1;
    }
    EXPECT_TRUE (inhaled);
    EXPECT_TRUE (blew);
}

// A call's colour hangs on while its breath dies away, then lets go.
TEST (Perform, CallMemoryHoldsTheColourThroughTheBreath)
{
    Engine e (48000, 1);
    e.noteOn (BARK, 127);
    while (! e.gs.empty())
        renderTicks (e, 1);
    renderTicks (e, 1);
    ASSERT_FALSE (e.G.active);
    ASSERT_GT (e.Pl, 0.0003);
    EXPECT_TRUE (e.H.live);
    EXPECT_DOUBLE_EQ (e.G.rough, 0.5);
    while (e.Pl > 0.0003)
        renderTicks (e, 1);
    renderTicks (e, 1);
    EXPECT_FALSE (e.H.live);
    EXPECT_EQ (e.G.rough, 0.0);
}
