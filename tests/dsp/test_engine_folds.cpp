/*
 * Tests of the vocal fold model. Each test builds a Folds over some number of slices and hands it
 * a generator state by reference, which the model advances with every random draw. area(a0) works
 * out the openings from the rest gap and the current displacements, filling a1s, a2s, ams and
 * amin. step(dt, ...) then moves the masses under the given pressures and noise, and the tests
 * always call area before it. The paired step, which uses AVX when useAvx is set, is checked bit
 * for bit against stepReference. The last test ties the model's time scale to the pitch FMODEL.
 */
#include "Folds.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vr;
using vr::test::drawsBetween;

namespace
{
// Gives every slice the same position x and velocity v on all four sides, taking the Side values
// as 0 to 3.
void setAll (Folds& f, double x, double v)
{
    for (int i = 0; i < f.n; ++i)
        for (int s = 0; s < 4; ++s)
        {
            f.pos (i, (Folds::Side) s) = x;
            f.vel (i, (Folds::Side) s) = v;
        }
}
} // namespace

TEST (Folds, RestingOpeningsAreTheRestGap)
{
    uint32_t rng = 1;
    Folds f (NSL, rng);
    // With no displacement, the rest gap passes straight through as the opening.
    EXPECT_DOUBLE_EQ (f.area (0.05), 0.05);
    for (int i = 0; i < NSL; ++i)
    {
        EXPECT_DOUBLE_EQ (f.a1s[i], 0.05);
        EXPECT_DOUBLE_EQ (f.a2s[i], 0.05);
        EXPECT_DOUBLE_EQ (f.ams[i], 0.05);
    }
    // The effective opening is the narrower one and never negative.
    f.pos (1, Folds::upperLeft) = f.pos (1, Folds::upperRight) = -0.05;
    f.pos (3, Folds::lowerLeft) = 0.1;
    f.area (0.05);
    EXPECT_EQ (f.ams[1], 0.0);
    EXPECT_NEAR (f.ams[3], 0.05, 1e-15);
    // amin is expected near 0.04 even though ams[1] is zero, so amin is not the plain minimum over
    // ams.
    EXPECT_NEAR (f.amin, 0.04, 1e-15);
}

// Which pressure pushes the lower masses: measured as the change of the lower
// velocity when the pressure below rises from 0 to 1.
TEST (Folds, LowerMassesFeelPressureOnlyThroughAnOpenLowerGap)
{
    struct Case { const char* what; double lower, upper; double pushed; };
    const double dt = 0.01;
    // The second case's expected push is dt times LG times D1 over M1 for a unit rise in pressure;
    // a shut lower gap passes none of it.
    const Case cases[] = {
        { "lower gap shut", -0.1, 0.1, 0.0 },
        { "lower open, upper shut", 0.05, -0.1, dt * LG * D1 / M1 },
    };
    for (const auto& c : cases)
    {
        double dv[2];
        for (int k = 0; k < 2; ++k)
        {
            // The same seed for both runs means any random draw is identical, so the velocity
            // difference comes from the pressure alone.
            uint32_t rng = 5;
            Folds f (1, rng);
            f.pos (0, Folds::lowerLeft) = f.pos (0, Folds::lowerRight) = c.lower;
            f.pos (0, Folds::upperLeft) = f.pos (0, Folds::upperRight) = c.upper;
            // A rest gap of zero leaves the openings set by the positions alone.
            f.area (0.0);
            // The third argument is the pressure below, 0 in the first run and 1 in the second.
            f.step (dt, 1, k, 0.3, 0);
            dv[k] = f.vel (0, Folds::lowerLeft);
        }
        EXPECT_NEAR (dv[1] - dv[0], c.pushed, 1e-15) << c.what;
    }
}

TEST (Folds, DisplacementsStopAtTheirBounds)
{
    uint32_t rng = 9;
    Folds f (NSL2, rng);
    f.area (0.05);
    // Velocities this large would carry the masses far past their bounds in one step of 0.01.
    f.vel (1, Folds::upperLeft) = 1e6;
    f.vel (2, Folds::lowerRight) = -1e6;
    f.step (0.01, 1, 0, 0, 0);
    // The upper left mass stops at 2.0 and the lower right at -1.0, and each loses all its
    // velocity there.
    EXPECT_EQ (f.pos (1, Folds::upperLeft), 2.0);
    EXPECT_EQ (f.vel (1, Folds::upperLeft), 0.0);
    EXPECT_EQ (f.pos (2, Folds::lowerRight), -1.0);
    EXPECT_EQ (f.vel (2, Folds::lowerRight), 0.0);
}

TEST (Folds, MatchedFoldsWithoutTurbulenceStaySymmetric)
{
    uint32_t rng = 3;
    Folds f (NSL, rng);
    for (int i = 0; i < NSL; ++i)
        f.ksl[i] = 1 + 0.1 * i;
    f.kl = KLONG;
    setAll (f, 0.02, 0.0);
    // Slice 2 is disturbed equally on both lower sides; with the noise argument at 0 nothing else
    // can break the symmetry.
    f.pos (2, Folds::lowerLeft) = f.pos (2, Folds::lowerRight) = 0.05;
    for (int s = 0; s < 3000; ++s)
    {
        f.area (0.05);
        f.step (0.02, 1.0, 0.012, 0.004, 0.0);
    }
    bool moved = false;
    for (int i = 0; i < NSL; ++i)
    {
        EXPECT_NEAR (f.pos (i, Folds::lowerLeft), f.pos (i, Folds::lowerRight), 1e-9) << i;
        EXPECT_NEAR (f.pos (i, Folds::upperLeft), f.pos (i, Folds::upperRight), 1e-9) << i;
        moved = moved || std::fabs (f.pos (i, Folds::lowerLeft) - 0.02) > 1e-3;
    }
    // The row has really moved, by more than 1e-3 from 0.02 somewhere, so the symmetry is not that
    // of folds at rest.
    EXPECT_TRUE (moved);
}

TEST (Folds, KickIsStrongestMidFold)
{
    uint32_t rng = 11;
    Folds f (NSL, rng);
    const uint32_t before = rng;
    f.kick (0.03, -0.015);
    // The kick takes five draws from the generator.
    EXPECT_EQ (drawsBetween (before, rng), 5u);

    // The left side gets the given velocity with a random spread of up to 20 percent either way,
    // and the right side gets it exactly.
    EXPECT_GE (f.vel (2, Folds::lowerLeft), 0.03 * 0.8);
    EXPECT_LT (f.vel (2, Folds::lowerLeft), 0.03 * 1.2);
    EXPECT_DOUBLE_EQ (f.vel (2, Folds::lowerRight), -0.015);
    // The end slices 0 and 4 take sin(pi/10) of what the middle slice 2 takes.
    const double endWeight = std::sin (3.14159265358979323846 / 10);
    EXPECT_NEAR (f.vel (0, Folds::lowerRight), -0.015 * endWeight, 1e-15);
    EXPECT_NEAR (f.vel (4, Folds::lowerRight), -0.015 * endWeight, 1e-15);
    EXPECT_GE (f.vel (0, Folds::lowerLeft), 0.03 * 0.8 * endWeight);
    EXPECT_LT (f.vel (0, Folds::lowerLeft), 0.03 * 1.2 * endWeight);
    // The upper masses are not touched.
    EXPECT_EQ (f.vel (2, Folds::upperLeft), 0.0);
}

TEST (Folds, DrawsOneValuePerSliceAndStep)
{
    for (int n : { 1, NSL2, NSL })
    {
        uint32_t rng = 77;
        Folds f (n, rng);
        uint32_t before = rng;
        f.area (0.05);
        f.settle();
        // settle draws nothing; one step draws once for each of the n slices.
        EXPECT_EQ (drawsBetween (before, rng), 0u);
        f.step (0.01, 0.9, 0.01, 0.002, 0.3);
        EXPECT_EQ (drawsBetween (before, rng), (uint32_t) n);
    }
}

TEST (Folds, SettleLetsRestingFoldsDieAway)
{
    uint32_t rng = 1;
    Folds f (NSL, rng);
    // Every mass starts at 0.5 and moves at 1.0, far from rest.
    setAll (f, 0.5, 1.0);
    for (int i = 0; i < 5000; ++i)
        f.settle();
    EXPECT_LT (std::fabs (f.pos (0, Folds::lowerLeft)), 1e-10);
    EXPECT_LT (std::fabs (f.vel (4, Folds::upperRight)), 1e-20);
}

// The paired step is the plain one, bit for bit, through collisions, bounds and turbulence.
TEST (Folds, StepMatchesTheReferenceExactly)
{
    // The flag is global, so it is saved here and put back at the end for the tests that follow.
    const bool avx = Folds::useAvx;
    const int sizes[] = { 1, 2, NSL2, 4, NSL };
    // Each size at both widths where the processor has both.
    for (int c = 0; c < (avx ? 10 : 5); ++c)
    {
        const int n = sizes[c % 5];
        // Cases 0 to 4 run the plain width; cases 5 to 9, reached only when AVX is available, run
        // the wide one.
        Folds::useAvx = c >= 5;
        uint32_t ra = 99, rb = 99;
        Folds a (n, ra), b (n, rb);
        for (int i = 0; i < n; ++i)
            a.ksl[i] = b.ksl[i] = 0.7 + 0.15 * i;
        a.kl = b.kl = 0.04;
        a.nzk = b.nzk = 0.4;
        a.kick (0.3, -0.2);
        b.kick (0.3, -0.2);
        for (int s = 0; s < 20000; ++s)
        {
            const double Pup = 0.02 * (1 + std::sin (s * 0.01));
            const double dP = 0.5 * Pup * (1 + std::cos (s * 0.003));
            const double nz = 0.3 * std::sin (s * 0.7);
            // Every 5000 steps the rest gap spends 2500 at -0.3, pressing the folds shut so that
            // collisions are exercised.
            const double a0 = s % 5000 < 2500 ? 0.05 : -0.3;   // part of the time pressed shut
            a.area (a0);
            b.area (a0);
            a.step (0.4, 0.8, Pup, dP, nz);
            b.stepReference (0.4, 0.8, Pup, dP, nz);
        }
        // Equal generator states show both paths drew the same number of values.
        ASSERT_EQ (ra, rb);
        for (int i = 0; i < n; ++i)
            for (int s = 0; s < 4; ++s)
            {
                const auto side = (Folds::Side) s;
                ASSERT_EQ (a.pos (i, side), b.pos (i, side)) << n << " " << i << " " << s;
                ASSERT_EQ (a.vel (i, side), b.vel (i, side)) << n << " " << i << " " << s;
            }
        // The cartilage around the row never moves.
        for (int s = 0; s < 4; ++s)
        {
            // Entries 0 and n+1 of each side's row stay at zero.
            EXPECT_EQ (a.x[s][0], 0.0);
            EXPECT_EQ (a.x[s][n + 1], 0.0);
        }
    }
    Folds::useAvx = avx;
}

// The fold model's time scale: one slice at its plain tension, blown by a steady lung pressure
// through the flow solve of the render (no throat, no turbulence), vibrates at FMODEL when its
// time runs at the real rate. A wrong mass, spring, unit or step shows here as a wrong pitch.
TEST (Folds, OneUnscaledSliceVibratesAtTheModelPitch)
{
    // Sample rate, lung pressure, rest gap and the inertance of the flow path.
    const double sr = 48000, Ps = 0.0154, a0 = 0.028, Lg = 0.0005;
    for (int ns : { 2, 8 })
    {
        uint32_t rng = 1;
        Folds f (1, rng);
        f.kick (0.03, -0.015);
        // Model time runs in milliseconds: at ns 2 each substep lasts 1000 / 48000 / 2, about
        // 0.0104.
        const double dt = 1000 / sr / ns;
        double Up = 0, PsE = 0, last = 0, first = -1, lastCross = -1;
        int cycles = 0;
        for (int n = 0; n < (int) sr; ++n)
        {
            double sum = 0;
            for (int s = 0; s < ns; ++s)
            {
                const double ag = f.area (a0);
                // The 1e-7 keeps the inverse finite when the opening closes; a second opening of
                // 100 adds a small parallel term.
                const double ig = 1 / (ag * ag + 1e-7), iff = 1 / (100 + 1e-7), tot = ig + iff;
                const double A2 = 0.5 * RHO * tot, Bq = Lg / dt, Cq = PsE + Lg * Up / dt;
                // Solves A2 U|U| + Bq U = Cq in the form 2C / (B + sqrt(B^2 + 4A|C|)), which keeps
                // its sign and avoids cancellation when A2 is small.
                const double U = 2 * Cq / (Bq + std::sqrt (Bq * Bq + 4 * A2 * std::fabs (Cq)));
                Up = U;
                sum += U;
                // The glottis takes the share ig / tot of the total drop A2 U|U|.
                f.step (dt, 1, PsE, A2 * U * std::fabs (U) * ig / tot, 0);
            }
            // The pressure below the folds moves halfway each sample toward the lung pressure less
            // RSUB times the mean flow.
            PsE += ((Ps - RSUB * sum / ns) - PsE) * 0.5;
            // Openings crossing 0.1 cm2 upwards, counted over the second half second.
            const double am = f.amin;
            if (n > sr / 2 && last < 0.1 && am >= 0.1)
            {
                // Interpolates the fractional sample at which amin passed 0.1 cm2.
                const double at = n - 1 + (0.1 - last) / (am - last);
                if (first < 0) first = at;
                else ++cycles;
                lastCross = at;
            }
            last = am;
        }
        ASSERT_GT (cycles, 50) << ns;
        // Crossings over the span between the first and last gives cycles per sample; times sr
        // that is Hz, within 1 percent of FMODEL.
        EXPECT_NEAR (cycles * sr / (lastCross - first), FMODEL, 0.01 * FMODEL) << ns << " substeps";
    }
}
