// The control tick, the sample loop, the stroboscope and reproducibility.
#include "Engine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace vr;
using vr::test::drawsBetween;

namespace
{
std::vector<float> renderSamples (Engine& e, int n)
{
    std::vector<float> L ((size_t) n), R ((size_t) n);
    e.render (L.data(), R.data(), n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ (std::memcmp (&L[(size_t) i], &R[(size_t) i], sizeof (float)), 0);
    return L;
}

void renderTicks (Engine& e, int ticks) { renderSamples (e, ticks * CT); }

double peak (const std::vector<float>& x)
{
    double m = 0;
    for (float y : x)
        m = std::max (m, (double) std::fabs (y));
    return m;
}

// A voice without its restless parts: pitch targets are then exact.
void calm (Engine& e)
{
    e.p[P_rough] = 0;
    e.p[P_chaos] = 0;
    e.p[P_drift] = 0;
    e.p[P_vibDepth] = 0;
    e.p[P_pitchFollow] = 0;
    e.p[P_scoop] = 0;
    e.apply();
}

// A calm voice on the stiffest folds, blown until just past the tick after a tenth of a second.
void blowCalmVoice (Engine& e, double wet, double voice2, double growl)
{
    calm (e);
    e.p[P_wet] = wet;
    e.p[P_voice2] = voice2;
    e.p[P_growl] = growl;
    e.p[P_stiffness] = 1;   // slS = 1
    e.apply();
    e.noteOn (60, 127);
    renderSamples (e, 4800 + 1);
}

// Generator draws taken by the next sample.
uint32_t drawsOfOneSample (Engine& e)
{
    const uint32_t before = e.rng;
    renderSamples (e, 1);
    return drawsBetween (before, e.rng);
}
} // namespace

// ---- control tick -----------------------------------------------------------

TEST (Tick, RunsOnTheFirstSampleAndEvery32nd)
{
    Engine e (48000, 1);
    EXPECT_EQ (e.tele.f0, 0.0);
    EXPECT_EQ (e.tele.lung, 1.0);
    float L[1], R[1];
    e.render (L, R, 1);
    EXPECT_EQ (e.cc, CT);
    EXPECT_NEAR (e.tele.f0, 150, 1);
    for (int i = 0; i < CT - 1; ++i)
        e.render (L, R, 1);
    EXPECT_EQ (e.cc, 1);
    const uint32_t before = e.rng;
    e.render (L, R, 0);
    e.render (L, R, -4);
    EXPECT_EQ (e.rng, before);
    EXPECT_EQ (e.cc, 1);
    e.render (L, R, 1);
    EXPECT_EQ (e.cc, CT);
}

TEST (Tick, SilenceSinksThePitchAndNeverOpensTheJaw)
{
    Engine e (48000, 1);
    calm (e);
    e.noteOn (60, 127);
    renderSamples (e, 24000);
    EXPECT_GT (e.PT, 0.0);
    e.noteOff (60);
    renderSamples (e, 96000);
    EXPECT_EQ (e.PT, 0.0);
    EXPECT_EQ (e.Pl, 0.0);
    // The gate has closed: 1.2 semitones down.
    EXPECT_NEAR (e.lfT, std::log (150 * std::pow (2.0, -1.2 / 12)), 1e-6);
    EXPECT_LE (e.jawS, e.p[P_jaw] + 1e-9);
}

TEST (Tick, EndlessLungsNeverTire)
{
    Engine e (48000, 1);
    e.p[P_lungs] = 29.5;
    e.apply();
    e.noteOn (60, 127);
    for (int s = 0; s < 10; ++s)
    {
        renderSamples (e, 48000);
        EXPECT_EQ (e.vol, 1.0);
        EXPECT_EQ (e.tele.lung, 1.0);
    }
    EXPECT_GT (e.PT, 0.01);
}

TEST (Tick, OneSecondLungsEmptyAtTheStatedRate)
{
    Engine e (48000, 1);
    e.p[P_lungs] = 1;
    e.p[P_press] = 0.25;
    e.apply();
    e.noteOn (60, 127);            // key effort 0.72
    e.setCtl ("wheel", 0.28 / 0.6); // + 0.28: an effort of 1
    renderTicks (e, 10);
    ASSERT_NEAR (e.tele.eff, 1.0, 1e-12);
    const double before = e.vol;
    const int ticks = 300;
    renderTicks (e, ticks);
    // abdT = 0.25 - 0.06 = 0.19: (0.25 + 0.75) x 1.19 per second.
    EXPECT_NEAR ((before - e.vol) / (ticks * CT / 48000.0), 1.19, 1e-9);
}

TEST (Tick, LongCallsBreatheInAudiblyShortOnesSilently)
{
    struct Case { double heldSeconds; bool audible; };
    for (auto c : { Case { 3.0, true }, Case { 0.3, false } })
    {
        Engine e (48000, 1);
        e.p[P_lungs] = 6;
        e.p[P_inhale] = 1;
        e.apply();
        e.noteOn (60, 127);
        renderSamples (e, (int) (c.heldSeconds * 48000));
        e.noteOff (60);
        const double spent = 1 - e.vol;
        EXPECT_EQ (spent > 0.12, c.audible);
        double maxInh = 0, jawWhileBreathing = 1;
        for (int i = 0; i < 3000; ++i)
        {
            renderTicks (e, 1);
            maxInh = std::max (maxInh, e.tele.inh);
            if (e.tele.inh > 0.2)
                jawWhileBreathing = std::min (jawWhileBreathing, e.jawS);
        }
        EXPECT_EQ (e.vol, 1.0);
        if (c.audible)
        {
            // Half a sine, peaking at sqrt(spent) x 1.2.
            EXPECT_NEAR (maxInh, std::sqrt (spent) * 1.2, 0.01);
            EXPECT_GT (jawWhileBreathing, 0.3);
        }
        else
            EXPECT_EQ (maxInh, 0.0);
    }
}

TEST (Tick, TwoKeysAnOctaveApartWanderAndRoughen)
{
    Engine e (48000, 1);
    calm (e);
    e.noteOn (48, 100);
    e.noteOn (60, 100);
    bool toOther = false, toNewest = false;
    for (int i = 0; i < 3000; ++i)
    {
        renderTicks (e, 1);
        EXPECT_TRUE (e.wanderT == 0.0 || std::fabs (e.wanderT + 4.2) < 1e-12) << e.wanderT;
        toOther = toOther || e.wanderT != 0;
        toNewest = toNewest || e.wanderT == 0;
    }
    EXPECT_TRUE (toOther);
    EXPECT_TRUE (toNewest);
    // Roughness 0.05 for the second key and 0.12 for the spread.
    EXPECT_NEAR (e.Q, 1 - 0.5 * 0.17, 1e-6);
}

TEST (Tick, SizeStretchesTimesAndLowersThePitch)
{
    double lfT[2], segDT[2];
    int i = 0;
    for (double size : { 1.0, 4.0 })
    {
        Engine e (48000, 1);
        calm (e);
        e.p[P_size] = size;
        e.apply();
        e.noteOn (60, 127);
        renderSamples (e, 48000);
        EXPECT_DOUBLE_EQ (e.ts, std::sqrt (size));
        lfT[i] = e.lfT;
        segDT[i] = e.segDT;
        ++i;
    }
    EXPECT_NEAR (std::exp (lfT[0] - lfT[1]), std::pow (4.0, 0.8), 1e-9);
    EXPECT_NEAR (segDT[1] / segDT[0], 4.0, 1e-12);
}

TEST (Tick, ModifiersSteerTheVoice)
{
    struct Case { int note; double semis; };
    for (auto c : { Case { 76, 12 }, Case { 77, -7 } })
    {
        Engine plain (48000, 1), bent (48000, 1);
        calm (plain);
        calm (bent);
        plain.noteOn (60, 127);
        bent.noteOn (60, 127);
        bent.noteOn (c.note, 127);
        renderSamples (plain, 48000);
        renderSamples (bent, 48000);
        EXPECT_NEAR ((bent.lfT - plain.lfT) * 12 / std::log (2.0), c.semis, 0.01) << c.note;
    }
    Engine shut (48000, 1);
    shut.noteOn (60, 127);
    shut.noteOn (75, 127);
    renderSamples (shut, 48000);
    EXPECT_NEAR (shut.jawS, 0.02, 0.02);
}

// ---- render -----------------------------------------------------------------

TEST (Render, NewEngineIsExactlySilent)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        Engine e (sr, 123);
        const auto out = renderSamples (e, (int) sr);
        EXPECT_EQ (peak (out), 0.0) << sr;
    }
}

TEST (Render, HeldKeySoundsAndReleaseRingsDownToSilence)
{
    Engine e (48000, 9);
    e.noteOn (60, 100);
    EXPECT_GT (peak (renderSamples (e, 48000)), 0.005);
    e.noteOff (60);
    int blocks = 0;
    while (peak (renderSamples (e, 4800)) > 0 && blocks < 200)
        ++blocks;
    EXPECT_LT (blocks, 200);
    EXPECT_EQ (peak (renderSamples (e, 48000)), 0.0);
}

TEST (Render, SubstepsFollowTheFoldPitch)
{
    // Per sample: the turbulence draw, one draw per main-fold slice per substep,
    // the breath-noise draw (no second voice, no false folds, no mucus).
    struct Case { double pitch; int ns; };
    for (auto c : { Case { 150, 2 }, Case { 3000, 9 }, Case { 6000, 17 } })
    {
        Engine e (48000, 1);
        blowCalmVoice (e, 0, 0, 0);
        ASSERT_EQ (e.Q, 1.0);
        ASSERT_EQ (e.slS, 1.0);
        ASSERT_GT (e.Pl, 0.0);
        e.lf = e.lfT = std::log (c.pitch);
        e.cGl = 0;
        EXPECT_EQ (drawsOfOneSample (e), (uint32_t) (1 + c.ns * NSL + 1)) << c.pitch;
    }
}

TEST (Render, SecondVoiceAndFalseFoldsDrawPerSubstep)
{
    Engine e (48000, 1);
    e.p[P_ratio2] = 0.8;    // no extra substeps
    blowCalmVoice (e, 0, 1, 1);
    ASSERT_GT (e.growlS, 0.02);
    e.lf = e.lfT = std::log (150.0);
    e.Q = 1;
    e.cGl = 0;
    EXPECT_EQ (drawsOfOneSample (e), (uint32_t) (1 + 2 * (NSL + NSL2 + NSL2) + 1));
}

TEST (Render, BubblesTestOnlyWhileNoneRuns)
{
    Engine e (48000, 1);
    blowCalmVoice (e, 1, 0, 0);
    ASSERT_GT (e.Pl, 0.003);
    e.lf = e.lfT = std::log (150.0);
    e.Q = 1;
    e.cGl = 0;

    e.bub = 0;
    const uint32_t draws = drawsOfOneSample (e);
    const uint32_t base = 1 + 2 * NSL + 1;
    EXPECT_TRUE (draws == base + 1 || draws == base + 3) << draws;

    e.bub = e.bubLen = 100;
    e.bubK = 50;
    EXPECT_EQ (drawsOfOneSample (e), base);
    EXPECT_EQ (e.bub, 99.0);
}

TEST (Render, FractionalSectionDelays)
{
    struct Case { double segDelay; int di; double fr; };
    // Section 7 has weight 0.75, section 4 weight 1.3.
    const Case cases[] = { { 1.4 / 0.75, 1, 0.4 }, { 1.0, 1, 0.4 }, { 2.4 / 0.75, 2, 0.4 }, { 2.0 / 0.75, 1, 1.0 } };
    for (auto c : cases)
    {
        Engine e (48000, 1);
        e.segD = e.segDT = c.segDelay;
        renderSamples (e, 1);
        EXPECT_EQ (e.secDi[7], c.di) << c.segDelay;
        EXPECT_NEAR (e.secAc[7], (1 - c.fr) / (1 + c.fr), 1e-9) << c.segDelay;
    }
}

TEST (Render, LoudVoicesStayWithinFullScale)
{
    Engine e (48000, 3);
    e.p[P_gain] = 1.5;
    e.p[P_trim] = 4;
    e.p[P_power] = 1.5;
    e.apply();
    e.noteOn (60, 127);
    e.noteOn (36, 127);
    const auto out = renderSamples (e, 96000);
    EXPECT_LE (peak (out), 1.0);
    EXPECT_GT (peak (out), 0.5);
}

// ---- stroboscope ------------------------------------------------------------

TEST (Strobe, OneCycleResampledFromTheRing)
{
    Engine e (48000, 1);
    for (int f = 0; f < STROBE_FRAMES; ++f)
        for (int k = 0; k < STROBE_VALUES; ++k)
            e.stB[(size_t) f * STROBE_VALUES + (size_t) k] = (float) (f * 100 + k);
    e.stW = 1000;
    e.lf = std::log (100.0);
    std::vector<float> out (24 * STROBE_VALUES);
    e.strobe (24, out.data());
    for (int f = 0; f < 24; ++f)
    {
        const int frame = 1000 - 480 + 20 * f;
        for (int k = 0; k < STROBE_VALUES; ++k)
            EXPECT_EQ (out[(size_t) f * STROBE_VALUES + (size_t) k], (float) (frame * 100 + k));
    }

    // Below 20 Hz the period is held at 2046 samples; the ring wraps.
    e.lf = std::log (5.0);
    e.stW = 10;
    e.strobe (24, out.data());
    EXPECT_EQ (out[0], (float) ((10 - 2046 + 2048) * 100));
    // 1000 Hz: 48 samples, frames 2 apart.
    e.lf = std::log (1000.0);
    e.strobe (24, out.data());
    EXPECT_EQ (out[STROBE_VALUES], (float) ((10 - 48 + 2 + 2048) * 100));
}

TEST (Strobe, RingRecordsTheMainFolds)
{
    Engine e (48000, 1);
    e.noteOn (60, 127);
    renderSamples (e, 4800);
    EXPECT_EQ (e.stW, 4800 % STROBE_FRAMES);
    const float* last = &e.stB[(size_t) ((e.stW + STROBE_FRAMES - 1) % STROBE_FRAMES) * STROBE_VALUES];
    EXPECT_FLOAT_EQ (last[4], (float) ((e.g1.pos (2, Folds::lowerLeft) + e.g1.pos (2, Folds::upperLeft)) * 0.5));
    EXPECT_FLOAT_EQ (last[5], (float) ((e.g1.pos (2, Folds::lowerRight) + e.g1.pos (2, Folds::upperRight)) * 0.5));
    EXPECT_FLOAT_EQ (last[10], (float) e.a0s);
}

// ---- reproducibility ----------------------------------------------------------

namespace
{
struct Take
{
    std::vector<float> out;
    std::vector<double> tele;
    uint32_t rng;
};

// A short performance with keys, a call, modifiers, controllers and a parameter change.
Take perform (uint32_t seed, double sr = 48000)
{
    Engine e (sr, seed);
    e.p[P_wet] = 0.6;
    e.p[P_voice2] = 0.4;
    e.shapeName = "sac";
    e.apply();
    Take t;
    auto run = [&] (int n)
    {
        auto out = std::vector<float> ((size_t) n);
        std::vector<float> R ((size_t) n);
        e.render (out.data(), R.data(), n);
        t.out.insert (t.out.end(), out.begin(), out.end());
        const Telemetry& m = e.tele;
        t.tele.insert (t.tele.end(), { m.jaw, m.lung, m.ps, m.f0, m.amin, m.eff, m.growl, m.inh, (double) m.area[3] });
    };
    e.noteOn (60, 100);
    run (1000);
    e.noteOn (72, 80);
    run (333);
    e.noteOn (36, 127);
    e.setCtl ("bend", 0.3);
    run (4000);
    e.noteOn (64, 90);
    e.setCtl ("touch", 0.5);
    run (777);
    e.p[P_size] = 2;
    e.apply();
    e.noteOff (36);
    e.noteOff (60);
    run (5000);
    e.noteOn (44, 127);
    e.noteOn (80, 127);
    run (6000);
    e.allOff();
    run (4000);
    t.rng = e.rng;
    return t;
}
} // namespace

TEST (Reproducible, SameSeedSameVoice)
{
    const Take a = perform (2024), b = perform (2024);
    ASSERT_EQ (a.out.size(), b.out.size());
    EXPECT_EQ (std::memcmp (a.out.data(), b.out.data(), a.out.size() * sizeof (float)), 0);
    EXPECT_EQ (a.tele, b.tele);
    EXPECT_EQ (a.rng, b.rng);

    const Take c = perform (2025);
    EXPECT_NE (std::memcmp (a.out.data(), c.out.data(), a.out.size() * sizeof (float)), 0);
}

// Block sizes change nothing: the tick runs every 32 samples across block boundaries.
TEST (Reproducible, BlockSizeDoesNotMatter)
{
    Engine a (48000, 5), b (48000, 5);
    a.noteOn (60, 100);
    b.noteOn (60, 100);
    std::vector<float> whole (9600), parts, L (9600), R (9600);
    a.render (whole.data(), R.data(), 9600);
    int done = 0, step = 1;
    while (done < 9600)
    {
        const int n = std::min (step, 9600 - done);
        b.render (L.data(), R.data(), n);
        parts.insert (parts.end(), L.begin(), L.begin() + n);
        done += n;
        step = step * 3 % 97 + 1;
    }
    EXPECT_EQ (std::memcmp (whole.data(), parts.data(), whole.size() * sizeof (float)), 0);
}

// Pins the whole model, draw for draw: any change of arithmetic or draw order shows here.
// If a change is meant, check the sound and then update the value.
TEST (Reproducible, GoldenTake)
{
    const Take t = perform (7);
    uint64_t h = 1469598103934665603ull;
    for (float y : t.out)
    {
        uint32_t bits;
        std::memcpy (&bits, &y, 4);
        h = (h ^ bits) * 1099511628211ull;
    }
    EXPECT_EQ (t.rng, 39560135u);
    EXPECT_EQ (h, 119961617027373313ull);
}
