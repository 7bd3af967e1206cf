// Derived values of the parameter block and the shape in force.
#include "Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vr;

namespace
{
constexpr double PI = 3.14159265358979323846;
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();
}

TEST (Params, SizeScalings)
{
    struct Case { double size, s; };
    const Case cases[] = { { 1, 1 }, { 4, 4 }, { 0.05, 0.1 }, { -3, 0.1 }, { 8, 8 }, { 20, 8 } };
    for (auto c : cases)
    {
        Engine e (48000, 1);
        e.p[P_size] = c.size;
        e.apply();
        EXPECT_DOUBLE_EQ (e.ts, std::sqrt (c.s)) << c.size;
        EXPECT_DOUBLE_EQ (e.fs, 1 / std::sqrt (c.s)) << c.size;
        EXPECT_DOUBLE_EQ (e.pf, std::pow (c.s, -0.8)) << c.size;
    }
}

TEST (Params, SectionDelay)
{
    struct Case { double sr, size, tract, segDT; };
    const double maxDelay = (4096 - 8) / 1.3;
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
        e.p[P_size] = c.size;
        e.p[P_tract] = c.tract;
        e.apply();
        EXPECT_NEAR (e.segDT, c.segDT, 1e-9) << c.sr << " " << c.size << " " << c.tract;
    }
    Engine e (48000, 1);
    EXPECT_NEAR (e.segDT, 6.997084548, 1e-8);
}

// The delay in force jumps to the target only the first time; later changes glide.
TEST (Params, SectionDelayGlidesAfterTheFirstApply)
{
    Engine e (48000, 1);
    const double first = e.segD;
    EXPECT_EQ (first, e.segDT);
    e.p[P_tract] = 80;
    e.apply();
    EXPECT_EQ (e.segD, first);
    float L[32], R[32];
    e.render (L, R, 32);
    EXPECT_GT (e.segD, first);
    EXPECT_LT (e.segD, e.segDT);
}

TEST (Params, DistanceFilter)
{
    struct Case { double distance, d; };
    const Case cases[] = { { 0, 0 }, { 0.5, 0.5 }, { 1, 1 }, { 2, 1 }, { -1, 0 } };
    for (auto c : cases)
    {
        Engine e (48000, 1);
        e.p[P_distance] = c.distance;
        e.apply();
        const double fc = 17000 * std::exp (-2.2 * c.d);
        EXPECT_NEAR (e.cDist, std::min (1.0, 1 - std::exp (-2 * PI * fc / 48000)), 1e-15) << c.distance;
        EXPECT_NEAR (e.gDist, 1 / (1 + 2.5 * c.d), 1e-15) << c.distance;
    }
    // Far away: low-passed near 1884 Hz and a third of the level and a bit.
    Engine far (48000, 1);
    far.p[P_distance] = 2;
    far.apply();
    EXPECT_NEAR (-std::log (1 - far.cDist) * 48000 / (2 * PI), 1884.0, 1.0);
    EXPECT_NEAR (far.gDist, 1 / 3.5, 1e-15);
}

TEST (Params, FilterCoefficientsFollowSizeWithinTheirLimits)
{
    struct Case { double size, sr, chestHz; double cWallHz, cNHz, frHz, cEHz, ch1Hz, ch2Hz; };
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
        e.p[P_size] = c.size;
        e.p[P_chestHz] = c.chestHz;
        e.apply();
        auto onePoleHz = [&] (double k) { return -std::log (1 - k) * c.sr / (2 * PI); };
        auto sineHz = [&] (double f) { return std::asin (f / 2) * c.sr / PI; };
        EXPECT_NEAR (onePoleHz (e.cWall), c.cWallHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (e.cW), c.cWallHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (e.cN), c.cNHz, 0.1) << c.size;
        EXPECT_NEAR (sineHz (e.frF), c.frHz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (e.cE), c.cEHz, 0.1) << c.size;
        EXPECT_NEAR (sineHz (e.chF1), c.ch1Hz, 0.1) << c.size;
        EXPECT_NEAR (sineHz (e.chF2), c.ch2Hz, 0.1) << c.size;
        EXPECT_NEAR (onePoleHz (e.hfC), 2800, 1e-6);
    }
}

TEST (Params, FleshSetsWallsAndDamping)
{
    Engine e (48000, 1);
    e.p[P_flesh] = 0.5;
    e.apply();
    EXPECT_DOUBLE_EQ (e.loss, 1 - (0.004 + 0.01));
    EXPECT_DOUBLE_EQ (e.hfM, 0.03 + 0.06);
}

TEST (Params, ShapeInForce)
{
    struct Case { const char* name; const char* result; double a7; };
    const Case cases[] = {
        { "dragon", "dragon", 12.0 }, { "Dragon", "cat", 9.0 }, { "", "cat", 9.0 },
        { "chitin", "chitin", 0.6 }, { "(drawn)", "cat", 9.0 },
    };
    for (auto c : cases)
    {
        Engine e (48000, 1);
        e.shapeName = c.name;
        e.apply();
        EXPECT_EQ (e.shapeName, c.result);
        EXPECT_EQ (e.sh[7], c.a7) << c.name;
    }
}

// Drawn areas are held where the throat's arithmetic stays finite, as the page holds them.
TEST (Params, DrawnAreasAreKeptInRange)
{
    Engine e (48000, 1);
    const double drawnIn[8] = { 0, NaN, 0.01, 30, -1, 1.5, Inf, -Inf };
    const double expected[8] = { 1, 1, 0.05, 20, 0.05, 1.5, 20, 0.05 };
    std::copy (drawnIn, drawnIn + 8, e.drawnAreas);
    e.drawn = true;
    e.apply();
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (e.sh[k], expected[k]) << k;
    EXPECT_TRUE (std::isnan (e.drawnAreas[1]));   // the stored shape is left as given

    // A shape drawn with zero or negative areas still plays finite sound.
    e.noteOn (60, 100);
    float L[4800], R[4800];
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
    e.p[P_pitch] = 300;
    e.apply();
    e.p[P_pitch] = NaN;
    e.p[P_size] = Inf;
    e.p[P_gain] = -Inf;
    e.apply();
    EXPECT_EQ (e.p[P_pitch], 300);
    EXPECT_EQ (e.p[P_size], PDEF[P_size]);
    EXPECT_EQ (e.p[P_gain], PDEF[P_gain]);
    EXPECT_EQ (e.ts, 1.0);
}

TEST (Params, ApplyIsIdempotent)
{
    Engine a (48000, 1), b (48000, 1);
    a.p[P_size] = 2.5; a.p[P_tract] = 90; a.p[P_distance] = 0.3; a.shapeName = "sac";
    b.p[P_size] = 2.5; b.p[P_tract] = 90; b.p[P_distance] = 0.3; b.shapeName = "sac";
    a.apply();
    b.apply();
    b.apply();
    b.apply();
    EXPECT_EQ (a.segDT, b.segDT);
    EXPECT_EQ (a.cDist, b.cDist);
    EXPECT_EQ (a.chF2, b.chF2);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (a.sh[k], b.sh[k]);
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
        e.p[P_voice2] = 1;   // every fold set running
        e.p[P_growl] = 1;
        e.p[P_wet] = 1;
        e.p[c.slot] = c.value;
        e.apply();
        EXPECT_LE (std::fabs (e.p[c.slot]), Engine::MAX_PARAM);
        e.noteOn (60, 100);
        e.noteOn (36, 100);
        float L[4800], R[4800];
        for (int b = 0; b < 10; ++b)
        {
            if (b == 5) e.allOff();
            e.render (L, R, 4800);
            for (float y : L)
                ASSERT_TRUE (std::isfinite (y) && std::fabs (y) <= 1) << PNAMES[c.slot] << " " << c.value;
        }
    }
}
