// The beast a take is rendered with: a factory beast, a user preset, an exported beast file or a
// saved state, turned into the page state the processor restores, with the user's overrides.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace vrender
{
// One row of a beast list: the name, its list heading and its parameter values.
struct BeastRecord
{
    juce::String name, group;
    juce::var p;
};

// The factory beasts, read once from the page's presets.js embedded in the plug-in.
const std::vector<BeastRecord>& factoryBeasts();

// The user presets in the file every instance of the instrument shares; none when the file is
// missing or does not hold a list.
std::vector<BeastRecord> userPresets();

struct Beast
{
    juce::String name;
    // The page state: params (every key), current, name, kbShift, place.
    juce::var snapshot;
};

// A file (exported beast or saved state) when `what` names one, else a factory beast or a user
// preset by name (letter case aside; "user:NAME" for a user preset that shares a factory name).
Beast findBeast (const juce::String& what);

// "key=value" for one voice parameter; shape takes a name or 8 comma-separated areas.
struct Setting
{
    juce::String key;
    juce::var value;
};
Setting parseSetting (const juce::String& text);

// Place settings given on the command line; what is absent keeps the beast's own.
struct PlaceOptions
{
    std::optional<juce::String> space;   // a catalogue name, or "Dry" for none
    std::optional<double> mix, size, dist, bright;
};
// A catalogue space name in its own spelling, "Dry", or nothing.
std::optional<juce::String> spaceNamed (const juce::String& name);

void applyOverrides (Beast& beast, const std::vector<Setting>& settings, const PlaceOptions& place);

// The keyboard shift the processor adds to every note of a performance.
int keyboardShift (const Beast& beast);

// The parameter keys in the page's order, shape third.
juce::StringArray parameterKeys();
} // namespace vrender
