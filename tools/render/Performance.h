// What a take plays: MIDI messages at their times, from a Standard MIDI file, a JSON event list,
// or one key held for a while.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace vrender
{
struct TimedEvent
{
    double seconds;
    juce::MidiMessage message;
};

struct Performance
{
    juce::String name;
    std::vector<TimedEvent> events;   // in playing order
    double end = 0;                   // when the last event has been played
};

// The longest performance taken in, in seconds.
constexpr double maxPerformanceSeconds = 3600;

// All tracks and channels of a type 0 or 1 file, at the times its tempo map gives.
Performance performanceFromMidiFile (const juce::File& file);

// An event list (see the help text); `kbShift` is taken off the keys of calls and modifiers
// named in it, so they reach their zone whatever shift the beast plays with.
Performance performanceFromEventList (const juce::File& file, int kbShift);
// `source` names the list in messages.
Performance performanceFromEventText (const juce::String& json, const juce::String& name, int kbShift,
                                      const juce::String& source);

// One key pressed at 0 and released after `length` seconds.
Performance performanceOfKey (int key, double length, int velocity, const juce::String& name);

// The key of a call or a modifier by name (letter case aside), and the names.
std::optional<int> callKey (const juce::String& name);
std::optional<int> modifierKey (const juce::String& name);
} // namespace vrender
