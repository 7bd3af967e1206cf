// What the page is fed on every tick: telemetry with the stroboscope, the analyser's byte
// spectrum and the host's held notes, gathered from the real processor.
#include "ProcessorProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// RFC 4648 decoding, written out here so the encoder is checked against the standard.
std::vector<int> fromBase64 (const std::string& text)
{
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<int> bytes;
    unsigned bits = 0; // only the bits not yet taken matter: at most 14
    int count = 0;
    for (char c : text)
    {
        if (c == '=')
            break;
        const auto v = alphabet.find (c);
        if (v == std::string::npos)
            return {};
        bits = ((bits << 6) | (unsigned) v) & 0x3fffu;
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            bytes.push_back ((int) ((bits >> count) & 0xffu));
        }
    }
    return bytes;
}

struct Rig
{
    VorrelProcessor proc;
    ProcessorProbe probe { proc };
    juce::AudioBuffer<float> buffer { 2, 512 };

    Rig()
    {
        // Dry, so the scope ring holds exactly what the voice gives.
        const std::string dry = std::string ("VR1") + '\0' + R"({"place":{"on":false}})" + '\0';
        proc.setStateInformation (dry.data(), (int) dry.size());
        proc.prepareToPlay (48000, 512);
    }

    void play (std::vector<std::vector<juce::uint8>> messages = {})
    {
        juce::MidiBuffer midi;
        for (auto& m : messages)
            midi.addEvent (m.data(), (int) m.size(), 0);
        proc.processBlock (buffer, midi);
    }

    juce::Array<juce::var> collect()
    {
        juce::Array<juce::var> items;
        proc.collect (items);
        return items;
    }

    std::string spectrumText() { return collect()[1]["b"].toString().toStdString(); }
};
} // namespace

TEST (Feed, ThreeMessagesInOrderWithTheWorkletsTelemetryMembers)
{
    Rig rig;
    rig.play ({ { 0x90, 60, 100 } });
    for (int i = 0; i < 20; ++i)
        rig.play();

    const auto items = rig.collect();
    ASSERT_EQ (items.size(), 3);
    EXPECT_EQ (items[0]["t"].toString(), "tele");
    EXPECT_EQ (items[1]["t"].toString(), "spec");
    EXPECT_EQ (items[2]["t"].toString(), "held");

    const auto& d = items[0]["d"];
    juce::StringArray names;
    for (const auto& m : d.getDynamicObject()->getProperties())
        names.add (m.name.toString());
    EXPECT_EQ (names.joinIntoString (","), "t,area,jaw,lung,ps,f0,amin,eff,growl,inh,st");
    EXPECT_EQ (d["t"].toString(), "tele");
    ASSERT_EQ (d["area"].size(), 8);
    ASSERT_EQ (d["st"].size(), 264);

    // The values are the engine's latest (nothing has rendered since).
    const juce::SpinLock::ScopedLockType lock (rig.probe.engineLock());
    const auto& t = rig.probe.engine().telemetry();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ ((double) d["area"][i], (double) t.area[i]) << i;
    const std::pair<const char*, double> scalars[] = { { "jaw", t.jaw }, { "lung", t.lung }, { "ps", t.ps },
                                                      { "f0", t.f0 }, { "amin", t.amin }, { "eff", t.eff },
                                                      { "growl", t.growl }, { "inh", t.inh } };
    for (const auto& s : scalars)
        EXPECT_EQ ((double) d[s.first], s.second) << s.first;
    // The stroboscope: the engine's 24 frames, 11 values each (their timing is the engine's own).
    std::vector<float> strobe (24 * vr::STROBE_VALUES);
    rig.probe.engine().strobe (24, strobe.data());
    for (int i = 0; i < 24 * vr::STROBE_VALUES; ++i)
        ASSERT_EQ ((double) d["st"][i], (double) strobe[(size_t) i]) << i;
    // A sounding voice: its pitch and opening are on the wire.
    EXPECT_GT (t.f0, 0.0);
}

TEST (Feed, SilenceIsAllZeroBytes)
{
    Rig rig;
    EXPECT_EQ (rig.spectrumText(), std::string (2731, 'A') + "=");

    // A whole ring of silence through the audio callback.
    rig.proc.testHooks.render = [] (float* L, float* R, int n) {
        std::fill (L, L + n, 0.0f);
        std::fill (R, R + n, 0.0f);
    };
    rig.play ({ { 0x90, 60, 100 } });
    for (int i = 0; i < 9; ++i)
        rig.play();
    EXPECT_EQ (rig.spectrumText(), std::string (2731, 'A') + "=");
}

TEST (Feed, SineAtTheCentreOfBin100)
{
    Rig rig;
    // The voice replaced by a full-scale sine exactly on bin 100 (1171.875 Hz at 48 kHz).
    long long n = 0;
    rig.proc.testHooks.render = [&n] (float* L, float* R, int count) {
        for (int i = 0; i < count; ++i, ++n)
            L[i] = R[i] = (float) std::sin (2 * M_PI * 100.0 * (double) (n % 4096) / 4096.0);
    };
    for (int i = 0; i < 9; ++i) // a little over one ring, so it starts mid-cycle
        rig.play();

    const auto bytes = fromBase64 (rig.spectrumText());
    ASSERT_EQ (bytes.size(), 2048u);
    for (int k = 0; k < 2048; ++k)
    {
        const int want = (k >= 99 && k <= 101) ? 255 : (k == 98 || k == 102) ? 240 : 0;
        EXPECT_EQ (bytes[(size_t) k], want) << "bin " << k;
    }
}

TEST (Feed, HeldNotes)
{
    Rig rig;
    auto heldList = [&rig] {
        std::vector<int> notes;
        const auto n = rig.collect()[2]["n"];
        for (int i = 0; i < n.size(); ++i)
            notes.push_back ((int) n[i]);
        return notes;
    };
    EXPECT_EQ (heldList(), std::vector<int> {});
    rig.play ({ { 0x90, 60, 100 }, { 0x91, 48, 90 } });
    EXPECT_EQ (heldList(), (std::vector<int> { 48, 60 }));
    rig.play ({ { 0xB0, 123, 0 } });
    EXPECT_EQ (heldList(), std::vector<int> {});
}
