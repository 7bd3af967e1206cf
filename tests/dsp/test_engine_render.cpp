// The control tick, the sample loop (with the glottis and the throat on their own), the
// stroboscope and reproducibility.
#include "Engine.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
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
void calm (VoiceParams& v)
{
    v.p[P_rough] = 0;
    v.p[P_chaos] = 0;
    v.p[P_drift] = 0;
    v.p[P_vibDepth] = 0;
    v.p[P_pitchFollow] = 0;
    v.p[P_scoop] = 0;
}

void calm (Engine& e)
{
    calm (e.params());
    e.apply();
}

// Generator draws taken by the next sample.
uint32_t drawsOfOneSample (Engine& e)
{
    const uint32_t before = e.randomState();
    renderSamples (e, 1);
    return drawsBetween (before, e.randomState());
}

// The glottis of a calm voice on the stiffest folds (slice correction 1), with nobody playing
// (asymmetry 1), ticked `ticks` times at the log pitch lf.
struct CalmGlottis
{
    uint32_t rng = 1;
    Performance player { 48000, rng };
    Glottis glottis { 48000, rng };

    CalmGlottis (double lf, double wet, double voice2, double growl, double ratio2, int ticks = 1)
    {
        VoiceParams v;
        calm (v);
        v.p[P_wet] = wet;
        v.p[P_voice2] = voice2;
        v.p[P_growl] = growl;
        v.p[P_ratio2] = ratio2;
        v.p[P_stiffness] = 1;
        const BodyScale body;
        player.prepare (body);
        glottis.prepare (v, body);
        for (int t = 0; t < ticks; ++t)
        {
            player.tick (0, 0);
            glottis.tick (player, 0.35, lf);
            glottis.tuneSlices();
        }
    }

    // Generator draws taken by one sample blown with lung pressure Pl.
    uint32_t drawsOfOneSample (double Pl, double lf)
    {
        const uint32_t before = rng;
        glottis.process (Pl, lf, 0);
        return drawsBetween (before, rng);
    }
};
} // namespace

// ---- control tick -----------------------------------------------------------

// The telemetry is refreshed by the tick and only by it, so it shows when the tick runs.
TEST (Tick, RunsOnTheFirstSampleAndEvery32nd)
{
    Engine e (48000, 1), twin (48000, 1);
    EXPECT_EQ (e.telemetry().f0, 0.0);
    EXPECT_EQ (e.telemetry().lung, 1.0);
    e.noteOn (60, 127);
    twin.noteOn (60, 127);
    renderSamples (e, 1);
    EXPECT_NEAR (e.telemetry().f0, 150, 1);

    auto sameTelemetry = [] (const Telemetry& a, const Telemetry& b) {
        return std::memcmp (a.area, b.area, sizeof (a.area)) == 0 && a.jaw == b.jaw && a.lung == b.lung && a.ps == b.ps
               && a.f0 == b.f0 && a.amin == b.amin && a.eff == b.eff && a.growl == b.growl && a.inh == b.inh;
    };
    const Telemetry first = e.telemetry();
    renderSamples (e, CT - 1);
    EXPECT_TRUE (sameTelemetry (e.telemetry(), first));

    // Empty and negative renders change nothing, not even the countdown.
    const uint32_t before = e.randomState();
    float L[1], R[1];
    e.render (L, R, 0);
    e.render (L, R, -4);
    EXPECT_EQ (e.randomState(), before);
    renderSamples (e, 1);
    EXPECT_FALSE (sameTelemetry (e.telemetry(), first));

    const auto a = renderSamples (e, 100);
    renderSamples (twin, CT + 1);
    const auto b = renderSamples (twin, 100);
    EXPECT_EQ (std::memcmp (a.data(), b.data(), a.size() * sizeof (float)), 0);
}

TEST (Tick, SilenceSinksThePitchAndNeverOpensTheJaw)
{
    Engine e (48000, 1);
    calm (e);
    e.noteOn (60, 127);
    renderSamples (e, 24000);
    EXPECT_GT (e.lungs().target(), 0.0);
    e.noteOff (60);
    renderSamples (e, 96000);
    EXPECT_EQ (e.lungs().target(), 0.0);
    EXPECT_EQ (e.lungs().pressure(), 0.0);
    // The gate has closed: 1.2 semitones down.
    EXPECT_NEAR (e.pitch().target(), std::log (150 * std::pow (2.0, -1.2 / 12)), 1e-6);
    EXPECT_LE (e.throat().jaw(), e.params().p[P_jaw] + 1e-9);
}

TEST (Tick, EndlessLungsNeverTire)
{
    Engine e (48000, 1);
    e.params().p[P_lungs] = 29.5;
    e.apply();
    e.noteOn (60, 127);
    for (int s = 0; s < 10; ++s)
    {
        renderSamples (e, 48000);
        EXPECT_EQ (e.lungs().air(), 1.0);
        EXPECT_EQ (e.telemetry().lung, 1.0);
    }
    EXPECT_GT (e.lungs().target(), 0.01);
}

TEST (Tick, OneSecondLungsEmptyAtTheStatedRate)
{
    Engine e (48000, 1);
    e.params().p[P_lungs] = 1;
    e.params().p[P_press] = 0.25;
    e.apply();
    e.noteOn (60, 127);            // key effort 0.72
    e.setCtl ("wheel", 0.28 / 0.6); // + 0.28: an effort of 1
    renderTicks (e, 10);
    ASSERT_NEAR (e.telemetry().eff, 1.0, 1e-12);
    const double before = e.lungs().air();
    const int ticks = 300;
    renderTicks (e, ticks);
    // abdT = 0.25 - 0.06 = 0.19: (0.25 + 0.75) x 1.19 per second.
    EXPECT_NEAR ((before - e.lungs().air()) / (ticks * CT / 48000.0), 1.19, 1e-9);
}

// Out of air with the key still held: the voice dies away.
TEST (Tick, EmptyLungsSilenceAHeldKey)
{
    Engine e (48000, 1);
    e.params().p[P_lungs] = 1;
    e.apply();
    e.noteOn (60, 127);
    const auto start = renderSamples (e, 24000);
    const auto rest = renderSamples (e, 3 * 48000);
    EXPECT_EQ (e.telemetry().lung, 0.0);
    EXPECT_LT (e.lungs().pressure(), 1e-4);
    const std::vector<float> last (rest.end() - 24000, rest.end());
    EXPECT_GT (peak (start), 0.01);
    EXPECT_LT (peak (last), 0.02 * std::max (peak (start), peak (rest)));
}

TEST (Tick, LongCallsBreatheInAudiblyShortOnesSilently)
{
    struct Case { double heldSeconds; bool audible; };
    for (auto c : { Case { 3.0, true }, Case { 0.3, false } })
    {
        Engine e (48000, 1);
        e.params().p[P_lungs] = 6;
        e.params().p[P_inhale] = 1;
        e.apply();
        e.noteOn (60, 127);
        renderSamples (e, (int) (c.heldSeconds * 48000));
        e.noteOff (60);
        const double spent = 1 - e.lungs().air();
        EXPECT_EQ (spent > 0.12, c.audible);
        double maxInh = 0, jawWhileBreathing = 1;
        for (int i = 0; i < 3000; ++i)
        {
            renderTicks (e, 1);
            maxInh = std::max (maxInh, e.telemetry().inh);
            if (e.telemetry().inh > 0.2)
                jawWhileBreathing = std::min (jawWhileBreathing, e.throat().jaw());
        }
        EXPECT_EQ (e.lungs().air(), 1.0);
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
        const double wanderT = e.pitch().wanderTarget();
        EXPECT_TRUE (wanderT == 0.0 || std::fabs (wanderT + 4.2) < 1e-12) << wanderT;
        toOther = toOther || wanderT != 0;
        toNewest = toNewest || wanderT == 0;
    }
    EXPECT_TRUE (toOther);
    EXPECT_TRUE (toNewest);
    // Roughness 0.05 for the second key and 0.12 for the spread.
    EXPECT_NEAR (e.glottis().asymmetry(), 1 - 0.5 * 0.17, 1e-6);
}

TEST (Tick, SizeStretchesTimesAndLowersThePitch)
{
    double lfT[2], segDT[2];
    int i = 0;
    for (double size : { 1.0, 4.0 })
    {
        Engine e (48000, 1);
        calm (e);
        e.params().p[P_size] = size;
        e.apply();
        e.noteOn (60, 127);
        renderSamples (e, 48000);
        EXPECT_DOUBLE_EQ (e.body().ts, std::sqrt (size));
        lfT[i] = e.pitch().target();
        segDT[i] = e.throat().delayTarget();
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
        EXPECT_NEAR ((bent.pitch().target() - plain.pitch().target()) * 12 / std::log (2.0), c.semis, 0.01) << c.note;
    }
    Engine shut (48000, 1);
    shut.noteOn (60, 127);
    shut.noteOn (75, 127);
    renderSamples (shut, 48000);
    EXPECT_NEAR (shut.throat().jaw(), 0.02, 0.02);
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

// A call key held past its fixed-length call: the call ends, the breath stops and the voice
// falls silent with the key still down.
TEST (Render, CallKeyHeldPastItsCallFallsSilent)
{
    for (int note : { 37, 44 })   // Bark, Chuff
    {
        Engine e (48000, 3);
        e.noteOn (note, 120);
        EXPECT_GT (peak (renderSamples (e, 14400)), 0.01) << note;
        renderSamples (e, 2 * 48000);
        EXPECT_TRUE (e.performance().calls().empty()) << note;
        EXPECT_EQ (e.lungs().pressure(), 0.0) << note;
        int blocks = 0;
        while (peak (renderSamples (e, 4800)) > 0 && blocks < 20)
            ++blocks;
        EXPECT_LT (blocks, 20) << note;
        EXPECT_EQ (peak (renderSamples (e, 48000)), 0.0) << note;
    }
}

// Per sample of a calm voice at 150 Hz (two substeps): the turbulence draw, one draw per
// main-fold slice per substep, and the breath-noise draw (no second voice, no false folds, no mucus).
TEST (Render, OneSampleDrawsInTheStatedOrder)
{
    Engine e (48000, 1);
    calm (e);
    e.params().p[P_wet] = 0;
    e.params().p[P_voice2] = 0;
    e.params().p[P_growl] = 0;
    e.params().p[P_stiffness] = 1;
    e.apply();
    e.noteOn (60, 127);
    renderSamples (e, 4800 + 1);    // just past a tick
    ASSERT_EQ (e.glottis().asymmetry(), 1.0);
    ASSERT_GT (e.lungs().pressure(), 0.0);
    ASSERT_NEAR (std::exp (e.pitch().logPitch()), 150, 0.5);
    EXPECT_EQ (drawsOfOneSample (e), (uint32_t) (1 + 2 * NSL + 1));
}

TEST (Glottis, SubstepsFollowTheFoldPitch)
{
    struct Case { double pitch; int ns; };
    for (auto c : { Case { 150, 2 }, Case { 3000, 9 }, Case { 6000, 17 } })
    {
        const double lf = std::log (c.pitch);
        CalmGlottis g (lf, 0, 0, 0, 1.5);
        ASSERT_EQ (g.glottis.asymmetry(), 1.0);
        ASSERT_EQ (g.glottis.sliceCorrection(), 1.0);
        // The turbulence draw, then one draw per main-fold slice per substep.
        EXPECT_EQ (g.drawsOfOneSample (0.01, lf), (uint32_t) (1 + c.ns * NSL)) << c.pitch;
    }
}

TEST (Glottis, SecondVoiceAndFalseFoldsDrawPerSubstep)
{
    const double lf = std::log (150.0);
    CalmGlottis g (lf, 0, 1, 1, 0.8, 10);   // a ratio below 1 adds no substeps
    ASSERT_GT (g.glottis.growl(), 0.02);
    ASSERT_EQ (g.glottis.asymmetry(), 1.0);
    EXPECT_EQ (g.drawsOfOneSample (0.01, lf), (uint32_t) (1 + 2 * (NSL + NSL2 + NSL2)));
}

// While a bubble runs no new one is tested for: the bubble test's draw (and, when one starts,
// its length and strength) comes back only once the bubble is over, at least 5 ms later.
TEST (Glottis, BubblesTestOnlyWhileNoneRuns)
{
    const double lf = std::log (150.0);
    CalmGlottis g (lf, 1, 0, 0, 1.5);
    const uint32_t base = 1 + 2 * NSL;
    int started = -1, testedAgain = -1;
    for (int i = 0; i < 200000 && testedAgain < 0; ++i)
    {
        const uint32_t draws = g.drawsOfOneSample (0.01, lf);
        if (started < 0)
        {
            EXPECT_TRUE (draws == base + 1 || draws == base + 3) << draws;
            if (draws == base + 3)
                started = i;
        }
        else if (draws != base)
        {
            EXPECT_TRUE (draws == base + 1 || draws == base + 3) << draws;
            testedAgain = i;
        }
    }
    ASSERT_GE (started, 0);
    ASSERT_GT (testedAgain, started);
    EXPECT_GE (testedAgain - started, (int) std::floor (0.005 * 48000 + 0.5));
}

TEST (Throat, FractionalSectionDelays)
{
    struct Case { double delay; int di; double fr; };
    // Never below 1.4 samples; the fraction lies from 0.4 to below 1.4.
    const Case cases[] = { { 1.4, 1, 0.4 }, { 0.75, 1, 0.4 }, { 2.4, 2, 0.4 }, { 2.0, 1, 1.0 }, { 7.25, 6, 1.25 } };
    for (auto c : cases)
    {
        const auto r = Throat::SectionRead::of (c.delay);
        EXPECT_EQ (r.di, c.di) << c.delay;
        EXPECT_NEAR (r.ac, (1 - c.fr) / (1 + c.fr), 1e-9) << c.delay;
    }
    // The throat reads each section at the common delay times its weight.
    Engine e (48000, 1);
    for (int k = 0; k < NSEG; ++k)
    {
        const auto expected = Throat::SectionRead::of (e.throat().delay() * SEGW[k]);
        EXPECT_EQ (e.throat().section (k).di, expected.di) << k;
        EXPECT_EQ (e.throat().section (k).ac, expected.ac) << k;
    }
}

TEST (Render, LoudVoicesStayWithinFullScale)
{
    Engine e (48000, 3);
    e.params().p[P_gain] = 1.5;
    e.params().p[P_trim] = 4;
    e.params().p[P_power] = 1.5;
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
    // Each recorded value names its frame and its place in the frame.
    Stroboscope strobe (48000);
    uint32_t rng = 1;
    Folds folds (NSL, rng);
    auto record = [&] (int frame) {
        for (int k = 0; k < NSL; ++k)
        {
            folds.pos (k, Folds::lowerLeft) = folds.pos (k, Folds::upperLeft) = frame * 100 + 2 * k;
            folds.pos (k, Folds::lowerRight) = folds.pos (k, Folds::upperRight) = frame * 100 + 2 * k + 1;
        }
        strobe.record (folds, frame * 100 + 10);
    };
    for (int f = 0; f < STROBE_FRAMES + 1000; ++f)
        record (f % STROBE_FRAMES);     // the next frame to write is 1000

    std::vector<float> out (24 * STROBE_VALUES);
    strobe.snapshot (24, std::log (100.0), out.data());
    for (int f = 0; f < 24; ++f)
    {
        const int frame = 1000 - 480 + 20 * f;
        for (int k = 0; k < STROBE_VALUES; ++k)
            EXPECT_EQ (out[(size_t) f * STROBE_VALUES + (size_t) k], (float) (frame * 100 + k));
    }

    for (int f = 1000; f < STROBE_FRAMES + 10; ++f)
        record (f % STROBE_FRAMES);     // the next frame to write is 10
    // Below 20 Hz the period is held at 2046 samples; the ring wraps; the frames are rounded.
    strobe.snapshot (24, std::log (5.0), out.data());
    const std::pair<int, int> offsets[] = { { 0, 0 }, { 1, 85 }, { 2, 171 }, { 23, 1961 } };
    for (const auto& [f, offset] : offsets)
        EXPECT_EQ (out[(size_t) f * STROBE_VALUES], (float) (((10 - 2046 + offset + 2048) % 2048) * 100)) << f;
    // 1000 Hz: 48 samples, frames 2 apart.
    strobe.snapshot (24, std::log (1000.0), out.data());
    EXPECT_EQ (out[STROBE_VALUES], (float) ((10 - 48 + 2 + 2048) * 100));
}

TEST (Strobe, RingRecordsTheMainFolds)
{
    Engine e (48000, 1);
    e.noteOn (60, 127);
    renderSamples (e, 4800);
    const float* last = e.stroboscope().latest();
    const Folds& g1 = e.glottis().mainFolds();
    EXPECT_FLOAT_EQ (last[4], (float) ((g1.pos (2, Folds::lowerLeft) + g1.pos (2, Folds::upperLeft)) * 0.5));
    EXPECT_FLOAT_EQ (last[5], (float) ((g1.pos (2, Folds::lowerRight) + g1.pos (2, Folds::upperRight)) * 0.5));
    EXPECT_FLOAT_EQ (last[10], (float) e.glottis().restGap());

    // The engine's snapshot is the ring's at the voice's pitch.
    std::vector<float> a (24 * STROBE_VALUES), b (24 * STROBE_VALUES);
    e.strobe (24, a.data());
    e.stroboscope().snapshot (24, e.pitch().logPitch(), b.data());
    EXPECT_EQ (a, b);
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
    e.params().p[P_wet] = 0.6;
    e.params().p[P_voice2] = 0.4;
    e.params().shapeName = "sac";
    e.apply();
    Take t;
    auto run = [&] (int n)
    {
        auto out = std::vector<float> ((size_t) n);
        std::vector<float> R ((size_t) n);
        e.render (out.data(), R.data(), n);
        t.out.insert (t.out.end(), out.begin(), out.end());
        const Telemetry& m = e.telemetry();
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
    e.params().p[P_size] = 2;
    e.apply();
    e.noteOff (36);
    e.noteOff (60);
    run (5000);
    e.noteOn (44, 127);
    e.noteOn (80, 127);
    run (6000);
    e.allOff();
    run (4000);
    t.rng = e.randomState();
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
