// The seeds of a set of takes and the names their files carry.
#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace vrender
{
// The first seed, then each next one drawn from a generator started at the first, so a set
// renders again from its first seed alone.
std::vector<uint32_t> takeSeeds (uint32_t first, int count);

// A seed from the system, as the instrument draws one for every new engine.
uint32_t freshSeed();

// A name made fit for a file name part: words joined with their first letters raised
// ("Sabre Cat" gives SabreCat, "Pant-hoot" PantHoot); `fallback` when nothing is left.
juce::String namePart (const juce::String& name, const juce::String& fallback);

// BEAST-PERFORMANCE-vNN-seedS, the take number as wide as the count needs (at least 2 digits).
juce::String takeStem (const juce::String& beast, const juce::String& performance, int take, int count,
                       uint32_t seed);
} // namespace vrender
