// The built plug-ins as hosts see them: JUCE's hosting classes for VST3 and LV2, jalv on a
// JACK server for the LV2, and the standalone app on an X display with no sound card.
#include "HostSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

using namespace hosttest;

namespace
{
enum class Format { vst3, lv2 };

std::unique_ptr<juce::AudioPluginInstance> load (Format f, double rate = 48000, int block = 512)
{
    return f == Format::vst3 ? loadVst3 (rate, block) : loadLv2 (rate, block);
}

const char* nameOf (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

// Renders `seconds` of the plug-in in blocks, with the given messages in the first block.
std::vector<float> render (juce::AudioPluginInstance& p, const std::vector<juce::MidiMessage>& first,
                           double seconds, int block = 512)
{
    const int channels = p.getTotalNumOutputChannels();
    juce::AudioBuffer<float> buf (juce::jmax (1, channels), block);
    std::vector<float> left;
    const int blocks = (int) std::ceil (seconds * p.getSampleRate() / block);
    for (int b = 0; b < blocks; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            for (auto& m : first)
                midi.addEvent (m, 0);
        buf.clear();
        p.processBlock (buf, midi);
        left.insert (left.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
    }
    return left;
}

double rms (const std::vector<float>& x, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * x[i];
    return std::sqrt (s / (double) (to - from));
}

// Fundamental of a stretch of audio, from the first strong peak of its autocorrelation.
double pitchOf (const std::vector<float>& x, size_t from, size_t len, double rate)
{
    const int minLag = (int) (rate / 2000), maxLag = (int) (rate / 40);
    std::vector<double> r ((size_t) maxLag + 1);
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double s = 0;
        for (size_t i = from; i < from + len; ++i)
            s += (double) x[i] * x[i + (size_t) lag];
        r[(size_t) lag] = s;
    }
    double best = 0;
    int bestLag = 0;
    for (int lag = minLag; lag < maxLag; ++lag)
        if (r[(size_t) lag] > best && r[(size_t) lag] >= r[(size_t) lag - 1] && r[(size_t) lag] >= r[(size_t) lag + 1])
            best = r[(size_t) lag], bestLag = lag;
    // The first peak within 90 % of the best one is the period (not a multiple of it).
    for (int lag = minLag; lag < maxLag; ++lag)
        if (r[(size_t) lag] >= 0.9 * best && r[(size_t) lag] >= r[(size_t) lag - 1] && r[(size_t) lag] >= r[(size_t) lag + 1])
            return rate / lag;
    return bestLag > 0 ? rate / bestLag : 0;
}
} // namespace

class BuiltPlugin : public ::testing::TestWithParam<Format>
{
};

TEST_P (BuiltPlugin, IdentityAndLayouts)
{
    auto p = load (GetParam());
    ASSERT_NE (p, nullptr) << nameOf (GetParam());
    EXPECT_EQ (p->getName(), "Vorrel");
    EXPECT_TRUE (p->acceptsMidi());
    EXPECT_FALSE (p->producesMidi());
    EXPECT_EQ (p->getTotalNumInputChannels(), 0);
    EXPECT_EQ (p->getBusCount (false), 1);
    EXPECT_EQ (p->getBusCount (true), 0);
    EXPECT_EQ (p->getTotalNumOutputChannels(), 2);
    if (GetParam() == Format::vst3)
        EXPECT_EQ (p->getTailLengthSeconds(), 10.0);
    // The one program: JUCE's wrappers publish a program list only when there are several,
    // so a host sees none or the one named "Vorrel".
    EXPECT_LE (p->getNumPrograms(), 1);
    if (p->getNumPrograms() == 1)
        EXPECT_EQ (p->getProgramName (0), "Vorrel");
    EXPECT_EQ (p->getPluginDescription().isInstrument, true);

    juce::AudioProcessor::BusesLayout stereo, mono;
    stereo.outputBuses.add (juce::AudioChannelSet::stereo());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (p->checkBusesLayoutSupported (stereo));
    if (GetParam() == Format::vst3)
    {
        // The VST3 host asks the plug-in; the LV2's ports are fixed at stereo in its manifest.
        EXPECT_TRUE (p->checkBusesLayoutSupported (mono));
        EXPECT_TRUE (p->setBusesLayout (mono));
        EXPECT_EQ (p->getTotalNumOutputChannels(), 1);
    }
}

TEST_P (BuiltPlugin, PlaysANoteAndRoundTripsItsState)
{
    auto p = load (GetParam());
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000, 512);
    auto out = render (*p, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) }, 1.0);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);

    // The host wraps the chunk in its own format; restored into a second instance and saved
    // again it must come back the same.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    auto second = load (GetParam());
    ASSERT_NE (second, nullptr);
    second->setStateInformation (state.getData(), (int) state.getSize());
    juce::MemoryBlock again;
    second->getStateInformation (again);
    EXPECT_EQ (again, state);
    p->releaseResources();
}

// An LV2 host may hand over blocks longer than it prepared for. Once the space's impulse is
// in, the wet path really convolves them: the output must stay sound and the space ring on
// after the voice has gone. (A VST3 host may not: its setup's largest block is a bound the
// framework's VST3 wrapper copies into buffers of, before the processor sees anything.)
TEST (Lv2, BlocksLongerThanPreparedWithTheSpaceOn)
{
    auto p = loadLv2 (48000, 256);
    ASSERT_NE (p, nullptr);
    p->prepareToPlay (48000, 256);

    // The impulse is built on a worker and taken over by the audio callback: play blocks of
    // the prepared size for a while.
    juce::AudioBuffer<float> prepared (2, 256);
    const auto until = juce::Time::getMillisecondCounterHiRes() + 1500;
    while (juce::Time::getMillisecondCounterHiRes() < until)
    {
        juce::MidiBuffer midi;
        p->processBlock (prepared, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // Half a second of note, then two seconds without, in blocks of 4096.
    constexpr int block = 4096, offAt = 24000;
    juce::AudioBuffer<float> buf (2, block);
    std::vector<float> left;
    for (int start = 0; start < offAt + 2 * 48000; start += block)
    {
        juce::MidiBuffer midi;
        if (start == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110), 0);
        if (start <= offAt && offAt < start + block)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), offAt - start);
        buf.clear();
        p->processBlock (buf, midi);
        left.insert (left.end(), buf.getReadPointer (0), buf.getReadPointer (0) + block);
    }
    for (float v : left)
        ASSERT_TRUE (std::isfinite (v) && std::abs (v) <= 1.0f);
    // Half a second after the release the dry voice is some 200 dB down; the space's tail is
    // some 40 dB down.
    const double during = rms (left, 4800, offAt), tail = rms (left, offAt + 24000, offAt + 48000);
    EXPECT_GT (during, 1e-3);
    EXPECT_GT (tail, during * 1e-4) << "no space behind the voice";
    p->releaseResources();
}

// JUCE 7.0.5's LV2 host never surfaces the latency port (it reads 0), so the LV2's latency is
// checked through jalv below.
TEST (Vst3, ReportsTheLimiterLookaheadAsLatency)
{
    struct Case { double rate; int latency; };
    for (auto c : { Case { 48000, 72 }, Case { 44100, 66 } })
    {
        auto p = loadVst3 (c.rate, 512);
        ASSERT_NE (p, nullptr);
        p->prepareToPlay (c.rate, 512);
        render (*p, {}, 0.05);
        pumpMessages (200);
        render (*p, {}, 0.05);
        EXPECT_EQ (p->getLatencySamples(), c.latency) << "at " << c.rate;
        p->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, BuiltPlugin, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (nameOf (info.param)); });

// VST3 hosts send the wheel, pressure and bend as parameter changes; the wrapper's MIDI
// controller emulation must turn them back into MIDI that reaches the voice.
TEST (Vst3, PitchBendFromTheHostReachesTheVoice)
{
    auto measure = [] (int bend14) {
        auto p = loadVst3 (48000, 512);
        EXPECT_NE (p, nullptr);
        if (p == nullptr)
            return 0.0;
        p->prepareToPlay (48000, 512);
        auto out = render (*p, { juce::MidiMessage::pitchWheel (1, bend14),
                                 juce::MidiMessage::noteOn (1, 60, (juce::uint8) 110) }, 1.2);
        EXPECT_GT (rms (out, 24000, 48000), 1e-3);
        return pitchOf (out, 30000, 12000, 48000);
    };
    const double centre = measure (8192);
    const double up = measure (16383);
    ASSERT_GT (centre, 0);
    // The default beast bends 7 semitones at full wheel.
    EXPECT_NEAR (up / centre, std::pow (2.0, 7.0 / 12.0), 0.08) << centre << " Hz -> " << up << " Hz";
}

TEST (Standalone, StartsWithoutASoundCardAndStaysUp)
{
    Process app ({ standaloneApp().getFullPathName().toStdString() },
                 { "DISPLAY=" + display(), "HOME=" + scratchHome().getFullPathName().toStdString() });
    for (int i = 0; i < 40; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        ASSERT_TRUE (app.running()) << "the app ended within " << (i + 1) * 100 << " ms";
    }
    // A window of ours is on the display.
    const auto windows = runAndRead ({ "xwininfo", "-display", display(), "-root", "-tree" });
    EXPECT_NE (windows.find ("Vorrel"), std::string::npos) << windows;
    EXPECT_NE (app.stop (5000), -2);
}

// A real LV2 host outside JUCE: jalv on a JACK server with the dummy back end, notes from
// jack_midiseq, the output recorded with jack_rec.
TEST (Jalv, PlaysTheLv2)
{
    const auto server = jackServer();
    const std::vector<std::string> env = { "JACK_DEFAULT_SERVER=" + server,
                                           "HOME=" + scratchHome().getFullPathName().toStdString() };
    const auto log = scratchHome().getChildFile ("jalv.log").getFullPathName().toStdString();
    Process jalv ({ "jalv", "-p", "-x", "-n", "vorrel", VORREL_LV2_URI }, env, log, true);

    // jalv registers its ports one by one: wait until the MIDI input and both outputs are there.
    std::string ports;
    std::vector<std::string> audioOut;
    std::string midiIn;
    for (int i = 0; i < 100 && (midiIn.empty() || audioOut.size() < 2); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        ASSERT_TRUE (jalv.running()) << juce::File (log).loadFileAsString();
        ports = runAndRead ({ "jack_lsp", "-t" });
        audioOut.clear();
        midiIn.clear();
        juce::StringArray lines;
        lines.addLines (juce::String (ports));
        for (int l = 0; l + 1 < lines.size(); ++l)
        {
            const auto name = lines[l].trim();
            if (! name.startsWith ("vorrel:"))
                continue;
            const auto type = lines[l + 1];
            const auto flags = runAndRead ({ "jack_lsp", "-p", name.toStdString() });
            const bool isInput = juce::String (flags).contains ("input");
            if (type.contains ("midi") && isInput)
                midiIn = name.toStdString();
            else if (type.contains ("audio") && ! isInput)
                audioOut.push_back (name.toStdString());
        }
    }
    ASSERT_FALSE (midiIn.empty()) << ports;
    ASSERT_EQ (audioOut.size(), 2u) << ports;

    auto record = [&] (const juce::File& file, double seconds) {
        std::vector<std::string> args = { "jack_rec", "-f", file.getFullPathName().toStdString(),
                                          "-d", std::to_string (seconds), "-b", "32" };
        args.insert (args.end(), audioOut.begin(), audioOut.end());
        Process rec (args, env);
        EXPECT_EQ (rec.wait ((int) (seconds * 1000) + 10000), 0);
    };
    auto peakOf = [] (const juce::File& file) {
        juce::AudioFormatManager fm;
        fm.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (fm.createReaderFor (file));
        if (reader == nullptr)
            return -1.0f;
        juce::AudioBuffer<float> buf ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buf, 0, (int) reader->lengthInSamples, 0, true, true);
        return buf.getMagnitude (0, buf.getNumSamples());
    };

    const auto before = scratchHome().getChildFile ("before.wav");
    record (before, 1.0);
    EXPECT_EQ (peakOf (before), 0.0f) << "sound before any note";

    // One bar of 48000 samples, note 60 held for its first 40000.
    Process seq ({ "jack_midiseq", "vorrelseq", "48000", "0", "60", "40000" }, env);
    for (int i = 0; i < 50; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (runAndRead ({ "jack_connect", "vorrelseq:out", midiIn }).empty())
            break;
    }
    const auto during = scratchHome().getChildFile ("during.wav");
    record (during, 1.5);
    EXPECT_GT (peakOf (during), 0.01f) << "silent while the note played";
    seq.stop();
    EXPECT_TRUE (jalv.running()) << juce::File (log).loadFileAsString();
    // jalv hands the plug-in's latency port to JACK: the limiter's lookahead at 48 kHz.
    const auto latency = runAndRead ({ "jack_lsp", "-l", audioOut[0] });
    EXPECT_NE (latency.find ("playback latency = [ 72 72 ]"), std::string::npos) << latency;
}
