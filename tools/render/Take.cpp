/*
 * TakeRenderer owns one processor, which the constructor sets to the take's channel layout,
 * restores from the state chunk, prepares at the take's rate and then waits on until its space is
 * built. Each render call starts the take with the seed and feeds fixed-size blocks, scheduling
 * the performance's messages and a closing all-notes-off into the block they fall in. Output
 * before the latency is dropped, and samples are collected until the tail has stayed quiet long
 * enough or hits the cap. After every block keepGoing hears the progress and can abandon the take.
 */
#include "Take.h"

#include "RenderError.h"

#include "VorrelPlugin.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vrender
{
namespace
{
// Used both for prepareToPlay and for every processBlock call, so the two always agree.
constexpr int blockSize = 512;
// Building the longest impulse at the highest rate takes a few seconds on a slow machine.
constexpr double spaceTimeoutSeconds = 120;

// Rounds to the nearest sample, e.g. 1.5 s at 48000 Hz gives 72000.
int64_t sampleAt (double seconds, double rate) { return (int64_t) std::llround (seconds * rate); }
} // namespace

TakeRenderer::TakeRenderer (const juce::MemoryBlock& stateChunk, TakeFormat takeFormat)
    : processor (std::make_unique<VorrelProcessor>()), format (takeFormat)
{
    auto& proc = *processor;
    auto layout = proc.getBusesLayout();
    // The layout is set before the state is restored and the processor prepared, so preparation
    // sees the final channel count.
    layout.getChannelSet (false, 0) = format.channels == 1 ? juce::AudioChannelSet::mono()
                                                           : juce::AudioChannelSet::stereo();
    proc.setBusesLayout (layout);
    proc.setStateInformation (stateChunk.getData(), (int) stateChunk.getSize());
    proc.setRateAndBufferSizeDetails (format.rate, blockSize);
    proc.prepareToPlay (format.rate, blockSize);

    // Polls every 5 ms until the space is built, giving up after 120 s.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + spaceTimeoutSeconds * 1000;
    while (! proc.spaceBuilt())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            throw OutputError ("the space was not built within two minutes");
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

TakeRenderer::~TakeRenderer() = default;

int TakeRenderer::latency() const { return processor->getLatencySamples(); }

std::optional<TakeRenderer::Take> TakeRenderer::render (const Performance& performance, uint32_t seed,
                                                        const std::function<bool (double)>& keepGoing)
{
    auto& proc = *processor;
    const double rate = format.rate;
    const int channels = format.channels;
    proc.startTake (seed);
    // Restarts are counted before and after the take; any difference marks the take.
    const int restartsBefore = proc.voiceRestarts();

    // Positions on the performance's clock; the output runs `latency` samples behind it and is
    // collected from there, so a note at time t starts at sample t x rate of the take.
    const int64_t latencySamples = proc.getLatencySamples();
    const int64_t end = sampleAt (performance.end, rate);
    const int64_t cap = end + sampleAt (tailCapSeconds, rate);
    const int64_t hold = sampleAt (quietHoldSeconds, rate);
    // At -90 dB the quiet threshold is a gain of about 3.16e-5.
    const float quiet = juce::Decibels::decibelsToGain ((float) quietLevelDb);

    // The performance ends as a host's transport stop ends one: every key let go.
    std::vector<std::pair<int64_t, juce::MidiMessage>> events;
    for (const auto& e : performance.events)
        events.emplace_back (sampleAt (e.seconds, rate), e.message);
    // Appended last, so at the end sample it follows the performance's own events there.
    events.emplace_back (end, juce::MidiMessage::allNotesOff (1));

    std::vector<std::vector<float>> out ((size_t) channels);
    // Reserves room for the performance plus 2 s; the vectors still grow past that if the tail is
    // longer.
    for (auto& channel : out)
        channel.reserve ((size_t) (end + sampleAt (2.0, rate)));

    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    size_t next = 0;
    int64_t rendered = 0;   // samples the processor has put out
    int64_t lastLoud = -1;  // last output sample at or above the quiet level
    for (;;)
    {
        midi.clear();
        // Sends every event whose sample falls in [rendered, rendered + blockSize) at its offset
        // in the block, e.g. sample 1000 with rendered 512 goes at offset 488.
        for (; next < events.size() && events[next].first < rendered + blockSize; ++next)
            midi.addEvent (events[next].second, (int) (events[next].first - rendered));
        block.clear();
        proc.processBlock (block, midi);

        for (int i = 0; i < blockSize; ++i)
        {
            // Maps the block's sample onto the performance clock; samples still inside the latency
            // are discarded, so out[c][0] is performance sample 0.
            const int64_t at = rendered + i - latencySamples;
            if (at < 0)
                continue;
            float peak = 0;
            for (int c = 0; c < channels; ++c)
            {
                const float x = block.getSample (c, i);
                out[(size_t) c].push_back (x);
                peak = std::max (peak, std::abs (x));
            }
            // The loudest channel decides; lastLoud is the last collected sample that reaches the
            // threshold.
            if (peak >= quiet)
                lastLoud = at;
        }
        rendered += blockSize;

        const int64_t collected = rendered - latencySamples;
        // Progress is reported as collected seconds, never negative while the latency is still
        // being skipped.
        if (! keepGoing ((double) std::max<int64_t> (collected, 0) / rate))
            return std::nullopt;
        // Stops only after every event is sent and the performance's end is collected, then either
        // at the cap or once hold samples have passed since max(lastLoud + 1, end). At 48000 Hz
        // with end 96000 and lastLoud 120000 this needs collected of at least 168001, reached at a
        // block boundary.
        if (next == events.size() && collected >= end
            && (collected >= cap || collected - std::max (lastLoud + 1, end) >= hold))
            break;
    }

    // Cuts the trailing quiet hold away: the take ends at the later of the end and the last loud
    // sample, at least 1 and at most the cap. `out` always holds this many samples, since
    // collection only stops with collected at or past both.
    const int64_t length = std::clamp (std::max (end, lastLoud + 1), (int64_t) 1, cap);
    Take take;
    take.audio.setSize (channels, (int) length);
    for (int c = 0; c < channels; ++c)
        std::copy (out[(size_t) c].begin(), out[(size_t) c].begin() + length, take.audio.getWritePointer (c));
    take.voiceRestarted = proc.voiceRestarts() != restartsBefore;
    return take;
}
} // namespace vrender
