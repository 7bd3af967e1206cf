#include "Calls.h"
#include "Params.h"
#include "Random.h"
#include "Shapes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace vr;

TEST (Tables, ParameterBlockOrderAndDefaults)
{
    EXPECT_STREQ (PNAMES[9], "snap");
    EXPECT_STREQ (PNAMES[37], "trim");
    EXPECT_EQ (paramIndex ("trim"), P_trim);
    EXPECT_EQ (paramIndex ("Pitch"), -1);
    EXPECT_EQ (paramIndex ("shape"), -1);
    // Every slot's enum matches its key.
    for (int i = 0; i < NPARAMS; ++i)
        EXPECT_EQ (paramIndex (PNAMES[i]), i) << PNAMES[i];

    const VoiceParams v;
    for (int i = 0; i < NPARAMS; ++i)
        EXPECT_EQ (v.p[i], PDEF[i]) << PNAMES[i];
    EXPECT_EQ (v.shapeName, "cat");
    EXPECT_FALSE (v.drawn);
    EXPECT_EQ (PDEF[P_pitch], 150);
    EXPECT_EQ (PDEF[P_chestHz], 120);
    EXPECT_EQ (PDEF[P_gain], 0.8);
}

TEST (Tables, ShapesAreFoundByExactName)
{
    ASSERT_NE (findShape ("dragon"), nullptr);
    EXPECT_EQ (findShape ("dragon")->a[7], 12.0);
    EXPECT_EQ (findShape ("Dragon"), nullptr);
    EXPECT_STREQ (SHAPES[0].name, "cat");
    EXPECT_STREQ (SHAPES[NSHAPES - 1].name, "chitin");
}

TEST (Tables, KeyboardZones)
{
    struct Case { int note; Zone zone; };
    const Case cases[] = {
        { 35, Zone::voice }, { 36, Zone::call }, { 47, Zone::call }, { 48, Zone::voice },
        { 71, Zone::voice }, { 72, Zone::modifier }, { 83, Zone::modifier }, { 84, Zone::voice },
        { 0, Zone::voice }, { 127, Zone::voice }, { -20, Zone::voice }, { 150, Zone::voice },
    };
    for (auto c : cases)
        EXPECT_EQ (zoneOf (c.note), c.zone) << c.note;
}

TEST (Tables, EnvelopeBreakpointRule)
{
    const auto& roar = gestures()[0];
    struct Case { const Envelope* env; double t, v; };
    Envelope constant;
    constant.count = 1; constant.t[0] = 0; constant.v[0] = 0.35;
    Envelope missing;
    const Case cases[] = {
        { &roar.P, -1, 0 },          // before the first point: its value
        { &roar.P, 0, 0 },           // at the first point
        { &roar.P, 0.04, 0.45 },     // halfway along the first segment
        { &roar.P, 0.08, 0.9 },      // at a later point: that point's value
        { &roar.P, 0.5, 1.1 },
        { &roar.P, 0.85, 1.05 },
        { &roar.P, 1.2, 1.0 },       // at the last point
        { &roar.P, 100, 1.0 },       // after it: held for ever
        { &roar.pit, 0.15, 4 },
        { &constant, -5, 0.35 },
        { &constant, 50, 0.35 },
        { &missing, 1, 0 },
    };
    for (auto c : cases)
        EXPECT_NEAR (c.env->at (c.t), c.v, 1e-12) << "t=" << c.t;
}

TEST (Tables, CallShapes)
{
    const auto& g = gestures();
    ASSERT_EQ ((int) g.size(), NCALLS);
    EXPECT_STREQ (GNAMES[11], "Death rattle");
    EXPECT_STREQ (MODS[11], "Breathy");
    // Only Bark and Chuff have a fixed length; every other call ends by release.
    for (int i = 0; i < NCALLS; ++i)
    {
        if (i == 1) EXPECT_EQ (g[i].dur, 0.22);
        else if (i == 8) EXPECT_EQ (g[i].dur, 0.35);
        else
        {
            EXPECT_EQ (g[i].dur, 0) << GNAMES[i];
            EXPECT_GT (g[i].rel, 0) << GNAMES[i];
        }
    }
    EXPECT_TRUE (g[5].pant);
    EXPECT_TRUE (g[0].fall);
    EXPECT_EQ (g[0].relGrowl, 0.7);
    EXPECT_EQ (g[6].fric, 1);
    EXPECT_EQ (g[8].trill, 1);
}

TEST (Tables, Mulberry32MatchesTheReferenceSequence)
{
    // First draws of the published generator for seed 0 and seed 42 (JavaScript reference values).
    uint32_t s = 0;
    const double first = mulberry32 (s);
    EXPECT_EQ (s, 0x6D2B79F5u);
    EXPECT_NEAR (first, 0.26642920868471265, 1e-15);
    uint32_t s42 = 42;
    EXPECT_NEAR (mulberry32 (s42), 0.6011037519201636, 1e-15);
}

TEST (Tables, SpacesGeneratorMatchesTheReferenceSequence)
{
    // Multiplier 16807 modulo 2^31 - 1 from seed 1: 16807, 282475249, 1622650073.
    Lcg31 r (1);
    EXPECT_EQ (r(), 16807 / 2147483647.0);
    EXPECT_EQ (r(), 282475249 / 2147483647.0);
    EXPECT_EQ (r(), 1622650073 / 2147483647.0);
    // A name is taken in byte by byte, from 1: 1 x 31 + 'a'.
    EXPECT_EQ (Lcg31::fromName ("a").s, 128u);
    EXPECT_EQ (Lcg31::fromName ("").s, 1u);
}
