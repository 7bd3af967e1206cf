/*
 * Checks the catalogue of spaces and the stereo impulses built from them. The catalogue tests pin
 * each space's order, group, echo count and name lookup, and confirm that the written-out echo
 * runs equal what scatter and flutter produce for the listed arguments. The impulse tests call
 * buildImpulse, either by index or on an edited copy of a Space, and check length, pre-delay, the
 * ten-second cap, a fixed total energy, the handling of bad settings, reproducibility and how fast
 * the tail dies away. Three helpers sum the energy, compare both channels exactly and measure the
 * level over a time window.
 */
#include "Spaces.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace vr;

namespace
{
// Sum of squared samples over both channels. It loops by the left channel's length, so both
// channels must be equally long, which the impulse tests assert.
double energyOf (const Impulse& ir)
{
    double e = 0;
    for (size_t i = 0; i < ir.left.size(); ++i)
        e += (double) ir.left[i] * ir.left[i] + (double) ir.right[i] * ir.right[i];
    return e;
}

// Exact sample-for-sample equality with no tolerance, so any change in a noise draw or in the
// order of steps shows up.
bool identical (const Impulse& a, const Impulse& b)
{
    return a.left == b.left && a.right == b.right;
}

// Power in dB of both channels over [from, to) seconds.
double levelDb (const Impulse& ir, double sr, double from, double to)
{
    // Mean power over floor(from*sr) up to floor(to*sr). At 48000, 0.1 to 0.2 s covers samples
    // 4800 to 9599, which is 4800 samples. to*sr must not pass the impulse's length. An all-silent
    // window gives log10(0), that is minus infinity.
    double e = 0;
    for (size_t i = (size_t) (from * sr); i < (size_t) (to * sr); ++i)
        e += (double) ir.left[i] * ir.left[i] + (double) ir.right[i] * ir.right[i];
    return 10 * std::log10 (e / ((to - from) * sr));
}
} // namespace

TEST (SpaceCatalogue, OrderGroupsAndEchoCounts)
{
    struct Row { const char* name; const char* group; int echoes; };
    // Rows are in catalogue order. A row's position is the index findSpace must return, so
    // inserting a space shifts every later index.
    const Row rows[NSPACES] = {
        { "Pine Forest", "Forest", 26 }, { "Rainforest", "Forest", 50 },
        { "Fern Gully", "Forest", 48 }, { "Jungle River", "Forest", 38 },
        { "Birch Grove", "Forest", 16 }, { "Box Canyon", "Canyon", 4 },
        { "Slot Canyon", "Canyon", 16 }, { "Grand Canyon", "Canyon", 5 },
        { "Red Rock Bowl", "Canyon", 2 }, { "Limestone Cave", "Cave", 4 },
        { "Lava Tube", "Cave", 20 }, { "Ice Cavern", "Cave", 3 }, { "Deep Lair", "Cave", 2 },
        { "Great Hall", "Hall", 4 }, { "Throne Room", "Hall", 3 }, { "Cathedral", "Hall", 3 },
        { "Coliseum", "Hall", 4 }, { "Castle Courtyard", "Hall", 4 }, { "Open Plain", "Open", 2 },
        { "Mountain Valley", "Open", 4 }, { "Lake Shore", "Open", 3 }, { "Sea Cliffs", "Open", 3 },
        { "Swamp", "Open", 40 }, { "Crypt", "Other", 3 }, { "Ruined Tower", "Other", 24 },
        { "Underground River", "Other", 44 },
    };
    for (int i = 0; i < NSPACES; ++i)
    {
        EXPECT_STREQ (SPACES[i].name, rows[i].name);
        EXPECT_STREQ (SPACES[i].group, rows[i].group) << rows[i].name;
        EXPECT_EQ (SPACES[i].erCount, rows[i].echoes) << rows[i].name;
        // Each name must find its own index.
        EXPECT_EQ (findSpace (rows[i].name), i);
    }
}

TEST (SpaceCatalogue, LookupIsExactAndCaseSensitive)
{
    EXPECT_EQ (findSpace ("Pine Forest"), 0);
    EXPECT_EQ (findSpace ("Underground River"), 25);
    // A wrong case, a trailing space, a prefix or an empty name all miss.
    for (const char* miss : { "pine forest", "Pine Forest ", "Pine", "Dry", "", "PINE FOREST" })
        EXPECT_EQ (findSpace (miss), -1) << '"' << miss << '"';
    EXPECT_EQ (findSpace (nullptr), -1);
}

// The written-out runs are exactly the generators' output, value for value.
TEST (SpaceCatalogue, GeneratedRunsEqualTheirGenerators)
{
    // firstEcho lets a run cover only part of a space. Jungle River takes 34 generated echoes from
    // echo 4 (4 + 34 = 38). Underground River is 14 flutter echoes (0 to 13) followed by 30
    // scattered ones from 14, giving 44.
    struct Run { int space; int firstEcho; std::vector<double> values; };
    const Run runs[] = {
        { 0, 0, scatter (9, 70, 26, 0.32, 6000, 3) },
        { 1, 0, scatter (4, 120, 50, 0.22, 5000, 7) },
        { 2, 0, scatter (3, 85, 46, 0.26, 3800, 29) },
        { 3, 4, scatter (8, 140, 34, 0.2, 5000, 31) },
        { 4, 0, scatter (12, 60, 16, 0.38, 8000, 11) },
        { 6, 0, flutter (6, 27, 16, 0.6, 0.8, 0.5, 7000) },
        { 10, 0, flutter (9, 21, 20, 0.45, 0.85, 0.3, 4500) },
        { 22, 0, scatter (5, 90, 40, 0.25, 3500, 19) },
        { 24, 0, flutter (5, 15, 24, 0.5, 0.86, 0.2, 7000) },
        { 25, 0, flutter (10, 23, 14, 0.4, 0.82, 0.4, 5500) },
        { 25, 14, scatter (30, 400, 30, 0.12, 6000, 23) },
    };
    for (const auto& run : runs)
    {
        const Space& s = SPACES[run.space];
        // er is one flat array with ECHO_VALUES doubles per echo, so echo e, value v sits at e *
        // ECHO_VALUES + v.
        const int count = (int) run.values.size() / ECHO_VALUES;
        ASSERT_LE (run.firstEcho + count, s.erCount) << s.name;
        // Exact equality: the table must hold the generator's doubles bit for bit, not rounded
        // copies.
        for (int k = 0; k < count * ECHO_VALUES; ++k)
            ASSERT_EQ (s.er[run.firstEcho * ECHO_VALUES + k], run.values[k])
                << s.name << " echo " << run.firstEcho + k / ECHO_VALUES << " value " << k % ECHO_VALUES;
    }
}

TEST (SpaceCatalogue, ScatterStaysInItsRangesAndRepeats)
{
    const auto a = scatter (9, 70, 26, 0.32, 6000, 3);
    ASSERT_EQ (a.size(), 26u * ECHO_VALUES);
    // Per-echo ranges for these arguments: the first value lies between the first two arguments (9
    // to 70), the second in (0, 0.32], the third in [-1, 1], the fourth in [1, 5] and the fifth
    // from 3600 to the 6000 given.
    for (size_t e = 0; e < a.size(); e += ECHO_VALUES)
    {
        EXPECT_GE (a[e], 9); EXPECT_LE (a[e], 70);
        EXPECT_GT (a[e + 1], 0); EXPECT_LE (a[e + 1], 0.32);
        EXPECT_GE (a[e + 2], -1); EXPECT_LE (a[e + 2], 1);
        EXPECT_GE (a[e + 3], 1); EXPECT_LE (a[e + 3], 5);
        EXPECT_GE (a[e + 4], 3600); EXPECT_LE (a[e + 4], 6000);
    }
    // The same arguments give the same vector, so scatter's output depends only on its seed.
    EXPECT_EQ (a, scatter (9, 70, 26, 0.32, 6000, 3));
    // Seed 0 is the sequence of seed 1.
    EXPECT_EQ (scatter (1, 2, 3, 1, 100, 0), scatter (1, 2, 3, 1, 100, 1));
}

TEST (SpaceCatalogue, FlutterAlternatesBetweenTheWalls)
{
    // The first value steps by the second argument from the first: echo i is at 6 + 27i, so echo
    // 15 is at 411. The third value alternates +0.5 and -0.5, starting positive.
    const auto f = flutter (6, 27, 16, 0.6, 0.8, 0.5, 7000);
    ASSERT_EQ (f.size(), 16u * ECHO_VALUES);
    for (int i = 0; i < 16; ++i)
    {
        const double* e = &f[(size_t) i * ECHO_VALUES];
        EXPECT_EQ (e[0], 6 + 27 * i);
        EXPECT_EQ (e[2], i % 2 == 0 ? 0.5 : -0.5);
    }
    EXPECT_EQ (f[15 * ECHO_VALUES], 411);
    EXPECT_EQ (f[1], 0.6);
    EXPECT_EQ (f[3], 2);
    EXPECT_EQ (f[4], 7000);
}

TEST (Impulse, PineForestLengthAndPreDelay)
{
    // Space 0 at 48000 with size 1 and brightness 1 comes out 56033 samples long.
    const Impulse ir = buildImpulse (0, 48000, 1, 1);
    ASSERT_EQ (ir.left.size(), 56033u);
    ASSERT_EQ (ir.right.size(), 56033u);

    // Without its echoes the tail of an 8 ms pre-delay is the undelayed tail moved by
    // 384 samples: same draws, same length after the delay, same loudness.
    Space delayed = SPACES[0];
    // With no echoes only the tail remains, and it is compared with a copy that has no pre-delay.
    delayed.erCount = 0;
    Space undelayed = delayed;
    undelayed.pre = 0;
    const Impulse d = buildImpulse (delayed, 48000, 1, 1);
    const Impulse u = buildImpulse (undelayed, 48000, 1, 1);
    // 8 ms at 48000 is 384 samples, and the length grows by exactly that much.
    ASSERT_EQ (d.left.size(), u.left.size() + 384);
    for (size_t i = 0; i < 384; ++i)
        ASSERT_TRUE (d.left[i] == 0 && d.right[i] == 0) << i;
    // The shifted tail matches bit for bit, so the pre-delay changes no noise draw.
    for (size_t i = 0; i < u.left.size(); ++i)
        ASSERT_TRUE (d.left[i + 384] == u.left[i] && d.right[i + 384] == u.right[i]) << i;
    // The echoes start at 9 ms or later, so the full impulse is silent before 384 too.
    for (size_t i = 0; i < 384; ++i)
        ASSERT_TRUE (ir.left[i] == 0 && ir.right[i] == 0) << i;
}

TEST (Impulse, LengthIsCappedAtTenSeconds)
{
    struct Case { const char* space; double size; double sr; bool capped; };
    // Capped cases must be exactly 10 * sr samples (480000 at 48000, 441000 at 44100), and the
    // others shorter. A size of 1e300 still comes out at exactly the cap.
    const Case cases[] = {
        { "Deep Lair", 1, 48000, true },     { "Deep Lair", 1, 44100, true },
        { "Grand Canyon", 2, 48000, true },  { "Grand Canyon", 1, 48000, false },
        { "Deep Lair", 1e300, 44100, true }, { "Cathedral", 0.5, 44100, false },
    };
    for (const auto& c : cases)
    {
        const Impulse ir = buildImpulse (findSpace (c.space), c.sr, c.size, 1);
        if (c.capped)
            EXPECT_EQ (ir.left.size(), (size_t) (10 * c.sr)) << c.space << " size " << c.size;
        else
            EXPECT_LT (ir.left.size(), (size_t) (10 * c.sr)) << c.space << " size " << c.size;
        EXPECT_EQ (ir.right.size(), ir.left.size());
    }
}

TEST (Impulse, EverySpaceHasTheSameEnergy)
{
    struct Setting { double sr, size, bright; };
    for (const Setting s : { Setting { 48000, 1, 1 }, Setting { 44100, 0.5, 2 } })
        for (int i = 0; i < NSPACES; ++i)
        {
            const Impulse ir = buildImpulse (i, s.sr, s.size, s.bright);
            // The energy is 0.245 to within a relative 1e-6 for every space, rate, size and
            // brightness tried.
            EXPECT_NEAR (energyOf (ir), 0.245, 0.245 * 1e-6) << SPACES[i].name << " at " << s.sr;
        }
}

TEST (Impulse, EchoesStopAtTheEnd)
{
    // A space of one echo and no audible tail: only the echo's burst is heard.
    const double burst[ECHO_VALUES] = { 100, 0.5, 0.3, 100, 4000 };
    // An edited copy of the first space: no tail, a short rt, no pre-delay, and one echo pointing
    // at burst.
    Space lone = SPACES[0];
    lone.tail = 0;
    lone.rt = 0.1;
    lone.pre = 0;
    lone.erCount = 1;
    lone.er = burst;
    const double sr = 48000;

    // The burst would last 400 ms from 100 ms, the impulse ends at 310 ms: cut there.
    const Impulse cut = buildImpulse (lone, sr, 1, 1);
    // 0.31 s at 48000 is 14880 samples, plus or minus one.
    ASSERT_NEAR ((double) cut.left.size(), 0.31 * sr, 1);
    // The echo starts at 100 ms, so the first 4800 samples must be silent.
    for (size_t i = 0; i < 4800; ++i)
        ASSERT_TRUE (cut.left[i] == 0 && cut.right[i] == 0) << i;
    // Non-zero last samples show the burst was cut off mid-way and did not die out on its own.
    EXPECT_NE (cut.left.back(), 0.0f);
    EXPECT_NE (cut.right.back(), 0.0f);
    // The cut impulse is still scaled to the shared energy of 0.245.
    EXPECT_NEAR (energyOf (cut), 0.245, 1e-6);

    // Stretched 100 times the echo starts after the 10 s cap and adds nothing.
    const Impulse beyond = buildImpulse (lone, sr, 100, 1);
    // At size 100 the echo would start at 10 s, on or past the 480000-sample cap.
    ASSERT_EQ (beyond.left.size(), (size_t) (10 * sr));
    // An impulse with nothing audible keeps an energy of zero instead of being scaled up to 0.245.
    EXPECT_EQ (energyOf (beyond), 0);

    // Grand Canyon's last echo (3.3 s): heard though cut at size 3 (9.9 s), beyond the
    // end at size 4 (13.2 s), where dropping it changes nothing.
    const Space& canyon = SPACES[findSpace ("Grand Canyon")];
    Space withoutLast = canyon;
    withoutLast.erCount -= 1;
    // At size 3 the last echo starts inside the impulse, so dropping it changes the output. At
    // size 4 it starts past the end, so the two impulses must be identical.
    EXPECT_FALSE (identical (buildImpulse (canyon, sr, 3, 1), buildImpulse (withoutLast, sr, 3, 1)));
    EXPECT_TRUE (identical (buildImpulse (canyon, sr, 4, 1), buildImpulse (withoutLast, sr, 4, 1)));
}

TEST (Impulse, SizeAndBrightnessThatAreNotPositiveCountAsOne)
{
    const Impulse reference = buildImpulse (0, 44100, 1, 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case { double size, bright; };
    // Zero, negative, NaN and infinite values each give output bit-identical to 1. An infinite
    // size counts as one, while the finite 1e300 above is capped instead.
    for (const Case c : { Case { 0, 1 }, Case { 1, 0 }, Case { 0, 0 }, Case { -2, 1 }, Case { 1, -0.5 },
                          Case { nan, 1 }, Case { 1, nan }, Case { inf, 1 }, Case { 1, -inf } })
        EXPECT_TRUE (identical (buildImpulse (0, 44100, c.size, c.bright), reference))
            << "size " << c.size << " bright " << c.bright;
}

TEST (Impulse, ReproducibleAndShapedBySettings)
{
    const Impulse a = buildImpulse (9, 44100, 1.3, 0.7);
    // A second build with the same arguments must be identical.
    EXPECT_TRUE (identical (a, buildImpulse (9, 44100, 1.3, 0.7)));

    // Brightness keeps the length and changes the sound; size changes the length.
    const Impulse brighter = buildImpulse (9, 44100, 1.3, 1.4);
    EXPECT_EQ (brighter.left.size(), a.left.size());
    EXPECT_FALSE (identical (brighter, a));
    // Size 1.4 gives a longer impulse than 1.3.
    EXPECT_GT (buildImpulse (9, 44100, 1.4, 0.7).left.size(), a.left.size());

    // The noise is seeded by the name: two spaces of one recipe differ.
    Space renamed = SPACES[9];
    renamed.name = "Limestone Cave 2";
    // Only the name differs, and the name seeds the noise.
    EXPECT_FALSE (identical (buildImpulse (renamed, 44100, 1.3, 0.7), a));

    // An index outside the catalogue, or a rate of zero, gives an empty impulse.
    EXPECT_TRUE (buildImpulse (-1, 48000, 1, 1).left.empty());
    EXPECT_TRUE (buildImpulse (NSPACES, 48000, 1, 1).left.empty());
    EXPECT_TRUE (buildImpulse (0, 0, 1, 1).left.empty());
}

TEST (Impulse, TailDiesAwayAtTheSpacesRate)
{
    // Crypt: no echo after 14 ms, mid-band time 1.2 s. Over one rt the tail falls about
    // 60 dB; the slower low band (1.1 rt) keeps it a little above that.
    const double sr = 48000;
    const Space& crypt = SPACES[findSpace ("Crypt")];
    const Impulse ir = buildImpulse (crypt, sr, 1, 1);
    // Level 0.1 to 0.2 s in, against the same window one rt later. The fall must lie between 45
    // and 65 dB.
    const double early = levelDb (ir, sr, 0.1, 0.2);
    const double late = levelDb (ir, sr, 0.1 + crypt.rt, 0.2 + crypt.rt);
    EXPECT_GT (early - late, 45);
    EXPECT_LT (early - late, 65);

    // At double the size the same fall takes twice as long.
    const Impulse big = buildImpulse (crypt, sr, 2, 1);
    // At size 2 both windows and their spacing are doubled, and the fall must match the size-1
    // fall to within 3 dB.
    const double bigFall = levelDb (big, sr, 0.2, 0.4) - levelDb (big, sr, 0.2 + 2 * crypt.rt, 0.4 + 2 * crypt.rt);
    EXPECT_NEAR (bigFall, early - late, 3);
}
