// The voice as the host hears it: host MIDI into the real processor, the dry voice
// taken at the render (before the space and the limiter), telemetry read from its engine.
// What the engine does on its own (silence, release, calls, lungs) is tested in tests/dsp.
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{
constexpr int BLOCK = 480;

struct Voice
{
    VorrelProcessor proc;
    ProcessorProbe probe { proc };
    std::vector<float> dry;   // everything the engine rendered, in order
    juce::AudioBuffer<float> buffer;
    double rate;

    explicit Voice (double sampleRate = 48000) : buffer (2, BLOCK), rate (sampleRate)
    {
        proc.prepareToPlay (sampleRate, BLOCK);
        // The dry voice only: no space behind it.
        Place dryPlace;
        dryPlace.on = false;
        probe.setPlace (dryPlace);
        proc.testHooks.render = [this] (float* L, float*, int n) { dry.insert (dry.end(), L, L + n); };
    }

    void params (const juce::String& json) { probe.setParams (juce::JSON::parse (json)); }

    // A fresh engine on the same parameters whose generator starts at `seed`, so a run repeats.
    void seed (uint32_t seed)
    {
        auto fresh = std::make_unique<vr::Engine> (rate, seed);
        fresh->params() = probe.engine().params();
        fresh->apply();
        probe.swapEngine (fresh);
    }

    // Renders seconds of audio with the messages sent at the start; returns the dry part.
    std::vector<float> play (double seconds, std::vector<std::vector<juce::uint8>> messages = {})
    {
        const size_t from = dry.size();
        const int blocks = (int) std::lround (seconds * rate / BLOCK);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            if (b == 0)
                for (auto& m : messages)
                    midi.addEvent (m.data(), (int) m.size(), 0);
            proc.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < BLOCK; ++i)
                {
                    const float y = buffer.getSample (ch, i);
                    EXPECT_TRUE (y >= -1.0f && y <= 1.0f);
                }
        }
        return std::vector<float> (dry.begin() + (std::ptrdiff_t) from, dry.end());
    }

    vr::Engine& engine() { return probe.engine(); }
};

std::vector<juce::uint8> on (int note, int vel = 100) { return { 0x90, (juce::uint8) note, (juce::uint8) vel }; }
std::vector<juce::uint8> off (int note) { return { 0x80, (juce::uint8) note, 0 }; }

double peak (const std::vector<float>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double m = 0;
    for (size_t i = from; i < std::min (to, x.size()); ++i)
        m = std::max (m, (double) std::fabs (x[i]));
    return m;
}

// Pitch from the autocorrelation: its highest peak among lags from 0.7 to 1.4 times the
// expected period (wide enough to show any real mistuning, narrow enough to skip octaves),
// and the height of that peak (near 1 for a steady voice, low for breath noise).
struct Periodicity
{
    double hz, peak;
};

Periodicity autocorrelationPitch (const std::vector<float>& x, size_t from, size_t length, double rate, double expected)
{
    const int minLag = (int) (rate / expected / 1.4), maxLag = (int) (rate / expected / 0.7) + 1;
    std::vector<double> r ((size_t) maxLag + 2, 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double s = 0, e0 = 0, e1 = 0;
        for (size_t i = from; i < from + length; ++i)
        {
            s += (double) x[i] * x[i + (size_t) lag];
            e0 += (double) x[i] * x[i];
            e1 += (double) x[i + (size_t) lag] * x[i + (size_t) lag];
        }
        r[(size_t) lag] = s / std::sqrt (e0 * e1 + 1e-30);
    }
    int best = minLag;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[(size_t) lag] > r[(size_t) best])
            best = lag;
    const double a = r[(size_t) best - 1], b = r[(size_t) best], c = r[(size_t) best + 1];
    const double shift = 0.5 * (a - c) / (a - 2 * b + c - 1e-30);
    return { rate / (best + shift), b };
}
} // namespace

// Silence is a state of the whole chain, not only of the voice: with the space on and the
// limiter in the path, a voice that is exactly silent gives the host exact zeros, from the
// start and again once a released key and the space's tail have died away.
TEST (Voice, SilentVoiceGivesTheHostExactSilence)
{
    Voice v;
    v.probe.setPlace (Place {});   // the default space, Pine Forest
    auto hostPeak = [&v] (double seconds) {
        float most = 0;
        for (int b = 0; b < (int) std::lround (seconds * v.rate / BLOCK); ++b)
        {
            juce::MidiBuffer midi;
            v.proc.processBlock (v.buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                most = std::max (most, v.buffer.getMagnitude (ch, 0, BLOCK));
        }
        return most;
    };
    EXPECT_EQ (hostPeak (1.0), 0.0f);

    v.play (1.0, { on (60) });
    v.play (0.5, { off (60) });
    for (int extra = 0; extra < 20 && peak (v.play (0.5)) > 0; ++extra) {}
    ASSERT_EQ (peak (v.play (0.1)), 0.0) << "the voice never fell silent";
    hostPeak (1.5);   // the space's tail (Pine Forest is 1.2 s long) and the limiter's delay
    EXPECT_EQ (hostPeak (1.0), 0.0f);
}

// The pitch heard is the pitch reported, once the restless parts are stilled, within the
// model's own pulls: the slices tied along the fold and to the cartilage run the folds about
// 7 % sharp of the set speed (slS takes back only a little of it), and the throat's load
// pulls them 3 to 12 % flat, most where the pitch meets a throat resonance. Heard pitches
// land from about 6 % flat to 4 % sharp. The generator is fixed: without unrest, about two
// onsets in a hundred leave the size-2 beast's folds at 52 Hz blown open and still (breath
// noise only), which the peak check would report.
TEST (Voice, HeardPitchMatchesTheReportedPitch)
{
    constexpr uint32_t seed = 1;
    for (double size : { 1.0, 2.0 })
        for (double pitch : { 90.0, 200.0, 420.0 })
        {
            Voice v;
            v.params (juce::String ("{\"rough\":0,\"chaos\":0,\"drift\":0,\"vibDepth\":0,\"voice2\":0,\"growl\":0,")
                      + "\"size\":" + juce::String (size) + ",\"pitch\":" + juce::String (pitch) + "}");
            v.seed (seed);
            const auto out = v.play (1.2, { on (60, 110) });
            const double reported = v.engine().telemetry().f0;
            const size_t n = 8192;
            const auto heard = autocorrelationPitch (out, out.size() - n - (size_t) (v.rate / 10) - 2, n, v.rate, reported);
            std::printf ("[ pitch    ] size %.2f pitch %.0f: heard %.2f reported %.2f (peak %.3f)\n", size, pitch,
                         heard.hz, reported, heard.peak);
            EXPECT_GT (heard.peak, 0.5) << "size " << size << " pitch " << pitch << ": the folds do not vibrate";
            EXPECT_NEAR (heard.hz / reported, 1.0, 0.08) << "size " << size << " pitch " << pitch
                                                         << ": heard " << heard.hz << " Hz, reported " << reported;
        }
}

// ---- robustness ----------------------------------------------------------------

namespace
{
struct Control { const char* key; double lo, hi; bool log; };
// The page's controls and their ranges, plus the space's distance and the presets' trim.
const Control CONTROLS[] = {
    { "size", 0.25, 4, true }, { "pitch", 20, 3000, true }, { "tract", 6, 400, true },
    { "jaw", 0, 1, false }, { "jawFollow", 0, 1, false }, { "flesh", 0, 1, false },
    { "power", 0.1, 1.5, false }, { "stiffness", 0, 1, false }, { "press", 0, 1, false },
    { "edge", 0, 1, false }, { "snap", 0, 1, false }, { "rough", 0, 1, false }, { "chaos", 0, 1, false },
    { "couple", 0, 1, false }, { "voice2", 0, 1, false }, { "ratio2", 0.5, 3, true }, { "growl", 0, 1, false },
    { "growlHz", 8, 150, true }, { "noise", 0, 1, false }, { "hiss", 0, 1, false }, { "wet", 0, 1, false },
    { "lungs", 1, 30, true }, { "inhale", 0, 1, false }, { "attack", 0.005, 0.5, true },
    { "release", 0.02, 2, true }, { "glide", 0.003, 0.5, true }, { "pitchFollow", 0, 8, false },
    { "scoop", -6, 8, false }, { "vibRate", 0.5, 12, false }, { "vibDepth", 0, 1, false },
    { "trillRate", 8, 50, false }, { "drift", 0, 1, false }, { "bend", 1, 24, false },
    { "chest", 0, 1, false }, { "chestHz", 25, 600, true }, { "gain", 0, 1.5, false },
    { "distance", 0, 1, false }, { "trim", 0.5, 2, true },
};
const char* const SHAPE_NAMES[] = { "cat", "ape", "snout", "dragon", "beak", "serpent", "sac", "horn", "chitin" };

struct SweepResult
{
    int sets = 0;
    int safetyNet = 0;
    double loudest = 0;
};

SweepResult sweep (double rate, int sets, double seconds, uint32_t seed)
{
    std::mt19937 rnd (seed);
    auto uni = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rnd); };
    auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rnd); };

    SweepResult result;
    VorrelProcessor proc;
    const ProcessorProbe probe { proc };
    proc.prepareToPlay (rate, 512);
    Place dryPlace;
    dryPlace.on = false;
    probe.setPlace (dryPlace);
    bool dryOk = true;
    proc.testHooks.render = [&] (float* L, float*, int n) {
        for (int i = 0; i < n; ++i)
            dryOk = dryOk && std::isfinite (L[i]) && L[i] >= -1.0f && L[i] <= 1.0f;
    };
    juce::AudioBuffer<float> buffer (2, 1024);

    for (int set = 0; set < sets; ++set)
    {
        auto* obj = new juce::DynamicObject();
        for (const auto& c : CONTROLS)
            obj->setProperty (c.key, c.log ? std::exp (uni (std::log (c.lo), std::log (c.hi))) : uni (c.lo, c.hi));
        if (pick (0, 9) == 0)
        {
            juce::Array<juce::var> drawn;
            for (int k = 0; k < 8; ++k)
                drawn.add (std::exp (uni (std::log (0.05), std::log (20.0))));
            obj->setProperty ("shape", drawn);
        }
        else
            obj->setProperty ("shape", SHAPE_NAMES[pick (0, 8)]);
        probe.setParams (juce::var (obj));

        const int total = (int) (seconds * rate);
        int done = 0;
        while (done < total)
        {
            const int n = std::min (total - done, pick (1, 1024));
            buffer.setSize (2, n, false, false, true);
            juce::MidiBuffer midi;
            const int events = pick (0, 99) < 8 ? pick (1, 3) : 0;
            for (int k = 0; k < events; ++k)
            {
                const int at = pick (0, n - 1);
                const int kind = pick (0, 99);
                juce::MidiMessage m;
                if (kind < 30) m = juce::MidiMessage::noteOn (1, pick (48, 71), (juce::uint8) pick (1, 127));
                else if (kind < 42) m = juce::MidiMessage::noteOn (1, pick (36, 47), (juce::uint8) pick (1, 127));
                else if (kind < 52) m = juce::MidiMessage::noteOn (1, pick (72, 83), (juce::uint8) pick (1, 127));
                else if (kind < 55) m = juce::MidiMessage::noteOn (1, pick (0, 127), (juce::uint8) pick (1, 127));
                else if (kind < 80) m = juce::MidiMessage::noteOff (1, pick (36, 83));
                else if (kind < 85) m = juce::MidiMessage::controllerEvent (1, 1, pick (0, 127));
                else if (kind < 90) m = juce::MidiMessage::pitchWheel (1, pick (0, 16383));
                else if (kind < 94) m = juce::MidiMessage::channelPressureChange (1, pick (0, 127));
                else if (kind < 98) m = juce::MidiMessage::controllerEvent (1, 64, pick (0, 1) * 127);
                else m = juce::MidiMessage::allNotesOff (1);
                midi.addEvent (m, at);
            }
            proc.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
            {
                const float* y = buffer.getReadPointer (ch);
                for (int i = 0; i < n; ++i)
                {
                    if (! (y[i] >= -1.0f && y[i] <= 1.0f))
                    {
                        ADD_FAILURE() << "output " << y[i] << " at " << rate << " Hz, set " << set;
                        return result;
                    }
                    result.loudest = std::max (result.loudest, (double) std::fabs (y[i]));
                }
            }
            done += n;
        }
        EXPECT_TRUE (dryOk) << "the dry voice left -1..1 at " << rate << " Hz, set " << set << ": "
                            << juce::JSON::toString (juce::var (obj), true);
        dryOk = true;
        if (proc.voiceRestarts() > result.safetyNet)
        {
            result.safetyNet = proc.voiceRestarts();
            ADD_FAILURE() << "the safety net fired at " << rate << " Hz, set " << set << ": "
                          << juce::JSON::toString (juce::var (obj), true);
        }
        ++result.sets;
    }
    return result;
}
} // namespace

class VoiceSweep : public ::testing::TestWithParam<double> {};

// Random beasts from the page's ranges, played with random keys, calls, modifiers and
// controllers: the output stays within -1..1 and finite, and the safety net never fires.
TEST_P (VoiceSweep, RandomBeastsStayFiniteAndInRange)
{
    const double rate = GetParam();
    const auto r = sweep (rate, 150, 3.0, (uint32_t) rate);
    std::printf ("[ sweep    ] %.0f Hz: %d beasts, safety net fired %d times, loudest %.3f\n", rate, r.sets,
                 r.safetyNet, r.loudest);
    EXPECT_EQ (r.sets, 150);
    EXPECT_EQ (r.safetyNet, 0);
}

INSTANTIATE_TEST_SUITE_P (Rates, VoiceSweep, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& rateInfo) { return std::to_string ((int) rateInfo.param); });
