// A parameter update read ahead of the engine lock and applied under it.
#include "Engine.h"
#include "ParamUpdate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

using namespace vr;

TEST (ParamUpdate, AppliesWhatWasGivenAndNothingElse)
{
    Engine reference (48000, 7), e (48000, 7);
    e.params().p[P_rough] = 0.9;
    e.params().shapeName = "horn";
    e.apply();

    ParamUpdate u;
    u.given = true;
    u.set (P_pitch, 222);
    u.set (P_size, 2.5);
    u.set (-1, 5);
    u.set (NPARAMS, 5);
    u.applyTo (e);
    const auto& v = e.params();
    EXPECT_EQ (v.p[P_pitch], 222);
    EXPECT_EQ (v.p[P_size], 2.5);
    EXPECT_EQ (v.p[P_rough], 0.9);                  // not given: kept
    EXPECT_EQ (v.shapeName, "horn");                // no shape given: kept
    EXPECT_DOUBLE_EQ (e.body().ts, std::sqrt (2.5)); // and the engine recomputed
    for (int i = 0; i < NPARAMS; ++i)
        if (i != P_pitch && i != P_size && i != P_rough)
            EXPECT_EQ (v.p[i], reference.params().p[i]) << PNAMES[i];

    // Nothing read (not a parameter set): nothing changes, not even a recompute.
    ParamUpdate none;
    none.set (P_pitch, 100);
    e.params().p[P_size] = 4;
    none.applyTo (e);
    EXPECT_EQ (v.p[P_pitch], 222);
    EXPECT_DOUBLE_EQ (e.body().ts, std::sqrt (2.5));
}

TEST (ParamUpdate, ThroatByNameOrDrawn)
{
    struct Case { const char* name; const char* result; };
    const Case cases[] = { { "sac", "sac" }, { "chitin", "chitin" }, { "Sac", "cat" }, { "", "cat" }, { nullptr, "cat" } };
    for (auto c : cases)
    {
        Engine e (48000, 1);
        e.params().drawn = true;
        ParamUpdate u;
        u.given = true;
        u.setShape (c.name);
        u.applyTo (e);
        EXPECT_EQ (e.params().shapeName, c.result) << (c.name ? c.name : "null");
        EXPECT_FALSE (e.params().drawn);
    }

    Engine e (48000, 1);
    const double areas[8] = { 1, 0.5, 2, 3.25, 1, 0.75, 1.5, 2 };
    ParamUpdate u;
    u.given = true;
    u.setDrawn (areas);
    u.applyTo (e);
    EXPECT_TRUE (e.params().drawn);
    EXPECT_EQ (e.params().drawnAreas[3], 3.25);
    EXPECT_EQ (e.params().shapeName, "cat");
}

// Naming a throat under the engine lock copies the name into the string's own storage; that
// holds only while every name in the table fits there.
TEST (ParamUpdate, ShapeNamesFitTheStringsInlineStorage)
{
    const size_t inlineCapacity = std::string().capacity();
    for (const auto& s : SHAPES)
        EXPECT_LE (std::strlen (s.name), inlineCapacity) << s.name;
}
