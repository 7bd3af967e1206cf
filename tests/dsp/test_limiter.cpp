// The output limiter: peaks land on the ceiling after the lookahead, quiet signals pass
// untouched, and the block size does not matter.
#include "PeakLimiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using vr::PeakLimiter;

namespace
{
constexpr float ceilingDb1 = 0.8912509f;

// Runs the signal through in blocks of varying length (1 to 700 samples).
void runInBlocks (PeakLimiter& lim, std::vector<float>& l, std::vector<float>* r, unsigned seed = 7)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> len (1, 700);
    size_t done = 0;
    while (done < l.size())
    {
        const int n = (int) std::min<size_t> ((size_t) len (rng), l.size() - done);
        lim.process (l.data() + done, r != nullptr ? r->data() + done : nullptr, n);
        done += (size_t) n;
    }
}
} // namespace

TEST (PeakLimiter, LookaheadFollowsTheRate)
{
    struct Case { double rate; int lookahead; };
    const Case cases[] = { { 44100, 66 }, { 48000, 72 }, { 96000, 144 }, { 22050, 33 }, { 100, 1 } };
    PeakLimiter lim;
    for (const auto& c : cases)
    {
        lim.prepare (c.rate);
        EXPECT_EQ (lim.lookahead, c.lookahead) << c.rate;
        EXPECT_EQ (lim.window, c.lookahead + 1) << c.rate;
        EXPECT_EQ (lim.ceiling, ceilingDb1);
    }
}

TEST (PeakLimiter, DoesNothingBeforePrepare)
{
    PeakLimiter lim;
    EXPECT_EQ (lim.lookahead, 0);
    std::vector<float> l { 3.0f, -2.0f, 0.5f }, r { -4.0f, 1.0f, 0.0f };
    const auto l0 = l, r0 = r;
    lim.process (l.data(), r.data(), 3);
    lim.process (l.data(), nullptr, 3);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
}

TEST (PeakLimiter, FullScaleSampleLeavesOnTheCeilingAndTheGainRecovers)
{
    // A steady 0.5 (needing no reduction) makes the gain visible on the output.
    PeakLimiter lim;
    lim.prepare (48000);
    std::vector<float> l (2000, 0.5f);
    l[100] = 1.0f;
    auto in = l;
    lim.process (l.data(), nullptr, (int) l.size());

    for (int i = 0; i < 72; ++i)
        EXPECT_EQ (l[(size_t) i], 0.0f) << i;
    // The gain falls in a straight line from the moment the peak enters...
    const double step = (1.0 - ceilingDb1) / 73.0;
    for (int j = 0; j < 72; ++j)
        EXPECT_NEAR (l[(size_t) (100 + j)], 0.5 * (1.0 - (j + 1) * step), 1e-6) << j;
    for (int i = 72; i < 100; ++i)
        EXPECT_EQ (l[(size_t) i], 0.5f) << i;
    // ...and the peak comes out 72 samples later exactly on the ceiling.
    EXPECT_EQ (l[172], ceilingDb1);
    EXPECT_EQ (l[172], in[100] * ceilingDb1);

    // Then the 100 ms release: about 0.897 some 320 samples later, rising all the way.
    EXPECT_NEAR (l[172 + 320] / 0.5f, 0.897, 0.001);
    for (int i = 174; i < 2000; ++i)
        EXPECT_GE (l[(size_t) i], l[(size_t) (i - 1)]) << i;
    EXPECT_LT (l[1999], 0.5f);
}

TEST (PeakLimiter, LoudSineIsScaledNotClipped)
{
    // Amplitude 2 on the left, a quieter copy on the right: one gain for both channels.
    PeakLimiter lim;
    lim.prepare (48000);
    const int n = 48000;
    std::vector<float> l ((size_t) n), r ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        l[(size_t) i] = 2.0f * (float) std::sin (2 * M_PI * 440.0 * i / 48000.0);
        r[(size_t) i] = 0.25f * l[(size_t) i];
    }
    const auto inL = l, inR = r;
    runInBlocks (lim, l, &r);

    float loudest = 0;
    for (int i = 73; i < n; ++i)
    {
        const size_t k = (size_t) i;
        ASSERT_LE (std::abs (l[k]), ceilingDb1) << i;
        loudest = std::max (loudest, std::abs (l[k]));
        // Once the window is full of peaks: scaled by a steady ceiling / 2, not clipped.
        if (i >= 2 * 73 && std::abs (inL[k - 72]) > 0.1f)
        {
            const float g = l[k] / inL[k - 72];
            EXPECT_GE (g, ceilingDb1 / 2 - 1e-6f) << i;
            EXPECT_LE (g, ceilingDb1 / 2 * 1.001f) << i;
            EXPECT_NEAR (r[k] / inR[k - 72], g, 1e-5f) << i;
        }
    }
    EXPECT_GT (loudest, 0.99f * ceilingDb1);
}

TEST (PeakLimiter, QuietSignalsPassBitExactAfterTheDelay)
{
    // Anything up to the ceiling itself, in stereo and in mono, at two rates.
    for (double rate : { 48000.0, 44100.0 })
        for (bool stereo : { true, false })
        {
            PeakLimiter lim;
            lim.prepare (rate);
            const int L = lim.lookahead;
            std::mt19937 rng (11);
            std::uniform_real_distribution<float> u (-ceilingDb1, ceilingDb1);
            std::vector<float> l (20000), r (20000);
            for (size_t i = 0; i < l.size(); ++i)
            {
                l[i] = u (rng);
                r[i] = u (rng);
            }
            l[5000] = ceilingDb1;
            r[6000] = -ceilingDb1;
            const auto inL = l, inR = r;
            runInBlocks (lim, l, stereo ? &r : nullptr);
            for (size_t i = 0; i < l.size(); ++i)
            {
                const float wantL = i < (size_t) L ? 0.0f : inL[i - (size_t) L];
                const float wantR = ! stereo ? inR[i] : i < (size_t) L ? 0.0f : inR[i - (size_t) L];
                ASSERT_EQ (l[i], wantL) << rate << " " << stereo << " " << i;
                ASSERT_EQ (r[i], wantR) << rate << " " << stereo << " " << i;
            }
            EXPECT_EQ (lim.gain, 1.0f);
            EXPECT_EQ (lim.below, 0);
        }
}

TEST (PeakLimiter, MonoMatchesStereoWithBothChannelsAlike)
{
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.8f);
    std::vector<float> mono (30000);
    for (auto& x : mono)
        x = noise (rng);
    auto left = mono, right = mono;

    PeakLimiter a, b;
    a.prepare (48000);
    b.prepare (48000);
    runInBlocks (a, mono, nullptr, 5);
    runInBlocks (b, left, &right, 5);
    EXPECT_EQ (mono, left);
    EXPECT_EQ (mono, right);
}

TEST (PeakLimiter, PrepareStartsClean)
{
    PeakLimiter lim;
    lim.prepare (48000);
    std::vector<float> loud (1000, 3.0f);
    lim.process (loud.data(), nullptr, (int) loud.size());
    EXPECT_LT (lim.gain, 0.5f);

    lim.prepare (44100);
    EXPECT_EQ (lim.gain, 1.0f);
    EXPECT_EQ (lim.below, 0);
    std::vector<float> quiet (200, 0.25f);
    lim.process (quiet.data(), nullptr, (int) quiet.size());
    for (size_t i = 0; i < quiet.size(); ++i)
        ASSERT_EQ (quiet[i], i < 66 ? 0.0f : 0.25f) << i;
}
