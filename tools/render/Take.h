// One take rendered offline through the instrument's own processor: voice, space and limiter,
// exactly as a host plays it, from silence, with a given engine seed.
#pragma once

#include "Performance.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class VorrelProcessor;

namespace vrender
{
struct TakeFormat
{
    double rate = 48000;
    int channels = 2;
};

// After the performance the tail runs until the output stays below this level...
constexpr double quietLevelDb = -90;
// ...for this long (a space's late echoes can follow a quiet spell)...
constexpr double quietHoldSeconds = 1.0;
// ...and never longer than the instrument's tail.
constexpr double tailCapSeconds = 10.0;

class TakeRenderer
{
public:
    // Restores the beast from its state chunk and waits until its space is built. Throws
    // OutputError when the space never arrives.
    TakeRenderer (const juce::MemoryBlock& stateChunk, TakeFormat format);
    ~TakeRenderer();

    struct Take
    {
        juce::AudioBuffer<float> audio;
        // The processor's safety net replaced a voice that blew up: such a take is not
        // reproducible from its seed.
        bool voiceRestarted = false;
    };

    // `keepGoing` hears the seconds of output so far after every block; when it answers false
    // the take is dropped and nothing is returned.
    std::optional<Take> render (const Performance& performance, uint32_t seed,
                                const std::function<bool (double)>& keepGoing);

    // The limiter's lookahead, cut from the front of every take.
    int latency() const;

private:
    std::unique_ptr<VorrelProcessor> processor;
    TakeFormat format;
};
} // namespace vrender
