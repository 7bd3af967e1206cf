/*
 * Wraps a libebur128 state behind a private struct, so the header needs no ebur128.h. A meter is
 * built for one channel count and rate, fed with add as often as needed, and read with reading.
 * measureLoudness does all three for one buffer. normalisation turns a reading and a target into a
 * gain, capped by the true-peak ceiling.
 */
#include "Loudness.h"

#include "RenderError.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace vrender
{
struct LoudnessMeter::State
{
    ebur128_state* meter;
    // ebur128_destroy takes the pointer's address.
    ~State() { ebur128_destroy (&meter); }
};

LoudnessMeter::LoudnessMeter (int channelCount, double rate)
    : channels (channelCount)
{
    // The rate is rounded to whole hertz. The meter is opened for integrated loudness and true
    // peak only.
    auto* meter = ebur128_init ((unsigned) channelCount, (unsigned long) std::lround (rate),
                                EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    if (meter == nullptr)
        throw OutputError ("the loudness meter could not start");
    // The state is made only after the null check, so a State always holds a live meter.
    state.reset (new State { meter });
}

LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::add (const juce::AudioBuffer<float>& audio)
{
    // Frames are interleaved 4096 at a time into one reused buffer. `audio` needs at least
    // `channels` channels.
    constexpr int chunk = 4096;
    std::vector<float> interleaved ((size_t) (chunk * channels));
    for (int start = 0; start < audio.getNumSamples(); start += chunk)
    {
        const int n = std::min (chunk, audio.getNumSamples() - start);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = audio.getSample (c, start + i);
        ebur128_add_frames_float (state->meter, interleaved.data(), (size_t) n);
    }
}

Loudness LoudnessMeter::reading() const
{
    constexpr double silence = -std::numeric_limits<double>::infinity();
    double integrated = silence;
    // A failed query counts as silence.
    if (ebur128_loudness_global (state->meter, &integrated) != EBUR128_SUCCESS)
        integrated = silence;
    double peak = 0;
    for (int c = 0; c < channels; ++c)
    {
        double channelPeak = 0;
        if (ebur128_true_peak (state->meter, (unsigned) c, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);
    }
    // Peaks are linear amplitudes, so they are turned into dB here. A peak of 0.5 gives about
    // -6.02 dBTP, and no peak gives minus infinity.
    return { integrated, peak > 0 ? 20 * std::log10 (peak) : silence };
}

Loudness measureLoudness (const juce::AudioBuffer<float>& audio, double rate)
{
    LoudnessMeter meter (audio.getNumChannels(), rate);
    meter.add (audio);
    return meter.reading();
}

Normalisation normalisation (const Loudness& measured, double targetLufs)
{
    // Silence gets no gain.
    if (! std::isfinite (measured.integrated))
        return {};
    Normalisation n { targetLufs - measured.integrated, false };
    // For example, a target of -23 LUFS, a reading of -30 LUFS and a peak of -4 dBTP ask for +7
    // dB. The room is -1 - 0.02 + 4 = 2.98 dB, so the gain is 2.98 and held by the peak.
    const double roomDb = peakCeilingDbtp - peakMarginDb - measured.truePeak;
    if (std::isfinite (measured.truePeak) && n.gainDb > roomDb)
        n = { roomDb, true };
    return n;
}
} // namespace vrender
