// The renderer's command line: what it means, its help text and the --list of names.
#pragma once

#include "Beast.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vrender
{
struct Options
{
    bool help = false, list = false;

    juce::String beast { "Wyvern" };
    std::vector<Setting> settings;
    PlaceOptions place;

    enum class Source { none, midi, events, call, note };
    Source source = Source::none;
    juce::String sourceText;   // the file or the call name
    int note = 60;
    double length = 2;
    int velocity = 100;

    juce::File outDir;
    double rate = 48000;
    bool mono = false, floatingPoint = false, sidecar = true;
    std::optional<double> loudness;
    int variations = 1;
    std::optional<uint32_t> seed;
    int jobs = 1;
};

// Throws InputError for anything it cannot take.
Options parseOptions (const juce::StringArray& args);

juce::String helpText();
juce::String listText();
} // namespace vrender
