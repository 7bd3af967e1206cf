// Files that appear whole or not at all: written under a hidden temporary name in the target's
// folder, then renamed over the target.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace vrender
{
struct WavFormat
{
    double rate = 48000;
    bool floatingPoint = false;   // 32-bit float, else 24-bit integer
};

// Throws OutputError, leaving no file behind, when anything fails.
void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, WavFormat format,
               const juce::StringPairArray& metadata);
void writeText (const juce::File& target, const juce::String& text);
} // namespace vrender
