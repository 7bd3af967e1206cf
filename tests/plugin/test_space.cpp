// The space behind the voice, through the real processor, its build pool and the real
// convolution: place settings, gains, builds and their hand-over.
#include "ProcessorProbe.h"

#include "Spaces.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr int BLOCK = 512;

Place placeOf (const char* sel, double mix = 0.3, double size = 1, double bright = 1, bool on = true,
               double dist = 0)
{
    Place p;
    p.sel = sel;
    p.on = on;
    p.mix = mix;
    p.size = size;
    p.dist = dist;
    p.bright = bright;
    return p;
}

size_t impulseLength (const char* space, double rate, double size = 1, double bright = 1)
{
    return vr::buildImpulse (vr::findSpace (space), rate, size, bright).left.size();
}

struct Rig
{
    std::unique_ptr<VorrelProcessor> proc = std::make_unique<VorrelProcessor>();
    ProcessorProbe probe { *proc };
    juce::AudioBuffer<float> buffer { 2, BLOCK };
    double rate = 48000;
    // The dry voice, replaced by a test signal of the running sample index, plus a
    // one-sample click at the start of the next block.
    std::function<float (int64_t)> voice;
    int64_t clock = 0;
    float click = 0;
    // The sizes of the host's blocks, taken in turn; the prepared size when empty.
    std::vector<int> hostBlocks;
    size_t nextBlock = 0;

    explicit Rig (double sampleRate = 48000)
    {
        rate = sampleRate;
        proc->testHooks.render = [this] (float* L, float* R, int count) {
            for (int i = 0; i < count; ++i)
                L[i] = R[i] = voice ? voice (clock + i) : 0.0f;
            clock += count;
            L[0] += click;
            R[0] += click;
            click = 0;
        };
        proc->prepareToPlay (rate, BLOCK);
    }

    const juce::AudioBuffer<float>& play()
    {
        const int n = hostBlocks.empty() ? BLOCK : hostBlocks[nextBlock++ % hostBlocks.size()];
        buffer.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        proc->processBlock (buffer, midi);
        return buffer;
    }

    // Plays blocks and collects n samples of one channel.
    std::vector<float> record (int n, int channel)
    {
        std::vector<float> out;
        while ((int) out.size() < n)
        {
            play();
            out.insert (out.end(), buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());
        }
        out.resize ((size_t) n);
        return out;
    }

    bool poolIdle()
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (probe.buildsPending() > 0)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }

    // Waits for the builds, then plays silence until the audio thread has taken the last
    // impulse, the convolution runs one of `length` samples, its loader has had 100 ms,
    // and the crossfade and the gains' glide are over.
    void settle (size_t length)
    {
        ASSERT_TRUE (poolIdle());
        voice = nullptr;
        const auto start = std::chrono::steady_clock::now();
        for (;;)
        {
            play();
            const auto now = std::chrono::steady_clock::now();
            if (probe.impulseTaken() && (size_t) probe.loadedImpulseLength() == length
                && now - start > std::chrono::milliseconds (100))
                break;
            ASSERT_LT (now - start, std::chrono::seconds (20)) << "impulse of " << length << " never loaded, running "
                << probe.loadedImpulseLength();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        for (int i = 0; i < (int) (0.5 * rate) / BLOCK + 1; ++i)
            play();
    }

    // A click through the voice path comes out as itself at the dry gain with the impulse
    // behind it at the wet gain, delayed by the limiter's lookahead.
    void expectClickResponse (const char* space, double size = 1, double bright = 1)
    {
        const vr::Impulse ir = vr::buildImpulse (vr::findSpace (space), rate, size, bright);
        const float dry = probe.dryGain(), wet = probe.wetGain();
        const int lag = proc->getLatencySamples();
        const int n = (int) ir.left.size() + lag;
        const float amp = 0.25f;
        click = amp;
        const auto left = record (n, 0);
        click = amp;
        const auto right = record (n, 1);

        double worst = 0;
        size_t worstAt = 0;
        for (size_t k = 0; k < ir.left.size(); ++k)
        {
            const float direct = k == 0 ? amp * dry : 0.0f;
            const double eL = std::abs (left[k + (size_t) lag] - (direct + wet * amp * ir.left[k]));
            const double eR = std::abs (right[k + (size_t) lag] - (direct + wet * amp * ir.right[k]));
            if (std::max (eL, eR) > worst)
            {
                worst = std::max (eL, eR);
                worstAt = k;
            }
        }
        EXPECT_LT (worst, 2e-5) << space << " at " << rate << ": worst at sample " << worstAt;
    }
};

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }
} // namespace

//==============================================================================
TEST (PlaceFrom, ReadsMessagesAndMendsBadValues)
{
    struct Case { const char* json; const char* sel; bool on; double mix, size, dist, bright; };
    // Fallback: Lava Tube, off, mix 0.4, size 1.2, dist 0.1, bright 0.9.
    const Case cases[] = {
        { R"({})", "Lava Tube", false, 0.4, 1.2, 0.1, 0.9 },
        { R"([1, 2])", "Lava Tube", false, 0.4, 1.2, 0.1, 0.9 },
        { R"("Crypt")", "Lava Tube", false, 0.4, 1.2, 0.1, 0.9 },
        { R"({"sel":"Crypt","on":true,"mix":1,"size":2,"dist":1,"bright":0.5})", "Crypt", true, 1, 2, 1, 0.5 },
        { R"({"sel":"Dry","on":true})", "Pine Forest", true, 0.4, 1.2, 0.1, 0.9 },
        { R"({"sel":"crypt"})", "Pine Forest", false, 0.4, 1.2, 0.1, 0.9 },
        { R"({"sel":7})", "Pine Forest", false, 0.4, 1.2, 0.1, 0.9 },
        { R"({"size":"1.5","mix":true,"dist":false})", "Lava Tube", false, 1, 1.5, 0, 0.9 },
        { R"({"mix":null,"size":[2],"bright":{}})", "Lava Tube", false, 0.4, 1.2, 0.1, 0.9 },
        // Mended: sizes and brightnesses that are not finite and positive count as 1.
        { R"({"size":-2,"bright":0})", "Lava Tube", false, 0.4, 1, 0.1, 1 },
        { R"({"size":"abc","bright":1e400})", "Lava Tube", false, 0.4, 1, 0.1, 1 },
        { R"({"mix":-1e400,"dist":1e400})", "Lava Tube", false, 0.4, 1.2, 0.1, 0.9 },
    };
    const Place fallback = placeOf ("Lava Tube", 0.4, 1.2, 0.9, false, 0.1);
    for (const auto& c : cases)
    {
        const Place p = Place::from (juce::JSON::parse (c.json), fallback);
        EXPECT_EQ (p.sel, juce::String (c.sel)) << c.json;
        EXPECT_EQ (p.on, c.on) << c.json;
        EXPECT_EQ (p.mix, c.mix) << c.json;
        EXPECT_EQ (p.size, c.size) << c.json;
        EXPECT_EQ (p.dist, c.dist) << c.json;
        EXPECT_EQ (p.bright, c.bright) << c.json;
    }

    // Values JSON cannot spell, as a caller could pass them.
    auto* obj = new juce::DynamicObject();
    obj->setProperty ("mix", std::numeric_limits<double>::quiet_NaN());
    obj->setProperty ("dist", -std::numeric_limits<double>::infinity());
    obj->setProperty ("size", std::numeric_limits<double>::quiet_NaN());
    obj->setProperty ("bright", std::numeric_limits<double>::infinity());
    const Place p = Place::from (juce::var (obj), fallback);
    EXPECT_EQ (p.mix, 0.4);
    EXPECT_EQ (p.dist, 0.1);
    EXPECT_EQ (p.size, 1);
    EXPECT_EQ (p.bright, 1);
}

TEST (Space, GainLaw)
{
    Rig rig;
    struct Case { Place place; double dry, wet; };
    const double pi = juce::MathConstants<double>::pi;
    const Case cases[] = {
        { placeOf ("Pine Forest", 1, 1, 1, true, 1), 6.123233995736766e-17, 8.4 },
        { placeOf ("Pine Forest", 0, 1, 1, true, 1), 1, 0 },
        { placeOf ("Pine Forest", 0.3), std::cos (0.3 * pi / 2), std::sin (0.3 * pi / 2) * 2.4 },
        { placeOf ("Pine Forest", 0.5, 1, 1, true, 0.4), std::cos (pi / 4), std::sin (pi / 4) * 2.4 * 2 },
        { placeOf ("Pine Forest", 1, 1, 1, false, 1), 1, 0 },   // reverb off: dry only
        { placeOf ("Dry", 1, 1, 1, true, 1), 1, 0 },
        // Out of range: counted within 0..1, so a hand-edited state cannot make the gains blow up.
        { placeOf ("Pine Forest", 1, 1, 1, true, 1e300), 6.123233995736766e-17, 8.4 },
        { placeOf ("Pine Forest", -3, 1, 1, true, -2), 1, 0 },
        { placeOf ("Pine Forest", 7, 1, 1, true, 0), 6.123233995736766e-17, 2.4 },
    };
    for (const auto& c : cases)
    {
        rig.probe.setPlace (c.place);
        EXPECT_EQ (rig.probe.dryTarget(), (float) c.dry) << c.place.mix << " " << c.place.on;
        EXPECT_EQ (rig.probe.wetTarget(), (float) c.wet) << c.place.mix << " " << c.place.on;
    }
    EXPECT_GT (rig.probe.dryTarget(), 0.0f);
}

TEST (Space, ClickComesOutWithTheImpulseBehindIt)
{
    Rig rig;
    EXPECT_FALSE (rig.probe.wetOn());   // dry until the first impulse is loaded
    rig.settle (impulseLength ("Pine Forest", 48000));
    EXPECT_TRUE (rig.probe.wetOn());
    rig.expectClickResponse ("Pine Forest");

    rig.probe.setPlace (placeOf ("Slot Canyon", 0.6, 0.8, 1.3, true, 0.2));
    rig.settle (impulseLength ("Slot Canyon", 48000, 0.8, 1.3));
    rig.expectClickResponse ("Slot Canyon", 0.8, 1.3);
}

// Hosts may send blocks longer than the size they prepared. The click must still come out
// with the whole impulse behind it, sample for sample, whatever the blocks' sizes.
TEST (Space, BlocksLongerThanPreparedSoundAsPreparedOnes)
{
    struct Case { const char* name; std::vector<int> blocks; };
    const Case cases[] = {
        { "twice the prepared size", { 2 * BLOCK } },
        { "sixteen times", { 16 * BLOCK } },
        { "one and a half times", { 3 * BLOCK / 2 } },
        { "odd sizes, long and short", { 1031, 1, 4099, BLOCK + 1, 7, 2 * BLOCK - 1, BLOCK } },
    };
    Rig rig;
    rig.settle (impulseLength ("Pine Forest", 48000));
    ASSERT_TRUE (rig.probe.wetOn());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        rig.hostBlocks = c.blocks;
        rig.nextBlock = 0;
        rig.expectClickResponse ("Pine Forest");
    }
}

TEST (Space, MixAndDistanceNeverBuild)
{
    Rig rig;
    rig.settle (impulseLength ("Pine Forest", 48000));
    const int requests = rig.probe.buildRequests();
    const int builds = rig.probe.impulsesBuilt();

    for (int step = 0; step <= 20; ++step)
    {
        rig.probe.setPlace (placeOf ("Pine Forest", step / 20.0, 1, 1, true, step / 40.0));
        rig.play();
    }
    EXPECT_EQ (rig.probe.wetTarget(), (float) (2.4 * 2.25));
    EXPECT_EQ (rig.probe.buildRequests(), requests);
    EXPECT_EQ (rig.probe.buildsPending(), 0);
    sleepMs (100);
    EXPECT_EQ (rig.probe.impulsesBuilt(), builds);

    // A size move does build.
    rig.probe.setPlace (placeOf ("Pine Forest", 1, 1.01, 1, true, 0.5));
    EXPECT_EQ (rig.probe.buildRequests(), requests + 1);
}

TEST (Space, SizeDragBuildsOnceForTheLastValue)
{
    Rig rig;
    rig.settle (impulseLength ("Pine Forest", 48000));
    const int builds = rig.probe.impulsesBuilt();

    // Eight steps 10 ms apart: each within 60 ms of the one before, 70 ms in all.
    for (int step = 1; step <= 8; ++step)
    {
        rig.probe.setPlace (placeOf ("Pine Forest", 0.3, 1 + 0.1 * step));
        rig.play();
        sleepMs (10);
    }
    rig.settle (impulseLength ("Pine Forest", 48000, 1.8));
    EXPECT_EQ (rig.probe.impulsesBuilt(), builds + 1);
    EXPECT_EQ (rig.probe.builtPlace().size, 1.8);
    rig.expectClickResponse ("Pine Forest", 1.8);
}

// A long drag queues one job per step on the single worker; the replaced ones must leave
// at once rather than each sleeping out its 60 ms, or the last build would start seconds late.
TEST (Space, LongDragDoesNotQueueItsSleeps)
{
    Rig rig;
    rig.settle (impulseLength ("Pine Forest", 48000));
    const int builds = rig.probe.impulsesBuilt();
    for (int step = 1; step <= 60; ++step)
        rig.probe.setPlace (placeOf ("Pine Forest", 0.3, 1 + 0.01 * step));
    // Sixty queued sleeps would take 3.6 s before the last build even began.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    while (rig.probe.impulsesBuilt() == builds && std::chrono::steady_clock::now() < end)
        sleepMs (5);
    EXPECT_EQ (rig.probe.impulsesBuilt(), builds + 1);
    rig.settle (impulseLength ("Pine Forest", 48000, 1.6));
    EXPECT_EQ (rig.probe.impulsesBuilt(), builds + 1);
}

TEST (Space, DryCutsTheWetAtOnceWhileTheDryGainGlidesBack)
{
    Rig rig;
    rig.probe.setPlace (placeOf ("Crypt", 0.5));
    rig.settle (impulseLength ("Crypt", 48000));

    // A steady tone fills the space.
    auto tone = [] (int64_t t) { return 0.1f * (float) std::sin (2 * juce::MathConstants<double>::pi * 440 * (double) t / 48000); };
    rig.voice = tone;
    for (int i = 0; i < 100; ++i)
        rig.play();
    const int lag = rig.proc->getLatencySamples();
    double wetPart = 0;
    for (int i = lag; i < BLOCK; ++i)
        wetPart = std::max (wetPart, (double) std::abs (rig.buffer.getSample (0, i) - rig.probe.dryGain() * tone (rig.clock - BLOCK + i - lag)));
    ASSERT_GT (wetPart, 0.01) << "the space is not heard";

    rig.probe.setPlace (placeOf ("Crypt", 0.5, 1, 1, false));
    EXPECT_FALSE (rig.probe.wetOn());
    EXPECT_EQ (rig.probe.dryTarget(), 1.0f);

    // From the first sample of the next block only the dry voice, its gain gliding from
    // cos(pi/4) to 1 with a 30 ms time constant; the tail is not faded.
    const int64_t from = rig.clock;
    float gain = rig.probe.dryGain();
    const float coef = rig.probe.gainCoef();
    const int n = (int) (0.2 * 48000);
    const auto out = rig.record (lag + n, 0);
    for (int i = 0; i < n; ++i)
    {
        gain += (1.0f - gain) * coef;
        ASSERT_NEAR (out[(size_t) (lag + i)], tone (from + i) * gain, 1e-7) << "sample " << i;
        if (i == 1440)
        {
            EXPECT_NEAR (gain, 1 - (1 - std::sqrt (0.5)) / std::exp (1.0), 1e-3);
        }
    }
    EXPECT_GT (gain, 0.999f);
}

TEST (Space, PreviousImpulseSoundsWhileTheNextBuilds)
{
    Rig rig;
    rig.probe.setPlace (placeOf ("Limestone Cave"));
    rig.settle (impulseLength ("Limestone Cave", 48000));

    // The request sleeps 60 ms before building: the cave answers a click meanwhile.
    rig.probe.setPlace (placeOf ("Great Hall"));
    EXPECT_TRUE (rig.probe.wetOn());
    const vr::Impulse cave = vr::buildImpulse (vr::findSpace ("Limestone Cave"), 48000, 1, 1);
    const int lag = rig.proc->getLatencySamples();
    rig.click = 0.25f;
    const auto left = rig.record (lag + 1024, 0);
    ASSERT_EQ ((size_t) rig.probe.loadedImpulseLength(), cave.left.size());
    for (int k = 1; k < 1024; ++k)
        ASSERT_NEAR (left[(size_t) (lag + k)], rig.probe.wetGain() * 0.25f * cave.left[(size_t) k], 2e-5) << k;

    rig.settle (impulseLength ("Great Hall", 48000));
    rig.expectClickResponse ("Great Hall");
}

namespace
{
// A noise voice in place of the engine's, through the space at full mix and distance (the dry
// gain is then nil and the wet gain 8.4), played as a host plays: a block, then its time.
struct NoiseThroughTheSpace
{
    VorrelProcessor proc;
    ProcessorProbe probe { proc };
    std::mt19937 random { 7 };
    double rate = 0;
    int lag = 0;
    std::vector<float> voice, out;   // since the last preparation, the host's left channel

    NoiseThroughTheSpace()
    {
        // As the page reports it, so a new engine at another rate keeps it.
        auto state = juce::JSON::parse (VorrelProcessor::defaultSnapshotText);
        state.getDynamicObject()->setProperty ("place", juce::JSON::parse (R"({"sel":"Pine Forest","mix":1,"dist":1})"));
        proc.takePageState (state);
        proc.testHooks.render = [this] (float* L, float* R, int count) {
            std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
            for (int i = 0; i < count; ++i)
                L[i] = R[i] = noise (random);
            voice.insert (voice.end(), L, L + count);
        };
    }

    void prepare (double sampleRate)
    {
        rate = sampleRate;
        proc.prepareToPlay (rate, BLOCK);
        lag = proc.getLatencySamples();
        voice.clear();
        out.clear();
    }

    void play (int blocks)
    {
        juce::AudioBuffer<float> buffer (2, BLOCK);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            proc.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + BLOCK);
            std::this_thread::sleep_for (std::chrono::microseconds ((int) (1e6 * BLOCK / rate)));
        }
    }

    // Plays until the convolution runs the space built for this rate, and a little longer.
    void playUntilTheSpaceIsIn()
    {
        const auto length = (int) impulseLength ("Pine Forest", rate);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! (probe.impulseTaken() && probe.loadedImpulseLength() == length) && std::chrono::steady_clock::now() < end)
            play (1);
        ASSERT_EQ (probe.loadedImpulseLength(), length);
        play ((int) (0.3 * rate) / BLOCK);
    }

    // How much of the voice comes out at its own time, block by block since the last
    // preparation: the output's regression on the voice (1 for the voice itself at unit gain).
    // The space alone gives a few tenths at most: its answer starts 8 ms after the sound.
    double largestShareOfTheVoice() const
    {
        double largest = 0;
        for (size_t from = 0; from + BLOCK + (size_t) lag <= out.size(); from += BLOCK)
        {
            double both = 0, voiceOnly = 0;
            for (size_t t = from; t < from + BLOCK; ++t)
            {
                both += (double) out[t + (size_t) lag] * voice[t];
                voiceOnly += (double) voice[t] * voice[t];
            }
            largest = std::max (largest, std::abs (both / voiceOnly));
        }
        return largest;
    }

    // The space's answer is there at the end: louder than the voice, as a wet gain of 8.4 makes it.
    bool spaceHeard() const
    {
        const size_t n = (size_t) (0.1 * rate);
        double o = 0, v = 0;
        for (size_t i = out.size() - n; i < out.size(); ++i)
            o += (double) out[i] * out[i];
        for (size_t i = voice.size() - n - (size_t) lag; i < voice.size() - (size_t) lag; ++i)
            v += (double) voice[i] * voice[i];
        return o > v;
    }
};
} // namespace

// Until the convolution plays a built impulse the wet path adds nothing: not the dry voice at
// the wet gain, a jump in level at the start of a session or after a change of rate before the
// space arrives. The space already playing goes on through a change of rate.
TEST (Space, TheWetPathCarriesOnlyTheSpace)
{
    {
        SCOPED_TRACE ("a new instance");
        NoiseThroughTheSpace host;
        host.prepare (48000);
        host.playUntilTheSpaceIsIn();
        EXPECT_LT (host.largestShareOfTheVoice(), 1.0);
        EXPECT_TRUE (host.spaceHeard());
    }
    {
        SCOPED_TRACE ("prepared again at another rate before the space arrived");
        NoiseThroughTheSpace host;
        host.prepare (48000);
        host.play (2);
        EXPECT_LT (host.largestShareOfTheVoice(), 1.0);
        host.prepare (44100);
        host.playUntilTheSpaceIsIn();
        EXPECT_LT (host.largestShareOfTheVoice(), 1.0);
        EXPECT_TRUE (host.spaceHeard());
    }
    {
        SCOPED_TRACE ("prepared again at another rate with the space playing");
        NoiseThroughTheSpace host;
        host.prepare (48000);
        host.playUntilTheSpaceIsIn();
        host.prepare (96000);
        host.play ((int) (0.3 * 96000) / BLOCK);
        EXPECT_TRUE (host.spaceHeard());
        host.playUntilTheSpaceIsIn();
        EXPECT_LT (host.largestShareOfTheVoice(), 1.0);
        EXPECT_TRUE (host.spaceHeard());
    }
}

TEST (Space, SampleRateChangeRebuilds)
{
    // The page reports its state with Crypt as the space, as the editor does on "snap";
    // a rate change puts the snapshot back.
    Rig rig;
    auto snap = juce::JSON::parse (VorrelProcessor::defaultSnapshotText);
    snap.getDynamicObject()->setProperty ("place", juce::JSON::parse (R"({"sel":"Crypt","on":true,"mix":0.3,"size":1,"dist":0,"bright":1})"));
    rig.probe.snapshot() = snap;
    rig.probe.applySnapshot (snap);
    rig.settle (impulseLength ("Crypt", 48000));
    const int builds = rig.probe.impulsesBuilt();

    // Preparing at 44.1 kHz first resamples the loaded impulse: a length of its own.
    ASSERT_NE (juce::roundToInt (impulseLength ("Crypt", 48000) * 44100.0 / 48000), (int) impulseLength ("Crypt", 44100));
    rig.rate = 44100;
    rig.proc->prepareToPlay (44100, BLOCK);
    rig.settle (impulseLength ("Crypt", 44100));
    EXPECT_EQ (rig.probe.builtRate(), 44100);
    // The rebuilt engine's snapshot and the preparation each ask for the new rate; the two
    // requests usually collapse into one build, but a slow machine (or a sanitizer) may take
    // longer than the collapse window between them. What matters is the impulse at 44.1 kHz.
    EXPECT_GE (rig.probe.impulsesBuilt(), builds + 1);
    EXPECT_LE (rig.probe.impulsesBuilt(), builds + 2);
    rig.expectClickResponse ("Crypt");
}

TEST (Space, DestroyedWhileBuilding)
{
    // Sleeping in the collapse wait, and building the longest impulse (Deep Lair, size 2).
    for (int waitMs : { 5, 61, 66, 75 })
    {
        auto proc = std::make_unique<VorrelProcessor>();
        proc->prepareToPlay (48000, BLOCK);
        const ProcessorProbe probe { *proc };
        probe.setPlace (placeOf ("Deep Lair", 0.5, 2));
        // The earlier requests give way one by one; then only the last job is left.
        while (probe.buildsPending() > 1)
            sleepMs (1);
        sleepMs (waitMs);
        const auto start = std::chrono::steady_clock::now();
        proc.reset();
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (10)) << waitMs;
    }
}
