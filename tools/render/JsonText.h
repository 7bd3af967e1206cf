// JSON from files the user hands the renderer, read with the same nesting guard the plug-in uses.
#pragma once

#include <juce_core/juce_core.h>

namespace vrender
{
// The parsed text, or a void var when it is not JSON (or nests too deep to parse safely).
juce::var parseJson (const juce::String& text);

// A whole file as text; throws InputError naming `what` when it is missing or unreadable.
juce::String readTextFile (const juce::File& file, const juce::String& what);

// A strictly written decimal number (the whole text, finite), or nothing.
bool parseNumber (const juce::String& text, double& value);
} // namespace vrender
