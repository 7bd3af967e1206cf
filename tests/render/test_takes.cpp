// Takes rendered by the built program: seeds, names, the performance sources, timing, the space
// and loudness, read back from the files it writes.
#include "RenderSupport.h"

#include "Loudness.h"
#include "TakeNames.h"

#include "Spaces.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace rendertest;

namespace
{
// Short takes at a low rate: these tests are about the renderer, not the voice.
const std::vector<std::string> quick { "--rate", "16000" };

// a is taken by value, so quick + {...} builds a new list and leaves quick untouched.
std::vector<std::string> operator+ (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// Prints the seed in decimal, the way file names and output lines show it; 42 gives "42".
juce::String seedText (uint32_t seed) { return juce::String ((juce::uint64) seed); }
} // namespace

TEST (Takes, SeedsNameTheFilesAndRenderTheSameAudioAgainWhateverTheJobs)
{
    Scratch s;
    const std::vector<std::string> set = quick + std::vector<std::string> { "--call", "Roar", "--length", "0.4", "--seed", "42",
                                                                             "--variations", "3", "--space", "Birch Grove" };
    // Both runs share the scratch folder but write to different output folders. The second differs
    // only in using two jobs.
    const auto serial = render (set + std::vector<std::string> { "--out", "serial" }, s.dir);
    const auto parallel = render (set + std::vector<std::string> { "--out", "parallel", "--jobs", "2" }, s.dir);
    ASSERT_EQ (serial.status, 0) << serial.err;
    ASSERT_EQ (parallel.status, 0) << parallel.err;

    // The seeds derived for three variations from base 42. The first one equals the base, as
    // checked below.
    const auto seeds = vrender::takeSeeds (42, 3);
    juce::StringArray expected;
    for (int i = 0; i < 3; ++i)
    {
        // For i from 0 to 2 this gives the stems v01 to v03, each with a .json sidecar and a .wav.
        const auto stem = "Wyvern-Roar-v0" + juce::String (i + 1) + "-seed" + seedText (seeds[(size_t) i]);
        expected.add (stem + ".json");
        expected.add (stem + ".wav");
        // Each take's seed is printed on its line.
        EXPECT_TRUE (serial.out.contains (stem + ".wav  seed " + seedText (seeds[(size_t) i]) + " ")) << serial.out;
    }
    // Sorted the same way filesIn sorts, so the listings compare equal.
    expected.sort (false);
    EXPECT_EQ (seeds[0], 42u);
    EXPECT_EQ (filesIn (s / "serial"), expected);
    EXPECT_EQ (filesIn (s / "parallel"), expected);
    // One output line for each take.
    EXPECT_EQ (serial.outLines().size(), 3);

    // Two processors on two threads make the very same bytes as one after the other.
    for (const auto& name : expected)
        EXPECT_TRUE ((s / "serial").getChildFile (name).hasIdenticalContentTo ((s / "parallel").getChildFile (name))) << name;

    // In sorted order each .json comes before its .wav, so index 1 is v01's wav, 2 is v02's
    // sidecar and 3 is v02's wav.
    const auto first = readWav ((s / "serial").getChildFile (expected[1]));
    const auto second = readWav ((s / "serial").getChildFile (expected[3]));
    ASSERT_GT (first.audio.getNumSamples(), 0);
    EXPECT_FALSE (sameAudio (first.audio, second.audio)) << "two seeds rendered the same take";
    // The WAV reader exposes the file's BWAV description under this key, and it names the take's
    // seed.
    EXPECT_TRUE (first.metadata.getValue ("bwav description", {}).contains ("seed 42")) << first.metadata.getDescription();

    // A take's sidecar and seed are enough to render it again, alone.
    const auto again = render (quick + std::vector<std::string> { "--beast", "serial/" + expected[2].toStdString(), "--call", "Roar",
                                                                  "--length", "0.4", "--seed", seedText (seeds[1]).toStdString(),
                                                                  "--out", "again" },
                               s.dir);
    // The v02 sidecar as the beast, plus v02's seed, renders one variation. Its file is named v01
    // but must match the second take of the batch.
    ASSERT_EQ (again.status, 0) << again.err;
    const auto alone = readWav ((s / "again").getChildFile ("Wyvern-Roar-v01-seed" + seedText (seeds[1]) + ".wav"));
    EXPECT_TRUE (sameAudio (alone.audio, second.audio));
}

TEST (Takes, AMidiFileAndTheSameEventListRenderTheSameFile)
{
    Scratch s;
    // 960 ticks a beat at 120 beats a minute: 1920 ticks a second. Notes on one track, the
    // controllers on another, as a sequencer writes them.
    juce::MidiMessageSequence notes, controls;
    // Turns seconds into ticks at 1920 a second, for example 0.35 s into 672 ticks.
    auto at = [] (juce::MidiMessage m, double seconds) {
        m.setTimeStamp (seconds * 1920);
        return m;
    };
    // 500000 microseconds per beat is 120 beats a minute, the tempo the 1920-ticks figure relies
    // on.
    notes.addEvent (at (juce::MidiMessage::tempoMetaEvent (500000), 0));
    notes.addEvent (at (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90), 0.1));
    // Key 36 at velocity 120 stands for the list's Roar call at 0.3 s.
    notes.addEvent (at (juce::MidiMessage::noteOn (1, 36, (juce::uint8) 120), 0.3));
    notes.addEvent (at (juce::MidiMessage::noteOff (1, 60), 0.5));
    notes.addEvent (at (juce::MidiMessage::noteOff (1, 36), 0.8));
    controls.addEvent (at (juce::MidiMessage::controllerEvent (1, 1, 64), 0.2));
    // The same bend as the list's 0.5, which is pitch wheel 12288.
    controls.addEvent (at (juce::MidiMessage::pitchWheel (1, 12288), 0.35));
    controls.addEvent (at (juce::MidiMessage::channelPressureChange (1, 80), 0.4));
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (960);
    midi.addTrack (notes);
    midi.addTrack (controls);
    {
        juce::FileOutputStream out (s / "phrase.mid");
        ASSERT_TRUE (midi.writeTo (out));
    }
    (s / "phrase.json").replaceWithText (R"({"events": [
        {"note": 60, "start": 0.1, "length": 0.4, "velocity": 90},
        {"call": "Roar", "start": 0.3, "length": 0.5, "velocity": 120},
        {"cc": 1, "value": 64, "time": 0.2},
        {"bend": 0.5, "time": 0.35},
        {"pressure": 80, "time": 0.4}]})");

    // A fixed seed and the Dry space, so any difference between the two runs could only come from
    // the performance.
    const auto common = quick + std::vector<std::string> { "--seed", "7", "--space", "Dry" };
    const auto fromMidi = render (common + std::vector<std::string> { "--midi", "phrase.mid", "--out", "midi" }, s.dir);
    const auto fromJson = render (common + std::vector<std::string> { "--events", "phrase.json", "--out", "json" }, s.dir);
    ASSERT_EQ (fromMidi.status, 0) << fromMidi.err;
    ASSERT_EQ (fromJson.status, 0) << fromJson.err;
    // Both inputs share the stem phrase, which shows up as Phrase in the take name, so the two
    // folders hold files of the same name.
    const auto* name = "Wyvern-Phrase-v01-seed7.wav";
    const auto a = (s / "midi").getChildFile (name), b = (s / "json").getChildFile (name);
    ASSERT_TRUE (a.existsAsFile() && b.existsAsFile()) << filesIn (s.dir).joinIntoString (" ");
    // Identical bytes mean the MIDI route and the JSON route built the same performance.
    EXPECT_TRUE (a.hasIdenticalContentTo (b));
    // The first second at 16 kHz must peak above 0.01, so the matching files are not both silent.
    EXPECT_GT (readWav (a).audio.getMagnitude (0, 0, 16000), 0.01f);
}

TEST (Takes, ANoteStartsAtItsOwnSampleAndTheTakeEndsWhenItsTailHasDiedAway)
{
    Scratch s;
    (s / "late.json").replaceWithText (R"([{"note": 60, "start": 0.25, "length": 0.3}])");
    (s / "early.json").replaceWithText (R"([{"note": 60, "start": 0, "length": 0.3}])");
    // Both runs write into one folder. Their names differ by the list's stem, Late or Early.
    for (auto list : { "late.json", "early.json" })
    {
        // --float keeps samples exact for the zero tests, and --no-sidecar leaves only the WAV
        // files.
        const auto run = render (quick + std::vector<std::string> { "--events", list, "--seed", "3", "--space", "Dry", "--float",
                                                                    "--no-sidecar", "--out", "out" },
                                 s.dir);
        ASSERT_EQ (run.status, 0) << run.err;
    }
    const auto late = readWav (s / "out/Wyvern-Late-v01-seed3.wav");
    const auto early = readWav (s / "out/Wyvern-Early-v01-seed3.wav");
    ASSERT_TRUE (late.floatingPoint && early.floatingPoint);

    // Nothing before the note; the throat takes a few samples to pass the first sound on. The
    // limiter's delay (24 samples at this rate) is gone.
    for (const auto& [take, note] : { std::pair { &early, 0 }, std::pair { &late, 4000 } })
    {
        // The first non-zero sample is never before the note and at most 7 samples after it.
        EXPECT_GE (firstSound (take->audio), note);
        EXPECT_LT (firstSound (take->audio), note + 8);
    }

    // The tail runs until it is quiet (-90 dBFS), then stops, long before the 10-second cap.
    const int end = (int) (0.55 * 16000);
    EXPECT_GT (late.audio.getNumSamples(), end);
    // The tail must last less than 3 s past the release.
    EXPECT_LT (late.audio.getNumSamples(), end + 3 * 16000);
    // Channel 0's last sample is still between -90 and -80 dBFS, so the take stops just as the
    // tail reaches the threshold, not long after it.
    const float last = std::abs (late.audio.getSample (0, late.audio.getNumSamples() - 1));
    EXPECT_GE (last, juce::Decibels::decibelsToGain (-90.0f));
    EXPECT_LT (last, juce::Decibels::decibelsToGain (-80.0f));
}

TEST (Takes, TheSpaceIsHeardFromTheFirstSample)
{
    Scratch s;
    // All wet, quiet enough that the limiter leaves it alone: the take must be the dry take
    // convolved with the space's impulse, from its first sample on.
    const auto common = quick + std::vector<std::string> { "--call", "Bark", "--length", "0.3", "--seed", "11", "--float",
                                                           "--no-sidecar", "--set", "trim=0.05" };
    // Same call, seed and trim, so the two takes differ only in the space and the mix.
    const auto dry = render (common + std::vector<std::string> { "--space", "Dry", "--out", "dry" }, s.dir);
    const auto wet = render (common + std::vector<std::string> { "--space", "Birch Grove", "--mix", "1", "--out", "wet" }, s.dir);
    ASSERT_EQ (dry.status, 0) << dry.err;
    ASSERT_EQ (wet.status, 0) << wet.err;
    const auto d = readWav (s / "dry/Wyvern-Bark-v01-seed11.wav").audio;
    const auto w = readWav (s / "wet/Wyvern-Bark-v01-seed11.wav").audio;

    // The impulse is built at the takes' rate of 16000.
    const auto ir = vr::buildImpulse (vr::findSpace ("Birch Grove"), 16000, 1, 1);
    const int n = 4800;   // the length of the performance: the dry take is at least that long
    ASSERT_GE (w.getNumSamples(), n);
    double worst = 0, peak = 0;
    for (int c = 0; c < 2; ++c)
    {
        const auto& h = c == 0 ? ir.left : ir.right;
        for (int i = 0; i < n; ++i)
        {
            double expected = 0;
            // A direct convolution of the dry take's channel 0 with each impulse channel, cut off
            // at the impulse's length and at the end of the dry take.
            for (int k = 0; k <= i && k < (int) h.size(); ++k)
                if (i - k < d.getNumSamples())
                    expected += (double) h[(size_t) k] * d.getSample (0, i - k);
            expected *= 2.4;   // the wet gain at mix 1, distance 0
            peak = std::max (peak, std::abs (expected));
            worst = std::max (worst, std::abs (expected - w.getSample (c, i)));
        }
    }
    // There must be enough signal to compare, yet too little for the limiter to change the wet
    // take.
    ASSERT_GT (peak, 0.01);
    ASSERT_LT (peak, 0.85) << "the limiter would act: quieten the take";
    // The error is measured relative to the peak: within 1e-4 of it on every sample of both
    // channels.
    EXPECT_LT (worst, 1e-4 * peak);
}

TEST (Takes, LoudnessLandsOnItsTargetUnderMinusOneDbtp)
{
    Scratch s;
    struct Case
    {
        std::vector<std::string> args;
        double target;
        bool heldByPeak;
    };
    // 48 kHz, the rate the loudness standard is written for; mono and float go through the same path.
    const std::vector<Case> cases {
        { { "--loudness", "-23" }, -23, false },
        { { "--loudness", "-23", "--mono", "--float" }, -23, false },
        { { "--loudness", "-4" }, -4, true },
    };
    // Each case writes to its own folder, so takes that share a name do not overwrite each other.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto folder = "out" + std::to_string (i);
        const auto run = render (std::vector<std::string> { "--call", "Roar", "--length", "1", "--seed", "5", "--space", "Dry",
                                                            "--no-sidecar", "--out", folder }
                                     + cases[i].args,
                                 s.dir);
        ASSERT_EQ (run.status, 0) << run.err;
        const auto wav = readWav (s.dir.getChildFile (folder).getChildFile ("Wyvern-Roar-v01-seed5.wav"));
        ASSERT_GT (wav.audio.getNumSamples(), 0);
        // Measured on the file as read back, at the rate it was written.
        const auto level = vrender::measureLoudness (wav.audio, wav.rate);
        EXPECT_LE (level.truePeak, -1.0) << i;
        // -4 LUFS cannot be reached under -1 dBTP. The take stays more than 0.1 below its target,
        // and the program reports on standard error that the true peak held it.
        if (cases[i].heldByPeak)
        {
            EXPECT_LT (level.integrated, cases[i].target - 0.1) << i;
            EXPECT_TRUE (run.err.contains ("true peak")) << run.err;
        }
        else
        {
            EXPECT_NEAR (level.integrated, cases[i].target, 0.1) << i;
            // When the target is reached, nothing is written to standard error.
            EXPECT_TRUE (run.err.isEmpty()) << run.err;
        }
    }
}

TEST (Takes, AnInterruptedRunLeavesOnlyWholeFiles)
{
    Scratch s;
    // Fifty 2-second takes in Deep Lair, so the run is still going when the first line appears.
    Renderer renderer (quick + std::vector<std::string> { "--call", "Howl", "--length", "2", "--variations", "50", "--seed", "1",
                                                          "--space", "Deep Lair", "--out", "out" },
                       s.dir);
    // The first printed line means at least one take has finished.
    ASSERT_TRUE (renderer.waitForLines (1));
    renderer.signal (SIGINT);
    const auto run = renderer.wait();
    // decode gives 130 whether the program exited with that status or was ended by SIGINT itself.
    EXPECT_EQ (run.status, 130) << run.err;
    EXPECT_TRUE (run.err.contains ("interrupted")) << run.err;

    const auto files = filesIn (s / "out");
    // At least one take and its sidecar, and fewer than the 100 files of all fifty takes.
    EXPECT_GE (files.size(), 2);
    EXPECT_LT (files.size(), 100);
    for (const auto& name : files)
    {
        // No hidden file is left in the output folder.
        EXPECT_FALSE (name.startsWith (".")) << name;
        if (name.endsWith (".wav"))
        {
            // Every WAV left behind is longer than the 2-second performance at 16000 samples a
            // second, so none of them was cut short.
            EXPECT_GT (readWav ((s / "out").getChildFile (name)).audio.getNumSamples(), 2 * 16000) << name;
        }
    }
}
