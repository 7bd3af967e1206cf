/*
 * Writes everything the renderer reports, serialised by one mutex. The progress bar sits on
 * standard error with no newline, so each line or warning first erases it, using a carriage return
 * and clear-to-end-of-line, before printing. `drawn` records whether a bar is on screen, so
 * erasing is skipped when none is. The bar is drawn only while standard error is a terminal, and
 * finish clears it at the end.
 */
#include "Console.h"

#include <cmath>
#include <cstdio>
#include <unistd.h>

namespace vrender
{
// Decided once; a later redirect is not noticed.
Console::Console() : terminal (isatty (STDERR_FILENO) != 0) {}

// Callers hold the lock.
void Console::erase()
{
    if (drawn)
        std::fputs ("\r\033[K", stderr);
    drawn = false;
}

void Console::line (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    erase();
    // Flushes stderr so the erase reaches the terminal before the line on stdout.
    std::fflush (stderr);
    std::fputs ((oneLine (text) + "\n").toRawUTF8(), stdout);
    std::fflush (stdout);
}

void Console::warning (const juce::String& text)
{
    const std::lock_guard<std::mutex> guard (lock);
    erase();
    std::fputs (("vorrel-render: " + oneLine (text) + "\n").toRawUTF8(), stderr);
    std::fflush (stderr);
}

void Console::progress (double fraction, int done, int total, double secondsLeft)
{
    if (! terminal)
        return;
    const std::lock_guard<std::mutex> guard (lock);
    constexpr int width = 30;
    // Clamped to 0..30. For example, fraction 0.5 gives 15 '#' and 15 '-'.
    const int filled = juce::jlimit (0, width, (int) std::floor (fraction * width));
    juce::String bar = "\r[" + juce::String::repeatedString ("#", filled) + juce::String::repeatedString ("-", width - filled)
                       + "] " + juce::String (done) + "/" + juce::String (total) + (total == 1 ? " take" : " takes");
    if (std::isfinite (secondsLeft) && secondsLeft >= 0)
    {
        // Rounded up, so 75.2 s shows as "1:16 left".
        const int s = (int) std::ceil (secondsLeft);
        bar << "  " << (s / 60) << ":" << juce::String (s % 60).paddedLeft ('0', 2) << " left";
    }
    bar << "\033[K";
    std::fputs (bar.toRawUTF8(), stderr);
    std::fflush (stderr);
    drawn = true;
}

void Console::finish()
{
    const std::lock_guard<std::mutex> guard (lock);
    erase();
    std::fflush (stderr);
}

juce::String oneLine (const juce::String& text)
{
    juce::String out;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        out << juce::String::charToString (*p < 0x20 || *p == 0x7f ? (juce::juce_wchar) ' ' : *p);
    return out.trimEnd();
}
} // namespace vrender
