// Loudness after ITU-R BS.1770 / EBU R128, measured with libebur128: integrated loudness in
// LUFS and true peak in dBTP.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace vrender
{
struct Loudness
{
    double integrated;   // LUFS; minus infinity for silence
    double truePeak;     // dBTP; minus infinity for silence
};

// Takes audio in pieces (several takes may count as one programme).
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double rate);
    ~LoudnessMeter();
    void add (const juce::AudioBuffer<float>& audio);
    Loudness reading() const;

private:
    struct State;
    std::unique_ptr<State> state;
    int channels;
};

Loudness measureLoudness (const juce::AudioBuffer<float>& audio, double rate);

// The gain in dB that brings a take to `targetLufs`, lowered where needed so its true peak stays
// at least `peakMarginDb` under `ceilingDbtp`.
struct Normalisation
{
    double gainDb = 0;
    bool heldByPeak = false;
};
// Requantising to 24 bits and the meter's own oversampling move a peak by a few thousandths of a dB.
constexpr double peakCeilingDbtp = -1.0, peakMarginDb = 0.02;
Normalisation normalisation (const Loudness& measured, double targetLufs);
} // namespace vrender
