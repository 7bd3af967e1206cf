// The processor shell through its real processBlock: buses, fixed answers, the MIDI table,
// sample-accurate events, mono output, extra channels and the safety net.
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// One call the processor makes on the engine, as the engineCall hook reports it: the kind of call,
// its key (-1 where the call has none), its value and the sample in the block it lands on. Tests
// compare whole lists of these.
struct Call
{
    std::string what;
    int note;
    double value;
    int sample;
    // The value is compared exactly, so expected values must be the ones the processor's
    // arithmetic gives bit for bit, such as 8191.0 / 8192.0 for the top of the bend.
    bool operator== (const Call& o) const
    {
        return what == o.what && note == o.note && value == o.value && sample == o.sample;
    }
};

// Lets GoogleTest print a Call in failure messages, as {on 60 100 @10}.
std::ostream& operator<< (std::ostream& os, const Call& c)
{
    return os << "{" << c.what << " " << c.note << " " << c.value << " @" << c.sample << "}";
}

// A processor prepared at 48 kHz with 512-sample blocks, whose engine calls are recorded into
// calls. The tests build a fresh one per case, so no keys, pedal or shift carry over from one case
// to the next.
struct Rig
{
    VorrelProcessor proc;
    ProcessorProbe probe { proc };
    std::vector<Call> calls;
    juce::AudioBuffer<float> buffer { 2, 512 };

    Rig()
    {
        proc.prepareToPlay (48000, 512);
        // The hook holds this Rig's address and appends every engine call in order, so calls keeps
        // growing across blocks until a test clears it.
        proc.testHooks.engineCall = [this] (const char* what, int note, double value, int sample) {
            calls.push_back ({ what, note, value, sample });
        };
    }

    // Plays one block with the given raw messages, each at its sample.
    using Events = std::vector<std::pair<std::vector<juce::uint8>, int>>;
    // The buffer is resized to n samples without keeping its contents, and with avoidReallocating
    // set, so a long block grows it and later shorter ones reuse the memory.
    void play (const Events& events, int n = 512)
    {
        juce::MidiBuffer midi;
        for (auto& e : events)
            midi.addEvent (e.first.data(), (int) e.first.size(), e.second);
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        proc.processBlock (buffer, midi);
        // The processor accepts MIDI but produces none, so processBlock must leave the buffer
        // empty; any message left in it would go out to the host.
        EXPECT_TRUE (midi.isEmpty());
    }

    // The tests scan keys 0..127 with this, so keys shifted outside that range never show up as
    // held.
    bool held (int note) const { return probe.held (note); }
};

// ch is the zero-based channel ORed into the status byte, so on (62, 33, 9) is 0x99 62 33. The
// note off always carries release velocity 64.
std::vector<juce::uint8> on (int note, int vel, int ch = 0) { return { (juce::uint8) (0x90 | ch), (juce::uint8) note, (juce::uint8) vel }; }
std::vector<juce::uint8> off (int note, int ch = 0) { return { (juce::uint8) (0x80 | ch), (juce::uint8) note, 64 }; }
std::vector<juce::uint8> cc (int num, int val, int ch = 0) { return { (juce::uint8) (0xB0 | ch), (juce::uint8) num, (juce::uint8) val }; }
} // namespace

TEST (Processor, FixedAnswersAndBuses)
{
    VorrelProcessor p;
    EXPECT_EQ (p.getName(), "Vorrel");
    EXPECT_EQ (p.getProgramName (3), "Vorrel");
    EXPECT_EQ (p.getTailLengthSeconds(), 10.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getLatencySamples(), 0);
    EXPECT_EQ (p.getTotalNumInputChannels(), 0);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");

    // Only a single stereo or mono output bus is accepted; wider layouts, and a layout with no
    // output bus at all, are turned down.
    struct Case { juce::AudioChannelSet set; bool ok; };
    const Case cases[] = {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::create5point1(), false },
        { juce::AudioChannelSet::quadraphonic(), false },
    };
    for (auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.set);
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.ok) << c.set.getDescription();
    }
    EXPECT_FALSE (p.isBusesLayoutSupported ({}));
    // The engine reports 48 kHz before any prepareToPlay, so construction alone builds it at that
    // rate.
    EXPECT_EQ (ProcessorProbe { p }.engine().sampleRate(), 48000);
}

// The MIDI table as cases: the messages played in one block, the engine calls they must
// make (with the sample each lands on), and the held notes afterwards.
TEST (Processor, MidiTable)
{
    struct Case
    {
        const char* name;
        int shift;
        std::vector<std::pair<std::vector<juce::uint8>, int>> events;
        std::vector<Call> expected;
        std::vector<int> heldAfter;
    };
    // Velocities reach the engine as raw 0..127 values, while the wheel and the pressures are
    // divided by 127 into 0..1. The bend's 14-bit value v becomes (v - 8192) / 8192: bytes 7F 7F
    // give 16383, hence 8191/8192, and 00 00 gives -1. A shifted key outside 0..127 still reaches
    // the engine (3 - 70 = -67) but is not held. An event stamped 600 in a 512-sample block lands
    // at sample 512.
    const std::vector<Case> cases = {
        { "note on at its sample", 0, { { on (60, 100), 100 } }, { { "on", 60, 100, 100 } }, { 60 } },
        { "note on, then off", 0, { { on (60, 90), 10 }, { off (60), 20 } },
          { { "on", 60, 90, 10 }, { "off", 60, 0, 20 } }, {} },
        { "velocity 0 is a note off", 0, { { on (60, 90), 0 }, { on (60, 0), 5 } },
          { { "on", 60, 90, 0 }, { "off", 60, 0, 5 } }, {} },
        { "any channel", 0, { { on (62, 33, 9), 0 }, { off (62, 15), 1 } },
          { { "on", 62, 33, 0 }, { "off", 62, 0, 1 } }, {} },
        { "note on twice releases first", 0, { { on (60, 50), 0 }, { on (60, 70), 3 } },
          { { "on", 60, 50, 0 }, { "off", 60, 0, 3 }, { "on", 60, 70, 3 } }, { 60 } },
        { "off for a key not down does nothing", 0, { { off (61), 0 } }, {}, {} },
        { "shift 12", 12, { { on (60, 80), 0 } }, { { "on", 72, 80, 0 } }, { 72 } },
        { "shifted below the range", -70, { { on (3, 80), 0 } }, { { "on", -67, 80, 0 } }, {} },
        { "wheel", 0, { { cc (1, 127), 7 } }, { { "wheel", -1, 1.0, 7 } }, {} },
        { "poly pressure", 0, { { { 0xA3, 60, 127 }, 2 } }, { { "touch", -1, 1.0, 2 } }, {} },
        { "channel pressure", 0, { { { 0xD0, 0 }, 2 } }, { { "touch", -1, 0.0, 2 } }, {} },
        { "bend centre", 0, { { { 0xE0, 0x00, 0x40 }, 0 } }, { { "bend", -1, 0.0, 0 } }, {} },
        { "bend top", 0, { { { 0xE0, 0x7F, 0x7F }, 0 } }, { { "bend", -1, 8191.0 / 8192.0, 0 } }, {} },
        { "bend bottom", 0, { { { 0xE0, 0x00, 0x00 }, 0 } }, { { "bend", -1, -1.0, 0 } }, {} },
        { "ignored: other controllers, program, system", 0,
          { { cc (7, 100), 0 }, { { 0xC0, 5 }, 0 }, { { 0xF8 }, 0 }, { { 0xF0, 0x7E, 0xF7 }, 0 } }, {}, {} },
        { "events outside the block land at its edges", 0, { { on (50, 10), 600 } }, { { "on", 50, 10, 512 } }, { 50 } },
        { "truncated messages are ignored", 0, { { { 0x90, 60 }, 0 }, { { 0xE0 }, 0 } }, {}, {} },
    };

    // Each case gets a fresh rig, and the shift is set before its block is played.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        rig.probe.setShift (c.shift);
        rig.play (c.events);
        EXPECT_EQ (rig.calls, c.expected);
        std::vector<int> heldNow;
        for (int k = 0; k < 128; ++k)
            if (rig.held (k))
                heldNow.push_back (k);
        EXPECT_EQ (heldNow, c.heldAfter);
    }
}

// A note lets go of the very key its note on started, whatever the keyboard shift has
// become since (the page's octave buttons, a state restore) and however far it reaches.
TEST (Processor, NoteOffReleasesTheKeyItsNoteOnStarted)
{
    // Each step sets the shift, plays one block and checks the keys held in 0..127. The engine
    // calls are checked once, for the whole case.
    struct Step
    {
        int shift;
        Rig::Events events;
        std::vector<int> heldAfter;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<Call> expected;
    };
    // A note off releases the key its note on reached, not the note plus the current shift: at
    // shift 12, note 60 starts 72, and after the shift returns to 0 its off still releases 72. A
    // second note landing on a sounding key restarts it with an off and then an on, and the key is
    // let go only when both notes are up. Keys outside 0..127 (200, 220, -90) are tracked per note
    // all the same, though they are never listed as held. In the last case only note 60 is
    // released, so key 130 gets no off call.
    const std::vector<Case> cases = {
        { "shift raised under a held key",
          { { 12, { { on (60, 100), 0 } }, { 72 } }, { 0, { { off (60), 0 } }, {} } },
          { { "on", 72, 100, 0 }, { "off", 72, 0, 0 } } },
        { "shift lowered under a held key",
          { { 0, { { on (60, 100), 0 } }, { 60 } }, { -24, { { off (60), 0 } }, {} } },
          { { "on", 60, 100, 0 }, { "off", 60, 0, 0 } } },
        { "shift changed while the pedal holds the key",
          { { 12, { { on (60, 100), 0 }, { cc (64, 127), 1 } }, { 72 } },
            { 0, { { off (60), 0 } }, { 72 } },
            { -5, { { cc (64, 0), 0 } }, {} } },
          { { "on", 72, 100, 0 }, { "off", 72, 0, 0 } } },
        { "same note pressed again at a new shift",
          { { 12, { { on (60, 100), 0 } }, { 72 } },
            { 0, { { on (60, 90), 0 } }, { 60 } },
            { 0, { { off (60), 0 } }, {} } },
          { { "on", 72, 100, 0 }, { "off", 72, 0, 0 }, { "on", 60, 90, 0 }, { "off", 60, 0, 0 } } },
        { "two notes meet on one key: it sounds until both are up",
          { { 12, { { on (60, 100), 0 } }, { 72 } },
            { 0, { { on (72, 80), 0 } }, { 72 } },
            { 0, { { off (60), 0 } }, { 72 } },
            { 0, { { off (72), 0 } }, {} } },
          { { "on", 72, 100, 0 }, { "off", 72, 0, 0 }, { "on", 72, 80, 0 }, { "off", 72, 0, 0 } } },
        { "far above the keyboard: each note keeps its own key",
          { { 100, { { on (100, 50), 0 }, { on (120, 60), 1 } }, {} },
            { 100, { { off (100), 0 } }, {} },
            { 100, { { off (120), 0 } }, {} } },
          { { "on", 200, 50, 0 }, { "on", 220, 60, 1 }, { "off", 200, 0, 0 }, { "off", 220, 0, 0 } } },
        { "far below the keyboard: each note keeps its own key",
          { { -100, { { on (10, 50), 0 }, { on (20, 60), 0 }, { off (20), 1 } }, {} },
            { -100, { { on (20, 70), 0 }, { off (10), 1 } }, {} } },
          { { "on", -90, 50, 0 }, { "on", -80, 60, 0 }, { "off", -80, 0, 1 }, { "on", -80, 70, 0 }, { "off", -90, 0, 1 } } },
        { "far above, the pedal lifts: the keys played are the keys released",
          { { 100, { { cc (64, 127), 0 }, { on (100, 50), 0 }, { on (127, 60), 0 }, { off (100), 1 }, { off (127), 1 } }, {} },
            { 0, { { cc (64, 0), 0 } }, {} } },
          { { "on", 200, 50, 0 }, { "on", 227, 60, 0 }, { "off", 200, 0, 0 }, { "off", 227, 0, 0 } } },
        { "shift reaching past the keyboard's end from inside it",
          { { 60, { { on (60, 100), 0 }, { on (70, 100), 0 } }, { 120 } },
            { 70, { { off (60), 0 } }, {} } },
          { { "on", 120, 100, 0 }, { "on", 130, 100, 0 }, { "off", 120, 0, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        // The rig is built once per case, so the calls pile up over every step.
        for (size_t s = 0; s < c.steps.size(); ++s)
        {
            SCOPED_TRACE ("step " + std::to_string (s));
            rig.probe.setShift (c.steps[s].shift);
            rig.play (c.steps[s].events);
            std::vector<int> heldNow;
            for (int k = 0; k < 128; ++k)
                if (rig.held (k))
                    heldNow.push_back (k);
            EXPECT_EQ (heldNow, c.steps[s].heldAfter);
        }
        EXPECT_EQ (rig.calls, c.expected);
    }
}

// Controller 64 counts as down from 64 upward and up below 64, as the second case's 64 and 63
// show.
TEST (Processor, SustainPedal)
{
    {
        SCOPED_TRACE ("pedal holds a released key until it lifts");
        Rig rig;
        // The pedal goes down before the note, so the off at sample 2 is held back until the pedal
        // lifts at sample 9 of the next block.
        rig.play ({ { cc (64, 127), 0 }, { on (60, 100), 1 }, { off (60), 2 } });
        EXPECT_TRUE (rig.held (60));
        rig.play ({ { cc (64, 0), 9 } });
        EXPECT_EQ (rig.calls, (std::vector<Call> { { "on", 60, 100, 1 }, { "off", 60, 0, 9 } }));
        EXPECT_FALSE (rig.held (60));
    }
    {
        SCOPED_TRACE ("a key pressed again under the pedal keeps sounding after it lifts");
        Rig rig;
        // The second on restarts key 60 under the pedal. The pedal lifting at sample 4 then leaves
        // the key sounding, because it is down again, and only the next real note off releases it.
        rig.play ({ { cc (64, 64), 0 }, { on (60, 100), 1 }, { off (60), 2 }, { on (60, 80), 3 }, { cc (64, 63), 4 } });
        EXPECT_TRUE (rig.held (60));
        EXPECT_EQ (rig.calls.back(), (Call { "on", 60, 80, 3 }));
        rig.play ({ { off (60), 0 } });
        EXPECT_FALSE (rig.held (60));
        EXPECT_EQ (rig.calls.back(), (Call { "off", 60, 0, 0 }));
    }
    {
        SCOPED_TRACE ("all notes off keeps the pedal down");
        Rig rig;
        // Controller 120 at sample 5 releases both keys but leaves the pedal down. After it, the
        // off for 62 is held back, so the only call made is the on.
        rig.play ({ { cc (64, 127), 0 }, { on (60, 100), 0 }, { on (64, 100), 0 }, { cc (120, 0), 5 } });
        EXPECT_FALSE (rig.held (60));
        EXPECT_FALSE (rig.held (64));
        EXPECT_TRUE (rig.probe.pedalDown());
        rig.calls.clear();
        rig.play ({ { on (62, 10), 0 }, { off (62), 1 } });
        EXPECT_TRUE (rig.held (62));
        EXPECT_EQ (rig.calls.size(), 1u);
    }
}

TEST (Processor, RendersInSegmentsSplitAtEvents)
{
    Rig rig;
    std::vector<std::pair<int, int>> segments;
    int offset = 0;
    // The hook replaces the voice and records each rendered stretch as (offset, length); the
    // offset is the running sum of the earlier lengths.
    rig.proc.testHooks.render = [&] (float*, float*, int count) {
        segments.push_back ({ offset, count });
        offset += count;
    };
    // The two events at sample 100 make one cut, not two. The block is cut exactly where events
    // fall: 0..100, 100..300, 300..512.
    rig.play ({ { on (60, 100), 100 }, { cc (1, 10), 100 }, { off (60), 300 } });
    EXPECT_EQ (segments, (std::vector<std::pair<int, int>> { { 0, 100 }, { 100, 200 }, { 300, 212 } }));

    // A block longer than announced goes through in pieces no longer than the prepared
    // size, and its events still land on their own samples.
    segments.clear();
    offset = 0;
    rig.calls.clear();
    // A 4096-sample block with 512 prepared goes through in pieces of 512. The piece from 2560 is
    // cut at 3000 into 440 and 72, and the off at 4095 cuts the last piece into 511 and 1. The
    // calls still carry samples 3000 and 4095, counted from the block's start.
    rig.play ({ { on (60, 100), 3000 }, { off (60), 4095 } }, 4096);
    std::vector<std::pair<int, int>> expected;
    for (int start = 0; start < 4096; start += 512)
    {
        if (start < 3000 && 3000 < start + 512)
            expected.insert (expected.end(), { { start, 3000 - start }, { 3000, start + 512 - 3000 } });
        else
            expected.push_back ({ start, 512 });
    }
    expected.back() = { 3584, 511 };
    expected.push_back ({ 4095, 1 });
    EXPECT_EQ (segments, expected);
    EXPECT_EQ (rig.calls, (std::vector<Call> { { "on", 60, 100, 3000 }, { "off", 60, 0, 4095 } }));
}

TEST (Processor, MonoAndExtraChannels)
{
    // A fixed signal in place of the voice (left 0.4, right 0.2), dry, through the whole
    // block: the mono output must be the average of what the stereo output carries.
    auto makeDry = [] (VorrelProcessor& p) {
        const ProcessorProbe probe { p };
        probe.setPlace (Place::from (juce::JSON::parse (R"({"on": false})"), probe.place()));
        p.prepareToPlay (48000, 256);
        p.testHooks.render = [] (float* L, float* R, int count) {
            std::fill (L, L + count, 0.4f);
            std::fill (R, R + count, 0.2f);
        };
    };
    VorrelProcessor stereo, mono;
    makeDry (stereo);
    makeDry (mono);
    juce::AudioBuffer<float> two (2, 256), one (1, 256);
    juce::MidiBuffer midi;
    // Blocks of the prepared size, and longer ones.
    for (int n : { 256, 256, 1000, 256 * 3, 256 })
    {
        two.setSize (2, n);
        one.setSize (1, n);
        stereo.processBlock (two, midi);
        mono.processBlock (one, midi);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR (one.getSample (0, i), 0.5f * (two.getSample (0, i) + two.getSample (1, i)), 1e-6f) << n << ":" << i;
    }
    // The average of 0.4 and 0.2 is 0.3, so above 0.25 shows the last sample carries the signal
    // rather than silence on both.
    EXPECT_GT (one.getSample (0, 255), 0.25f);

    VorrelProcessor p;
    p.prepareToPlay (48000, 256);
    // The channels beyond the two the processor writes are filled with 0.7 and must come back
    // silent.
    juce::AudioBuffer<float> many (4, 256);
    for (int ch = 0; ch < 4; ++ch)
        juce::FloatVectorOperations::fill (many.getWritePointer (ch), 0.7f, 256);
    p.processBlock (many, midi);
    for (int ch = 2; ch < 4; ++ch)
        EXPECT_EQ (many.getMagnitude (ch, 0, 256), 0.0f) << ch;
}

TEST (Processor, SafetyNetSilencesFromTheFirstBadSampleAndReplacesTheVoice)
{
    // badAt is the sample of the bad value within the first rendered segment; it goes on the right
    // channel when right is set.
    struct Case { const char* name; int badAt; float badValue; bool right; };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A finite 1.5 trips the net as well as NaN and infinity, so a value beyond full scale counts
    // as bad too.
    const Case cases[] = {
        { "first sample 1.5", 0, 1.5f, false },
        { "first sample NaN", 0, nan, false },
        { "NaN inside the segment", 37, nan, false },
        { "infinity on the right", 5, -inf, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VorrelProcessor p;
        const ProcessorProbe probe { p };
        p.prepareToPlay (48000, 128);
        probe.setParams (juce::JSON::parse (R"({"pitch": 222, "shape": "beak"})"));
        int segment = 0;
        p.testHooks.render = [&] (float* L, float* R, int count) {
            std::fill (L, L + count, 0.25f);
            std::fill (R, R + count, 0.25f);
            // Only the first segment carries the bad sample; the later ones, from the fresh voice,
            // are a steady 0.25.
            if (segment++ == 0)
                (c.right ? R : L)[c.badAt] = c.badValue;
        };
        // Kept to show the engine object is replaced, not reset in place.
        const auto* before = &probe.engine();
        juce::AudioBuffer<float> buf (2, 128);
        {
            // The engine is rendered directly, under the same lock the tests take to read it,
            // without going through processBlock.
            const juce::SpinLock::ScopedLockType lock (probe.engineLock());
            probe.renderEngine (buf.getWritePointer (0), buf.getWritePointer (1), 128);
        }
        // One bad segment gives exactly one restart. The new engine still carries the parameters
        // set before it: pitch 222 and shape "beak".
        EXPECT_EQ (p.voiceRestarts(), 1);
        EXPECT_NE (&probe.engine(), before);
        EXPECT_EQ (probe.engine().params().p[vr::P_pitch], 222);
        EXPECT_EQ (probe.engine().params().shapeName, "beak");
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 128; ++i)
            {
                const float v = buf.getSample (ch, i);
                ASSERT_TRUE (std::isfinite (v));
                // Samples before the first bad one are kept. From it on, both channels are zero,
                // including the channel that held no bad value.
                if (i >= c.badAt)
                {
                    ASSERT_EQ (v, 0.0f) << ch << ":" << i;
                }
            }
        // The next segment renders from the fresh voice, and no block ever hands the host
        // anything outside -1..1.
        juce::MidiBuffer midi;
        // Four more blocks: every sample must stay within -1..1, no further restart may happen,
        // and the last block must carry the fresh voice's nonzero output.
        for (int b = 0; b < 4; ++b)
        {
            p.processBlock (buf, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    ASSERT_TRUE (std::abs (buf.getSample (ch, i)) <= 1.0f);
        }
        EXPECT_EQ (p.voiceRestarts(), 1);
        EXPECT_GT (buf.getMagnitude (0, 0, 128), 0.0f);
    }
}

TEST (Processor, PrepareRebuildsOnlyOnARateChange)
{
    VorrelProcessor p;
    const ProcessorProbe probe { p };
    // This parameter is set by hand on the first engine, to see whether a rebuild keeps it.
    probe.setParams (juce::JSON::parse (R"({"pitch": 99})"));
    const auto* first = &probe.engine();
    p.prepareToPlay (44100, 256);
    const auto* second = &probe.engine();
    EXPECT_NE (first, second);
    EXPECT_EQ (probe.engine().sampleRate(), 44100);
    // The snapshot was applied again: its pitch, not the one set by hand.
    EXPECT_EQ (probe.engine().params().p[vr::P_pitch], 380);
    EXPECT_EQ (probe.engine().params().shapeName, "dragon");
    // The same rate with another block size keeps the same engine object.
    p.prepareToPlay (44100, 512);
    EXPECT_EQ (&probe.engine(), second);
}
