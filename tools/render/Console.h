// What the renderer tells the user: one line per written take on standard output, warnings on
// standard error, and a progress bar on standard error while that is a terminal.
#pragma once

#include <juce_core/juce_core.h>

#include <mutex>

namespace vrender
{
class Console
{
public:
    Console();

    void line (const juce::String& text);
    void warning (const juce::String& text);

    // Redraws the bar: the share done, takes finished, and the time left when it can be told.
    void progress (double fraction, int done, int total, double secondsLeft);
    // Takes the bar off the screen.
    void finish();

    bool showsProgress() const { return terminal; }

private:
    void erase();

    std::mutex lock;
    const bool terminal;
    bool drawn = false;
};

// Text from outside (file names, messages) on one line.
juce::String oneLine (const juce::String& text);
} // namespace vrender
