// Derived values of the parameter block and the shape in force.
#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace vr;

namespace
{
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
}

TEST (Params, SizeScalings)
{
    struct Case { double size, s; };
    // Size is held within 0.1 to 8: 0.05 and -3 become 0.1 and 20 becomes 8.
    const Case cases[] = { { 1, 1 }, { 4, 4 }, { 0.05, 0.1 }, { -3, 0.1 }, { 8, 8 }, { 20, 8 } };
    for (auto c : cases)
    {
        const BodyScale b = BodyScale::of (c.size);
        EXPECT_DOUBLE_EQ (b.ts, std::sqrt (c.s)) << c.size;
        EXPECT_DOUBLE_EQ (b.fs, 1 / std::sqrt (c.s)) << c.size;
        // For size 4, ts is 2, fs is 0.5 and pf is 4^-0.8.
        EXPECT_DOUBLE_EQ (b.pf, std::pow (c.s, -0.8)) << c.size;
    }
    Engine e (48000, 1);
    e.params().p[P_size] = 4;
    e.apply();
    EXPECT_DOUBLE_EQ (e.body().ts, 2.0);
}

TEST (Params, SectionDelay)
{
    struct Case { double sr, size, tract, segDT; };
    // The cap on the section delay, about 3144.6 samples.
    const double maxDelay = (4096 - 8) / 1.3;
    // The target follows tract times size over 34300, times the rate over 8, and is never less
    // than 1.5: tract 40 at size 1 and 48000 gives 40 / 34300 * 6000, about 6.997.
    const Case cases[] = {
        { 48000, 1, 40, 40 / 34300.0 * 48000 / 8 },     // about 7.0 samples
        { 44100, 0.25, 6, 1.5 },
        { 48000, 0.25, 6, 1.5 },
        { 96000, 0.25, 6, 1.5 },
        { 96000, 8, 2000, maxDelay },                    // would need about 5598
        { 96000, 12, 400, 400 * 8 / 34300.0 * 96000 / 8 }, // size held at 8
        { 48000, 2, 400, 400 * 2 / 34300.0 * 48000 / 8 },
    };
    for (auto c : cases)
    {
        Engine e (c.sr, 1);
        e.params().p[P_size] = c.size;
        e.params().p[P_tract] = c.tract;
        e.apply();
        EXPECT_NEAR (e.throat().delayTarget(), c.segDT, 1e-9) << c.sr << " " << c.size << " " << c.tract;
    }
    Engine e (48000, 1);
    // A fresh engine lands on the same delay as the first case.
    EXPECT_NEAR (e.throat().delayTarget(), 6.997084548, 1e-8);
}

// The delay in force jumps to the target only the first time; later changes glide.
TEST (Params, SectionDelayGlidesAfterTheFirstApply)
{
    Engine e (48000, 1);
    const double first = e.throat().delay();
    // On construction the delay starts at its target.
    EXPECT_EQ (first, e.throat().delayTarget());
    e.params().p[P_tract] = 80;
    e.apply();
    // apply only moves the target; the delay in force changes while rendering.
    EXPECT_EQ (e.throat().delay(), first);
    float L[32], R[32];
    e.render (L, R, 32);
    EXPECT_GT (e.throat().delay(), first);
    // After 32 samples the delay has moved partway toward the new, longer target.
    EXPECT_LT (e.throat().delay(), e.throat().delayTarget());
}

TEST (Params, DistanceFilter)
{
    struct Case { double distance, d; };
    // Distance is held within 0 to 1: 2 acts as 1 and -1 as 0.
    const Case cases[] = { { 0, 0 }, { 0.5, 0.5 }, { 1, 1 }, { 2, 1 }, { -1, 0 } };
    for (auto c : cases)
    {
        Engine e (48000, 1);
        e.params().p[P_distance] = c.distance;
        e.apply();
        // The cutoff falls from 17000 Hz at distance 0 to 17000 * e^-2.2, about 1884 Hz, at
        // distance 1.
        const double fc = 17000 * std::exp (-2.2 * c.d);
        const auto& k = e.output().coefficients();
        EXPECT_NEAR (k.cDist, std::min (1.0, 1 - std::exp (-2 * PI * fc / 48000)), 1e-15) << c.distance;
        // Level falls as 1 / (1 + 2.5 d), reaching 1 / 3.5 at full distance.
        EXPECT_NEAR (k.gDist, 1 / (1 + 2.5 * c.d), 1e-15) << c.distance;
    }
    // Far away: low-passed near 1884 Hz and a third of the level and a bit.
    Engine far (48000, 1);
    far.params().p[P_distance] = 2;
    far.apply();
    // Inverting the one-pole coefficient 1 - exp(-2 pi fc / sr) gives the cutoff back in Hz.
    EXPECT_NEAR (-std::log (1 - far.output().coefficients().cDist) * 48000 / (2 * PI), 1884.0, 1.0);
    EXPECT_NEAR (far.output().coefficients().gDist, 1 / 3.5, 1e-15);
}

TEST (Params, FilterCoefficientsFollowSizeWithinTheirLimits)
{
    struct Case { double size, sr, chestHz; double cWallHz, cNHz, frHz, cEHz, ch1Hz, ch2Hz; };
    // At size 4 the size-scaled frequencies are half those at size 1, following 1 / sqrt(size).
    const Case cases[] = {
        { 1, 48000, 120, 380, 3200, 4200, 700, 120, 276 },
        { 4, 48000, 120, 190, 1600, 2100, 350, 60, 138 },
        { 0.1, 48000, 600, 380 / std::sqrt (0.1), 3200 / std::sqrt (0.1), 0.14 * 48000, 700 / std::sqrt (0.1), 1897.4, 4000 },
        { 8, 44100, 25, 134.35, 1131.4, 1484.9, 247.49, 15, 30 },
        { 0.1, 96000, 120, 1201.7, 10119.3, 13281.6, 2213.6, 379.5, 872.8 },
    };
    for (auto c : cases)
    {
        Engine e (c.sr, 1);
        e.params().p[P_size] = c.size;
        e.params().p[P_chestHz] = c.chestHz;
        e.apply();
        auto onePoleHz = [&] (double k) { return -std::log (1 - k) * c.sr / (2 * PI); };
        // Inverts a resonator coefficient of the form 2 sin(pi f / sr).
        auto sineHz = [&] (double f) { return std::asin (f / 2) * c.sr / PI; };
        const auto& throat = e.throat().coefficients();
        const auto& noise = e.breathNoise().coefficients();
        const auto& chest = e.chest().coefficients();
        EXPECT_NEAR (onePoleHz (throat.cWall), c.cWallHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (noise.cW), c.cWallHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (noise.cN), c.cNHz, 0.1) << c.size;
        EXPECT_NEAR (sineHz (noise.frF), c.frHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (noise.cE), c.cEHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (throat.cE), c.cEHz, 0.1) << c.size;
        EXPECT_NEAR (sineHz (chest.chF1), c.ch1Hz, 0.1) << c.size;
        EXPECT_NEAR (sineHz (chest.chF2), c.ch2Hz, 0.1) << c.size;
        // The hfC cutoff stays at 2800 Hz whatever the size or rate.
        EXPECT_NEAR (onePoleHz (throat.hfC), 2800, 1e-6);
    }
}

TEST (Params, FleshSetsWallsAndDamping)
{
    Engine e (48000, 1);
    e.params().p[P_flesh] = 0.5;
    e.apply();
    // At flesh 0.5 the wall loss is 0.014 and hfM is 0.09.
    EXPECT_DOUBLE_EQ (e.throat().coefficients().loss, 1 - (0.004 + 0.01));
    EXPECT_DOUBLE_EQ (e.throat().coefficients().hfM, 0.03 + 0.06);
}

TEST (Params, ShapeInForce)
{
    struct Case { const char* name; const char* result; double a7; };
    const Case cases[] = {
        { "dragon", "dragon", 12.0 }, { "Dragon", "cat", 9.0 }, { "", "cat", 9.0 },
        { "chitin", "chitin", 0.6 }, { "(drawn)", "cat", 9.0 },
    };
    const double unused[NSEG] {};
    for (auto c : cases)
    {
        std::string name = c.name;
        double sh[NSEG];
        // With drawn false, the drawn areas are not read.
        shapeInForce (false, unused, name, sh);
        EXPECT_EQ (name, c.result);
        EXPECT_EQ (sh[7], c.a7) << c.name;

        // The engine corrects its stored name.
        Engine e (48000, 1);
        e.params().shapeName = c.name;
        e.apply();
        EXPECT_EQ (e.params().shapeName, c.result);
    }
}

// Drawn areas are held where the throat's arithmetic stays finite, as the page holds them.
TEST (Params, DrawnAreasAreKeptInRange)
{
    const double drawnIn[8] = { 0, NaN, 0.01, 30, -1, 1.5, Inf, -Inf };
    // The table holds areas within 0.05 to 20, and turns 0 and NaN into 1; 1.5 passes through as
    // given.
    const double expected[8] = { 1, 1, 0.05, 20, 0.05, 1.5, 20, 0.05 };
    std::string name = "dragon";
    double sh[NSEG];
    shapeInForce (true, drawnIn, name, sh);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (sh[k], expected[k]) << k;
    EXPECT_EQ (name, "dragon");   // a drawn shape leaves the name alone

    Engine e (48000, 1);
    std::copy (drawnIn, drawnIn + 8, e.params().drawnAreas);
    e.params().drawn = true;
    e.apply();
    // apply works on a held copy, so the stored NaN remains.
    EXPECT_TRUE (std::isnan (e.params().drawnAreas[1]));   // the stored shape is left as given

    // A shape drawn with zero or negative areas still plays finite sound.
    e.noteOn (60, 100);
    float L[4800], R[4800];
    // Twenty blocks of 4800 samples, two seconds at 48000.
    for (int b = 0; b < 20; ++b)
    {
        e.render (L, R, 4800);
        for (float y : L)
            ASSERT_TRUE (std::isfinite (y) && std::fabs (y) <= 1);
    }
}

TEST (Params, NonFiniteValuesAreIgnored)
{
    Engine e (48000, 1);
    double* p = e.params().p;
    p[P_pitch] = 300;
    e.apply();
    p[P_pitch] = NaN;
    p[P_size] = Inf;
    p[P_gain] = -Inf;
    e.apply();
    // The pitch keeps the 300 applied before; size and gain, never changed from their defaults,
    // stay there.
    EXPECT_EQ (p[P_pitch], 300);
    EXPECT_EQ (p[P_size], PDEF[P_size]);
    EXPECT_EQ (p[P_gain], PDEF[P_gain]);
    // ts of 1.0 shows that the infinite size did not reach the body.
    EXPECT_EQ (e.body().ts, 1.0);
}

// Applying the same parameters again changes nothing the voice does.
TEST (Params, ApplyIsIdempotent)
{
    Engine a (48000, 1), b (48000, 1);
    for (Engine* e : { &a, &b })
    {
        double* p = e->params().p;
        p[P_size] = 2.5; p[P_tract] = 90; p[P_distance] = 0.3; p[P_chestHz] = 300;
        e->params().shapeName = "sac";
        e->apply();
    }
    // b is applied three times in all, a once.
    b.apply();
    b.apply();
    EXPECT_EQ (a.throat().delayTarget(), b.throat().delayTarget());
    a.noteOn (60, 100);
    b.noteOn (60, 100);
    std::vector<float> La (9600), Lb (9600), R (9600);
    a.render (La.data(), R.data(), 9600);
    b.render (Lb.data(), R.data(), 9600);
    // The two voices must agree bit for bit over 9600 samples; only the left channel is compared,
    // so R is shared as scratch.
    EXPECT_EQ (std::memcmp (La.data(), Lb.data(), La.size() * sizeof (float)), 0);
}

// Values no control offers, sent on purpose: the voice stays finite and within full scale.
TEST (Params, OutOfRangeValuesNeverBlowUpTheVoice)
{
    struct Case { Param slot; double value; };
    const Case cases[] = {
        { P_jaw, -0.5 }, { P_flesh, -2 }, { P_flesh, 100 }, { P_snap, -0.5 }, { P_couple, -100 },
        { P_growlHz, 0 }, { P_growlHz, -10 }, { P_ratio2, -2 }, { P_power, 1e100 }, { P_edge, 1e40 },
        { P_noise, 1e40 }, { P_drift, 1e20 }, { P_lungs, 0 }, { P_size, -3 },
    };
    for (const auto& c : cases)
    {
        Engine e (48000, 3);
        double* p = e.params().p;
        // voice2, growl and wet are all turned up, so the bad value meets every path.
        p[P_voice2] = 1;   // every fold set running
        p[P_growl] = 1;
        p[P_wet] = 1;
        p[c.slot] = c.value;
        e.apply();
        // apply holds the stored value within MAX_PARAM in magnitude.
        EXPECT_LE (std::fabs (p[c.slot]), Engine::MAX_PARAM);
        e.noteOn (60, 100);
        e.noteOn (36, 100);
        float L[4800], R[4800];
        for (int b = 0; b < 10; ++b)
        {
            // Halfway through, every note is released, so the release is checked as well.
            if (b == 5) e.allOff();
            e.render (L, R, 4800);
            for (float y : L)
                ASSERT_TRUE (std::isfinite (y) && std::fabs (y) <= 1) << PNAMES[c.slot] << " " << c.value;
        }
    }
}
