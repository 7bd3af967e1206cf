// A bridge on a real processor with the window's part played by recorders, and a private home
// folder for the user-presets file.
#pragma once

#include "ProcessorProbe.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bridgetest
{
// Parses page-message text into a var; text that is not valid JSON gives a void var rather than an
// error.
inline juce::var message (const juce::String& json) { return juce::JSON::parse (json); }

// HOME (and XDG_CONFIG_HOME, for frameworks that read it) in a fresh temporary folder for the
// object's life. The framework resolves the app-data folder from HOME on every call.
struct TempHome
{
    juce::File dir;

    // getNonexistentChildFile picks a name not yet in use, so each TempHome gets a folder of its
    // own. Each variable's old value is recorded by keep before it is overwritten.
    TempHome()
    {
        dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("vorrel-home", "");
        dir.createDirectory();
        keep ("HOME", dir);
        keep ("XDG_CONFIG_HOME", dir.getChildFile (".config"));
    }

    ~TempHome()
    {
        // Puts each variable back as it was: reset to its old value, or unset if it had none.
        for (auto& [name, value] : previous)
        {
            if (value.has_value())
                setenv (name.c_str(), value->c_str(), 1);
            else
                unsetenv (name.c_str());
        }
        dir.deleteRecursively();
    }

private:
    // An unset variable is recorded as nullopt rather than an empty string, so the destructor can
    // unset it again instead of leaving it set to empty.
    void keep (const char* name, const juce::File& value)
    {
        const char* old = std::getenv (name);
        previous.emplace_back (name, old != nullptr ? std::optional<std::string> (old) : std::nullopt);
        setenv (name, value.getFullPathName().toRawUTF8(), 1);
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> previous;
};

// Either wraps a processor the caller already has and prepares nothing, or owns a new one prepared
// at 48 kHz with 256-sample blocks.
struct Rig
{
    explicit Rig (VorrelProcessor& existing) : proc (existing) {}

    // owned is declared before proc, so it is constructed first and *owned is valid when proc
    // binds to it.
    Rig() : owned (std::make_unique<VorrelProcessor>()), proc (*owned)
    {
        proc.prepareToPlay (48000, 256);
    }

    void receive (const juce::String& json) { bridge.receive (message (json)); }

    // The stored buffer only grows. A view of its first `samples` frames gives the processor a
    // block of exactly that length, with every MIDI message at sample 0.
    void render (std::vector<std::vector<juce::uint8>> midiMessages = {}, int samples = 256)
    {
        if (buffer.getNumSamples() < samples)
            buffer.setSize (2, samples);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, samples);
        juce::MidiBuffer midi;
        for (auto& m : midiMessages)
            midi.addEvent (m.data(), (int) m.size(), 0);
        proc.processBlock (block, midi);
    }

    // Everything a page message can change, as text.
    juce::String fingerprint() const
    {
        // Two states can be compared by string equality. Page messages that change nothing should
        // leave this text the same.
        const auto& e = probe.engine().performance();
        const auto& v = probe.engine().params();
        juce::String s;
        for (const auto& k : e.keys())
            s << "k" << k.n << "/" << k.v << " ";
        for (const auto& g : e.calls())
            s << "g" << g.key << (g.rel ? "r " : " ");
        for (int m = 0; m < vr::NMODS; ++m)
            s << e.modifierKey (m) << " ";
        const auto& c = e.controllers();
        s << c.wheel << " " << c.bend << " " << c.touch << " " << juce::String (v.shapeName) << " ";
        for (double x : v.p)
            s << x << " ";
        const auto pl = probe.place();
        s << pl.sel << (pl.on ? " on " : " off ") << pl.mix << " " << pl.size << " " << pl.dist << " " << pl.bright;
        s << " shift " << probe.shift() << " user " << probe.userPresets();
        s << " state " << juce::JSON::toString (probe.snapshot(), true);
        return s;
    }

    std::unique_ptr<VorrelProcessor> owned;
    VorrelProcessor& proc;
    ProcessorProbe probe { proc };
    juce::AudioBuffer<float> buffer { 2, 256 };

    // These count and record what the bridge's three callbacks report, in the order they arrive.
    int reloads = 0;
    juce::Array<std::pair<juce::String, juce::var>> emitted;
    juce::Array<juce::StringArray> saved;

    // Declared last, so the processor, probe and recorders its callbacks use already exist when it
    // is built.
    VorrelBridge bridge { proc,
                          { [this] { ++reloads; },
                            [this] (const char* eventName, const juce::var& object) {
                                emitted.add ({ eventName, object });
                            },
                            [this] (const juce::String& name, const juce::String& text) {
                                saved.add (juce::StringArray (name, text));
                            } } };
};
} // namespace bridgetest
