// The processor's threads at once, as a host and the page drive them: the host saves and
// restores the state from a thread of its own while the page reports its state, moves the
// space and sends parameters through the bridge, and the audio thread renders (stopping now
// and then to be prepared again). Run in the
// sanitizer builds, this is where a race or a freed snapshot shows.
#include "BridgeSupport.h"
#include "StateChunks.h"
#include "VorrelPlugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

namespace
{
using statetest::chunk;
using statetest::save;

// A page state with its own name, shift and space; `i` picks them.
juce::String pageState (const char* who, int i)
{
    const char* spaces[] = { "Crypt", "Lava Tube", "Pine Forest", "Great Hall" };
    return juce::String (R"({"params":{"pitch":)") + juce::String (150 + i % 200) + R"(,"shape":")"
           + (i % 2 ? "beak" : "dragon") + R"("},"name":")" + who + juce::String (i) + R"(","kbShift":)"
           + juce::String (i % 25 - 12) + R"(,"place":{"sel":")" + spaces[i % 4] + R"(","mix":)"
           + juce::String ((i % 10) / 10.0) + "}}";
}
} // namespace

TEST (Threads, StateSavesAndRestoresWhileThePageReportsAndTheAudioRenders)
{
    bridgetest::TempHome home;
    VorrelProcessor proc;
    proc.prepareToPlay (48000, 256);

    constexpr int stateRounds = 150, pageRounds = 300;
    std::atomic<int> finished { 0 };
    std::set<juce::String> namesSent;
    for (int i = 0; i < stateRounds; ++i)
        namesSent.insert ("Host" + juce::String (i));
    for (int i = 0; i < pageRounds; ++i)
        namesSent.insert ("Page" + juce::String (i));

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        const juce::uint8 noteOn[] = { 0x90, 60, 100 }, noteOff[] = { 0x80, 60, 0 },
                          pedalDown[] = { 0xB0, 64, 127 }, pedalUp[] = { 0xB0, 64, 0 };
        // Renders until both other threads are done, and at least a little while.
        for (int b = 0; b < 100 || finished.load() < 2; ++b)
        {
            juce::MidiBuffer midi;
            if (b % 8 == 0) midi.addEvent (noteOn, 3, 10);
            if (b % 8 == 3) midi.addEvent (pedalDown, 3, 0);
            if (b % 8 == 4) midi.addEvent (noteOff, 3, 100);
            if (b % 8 == 6) midi.addEvent (pedalUp, 3, 200);
            // Now and then longer than prepared; now and then the host stops and prepares
            // again at another rate (a new engine, the snapshot put back, a new impulse).
            buffer.setSize (2, b % 16 == 5 ? 1000 : 256, false, false, true);
            proc.processBlock (buffer, midi);
            if (b % 64 == 63)
                proc.prepareToPlay (b % 128 == 127 ? 48000 : 44100, 256);
        }
    });

    std::thread host ([&] {
        for (int i = 0; i < stateRounds; ++i)
        {
            const auto saved = save (proc);
            const auto state = chunk (pageState ("Host", i).toStdString());
            proc.setStateInformation (state.data(), (int) state.size());
            if (i % 3 == 0)
                proc.setStateInformation (saved.data(), (int) saved.size());
        }
        finished.fetch_add (1);
    });

    std::thread page ([&] {
        int reloads = 0;
        VorrelBridge bridge (proc, { [&] { ++reloads; }, [] (const char*, const juce::var&) {}, {} });
        bridge.receive (bridgetest::message (R"({"type":"hello"})"));
        for (int i = 0; i < pageRounds; ++i)
        {
            bridge.receive (bridgetest::message (R"({"type":"snap","s":)" + pageState ("Page", i) + "}"));
            bridge.receive (bridgetest::message (R"({"type":"place","p":{"sel":"Crypt","size":)"
                                                 + juce::String (1 + (i % 3) / 10.0) + "}}"));
            bridge.receive (bridgetest::message (R"({"type":"engine","m":{"t":"p","p":{"rough":)"
                                                 + juce::String ((i % 7) / 7.0) + R"(,"shape":"ape"}}})"));
            bridge.receive (bridgetest::message (R"({"type":"engine","m":{"t":"on","n":50,"v":70}})"));
            // The editor's tick: a reload after a restore, else the batch with the spectrum.
            bridge.tick();
            if (! bridge.isPageReady())
                bridge.receive (bridgetest::message (R"({"type":"hello"})"));
            // The page served afresh reads the snapshot too.
            if (i % 10 == 0)
            {
                EXPECT_TRUE (VorrelEditor::serve (proc, "index.html").has_value());
            }
        }
        finished.fetch_add (1);
    });

    host.join();
    page.join();
    audio.join();

    // Whoever wrote last, the state saved is whole and one of those sent.
    const auto last = save (proc);
    ASSERT_GT (last.size(), 5u);
    const auto parsed = juce::JSON::parse (juce::String::fromUTF8 (last.data() + 4));
    EXPECT_EQ (namesSent.count (parsed["name"].toString()), 1u) << last;
}
