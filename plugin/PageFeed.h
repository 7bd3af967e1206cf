// What the page is fed on every tick in place of its own audio graph's: the voice's telemetry
// with the stroboscope frames, the browser analyser's byte spectrum of the mixed output, and the
// keys the host holds.
#pragma once

#include <juce_core/juce_core.h>
#include <juce_dsp/juce_dsp.h>

#include "Engine.h"

#include <array>
#include <atomic>

class KeyTable;

class PageFeed
{
public:
    PageFeed();

    // Audio thread: the mixed output, before the limiter, into the spectrum's ring.
    void take (const float* L, const float* R, int count) noexcept
    {
        int pos = scopePos.load (std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
        {
            scopeRing[(size_t) pos].store ((L[i] + R[i]) * 0.5f, std::memory_order_relaxed);
            pos = (pos + 1) & (ringSize - 1);
        }
        scopePos.store (pos, std::memory_order_release);
    }

    // The engine's part of a tick, copied under the engine lock by its holder: short, so the
    // audio thread waits little.
    struct VoiceCopy
    {
        static constexpr int strobeFrames = 24;
        vr::Telemetry tele;
        float strobe[strobeFrames * vr::STROBE_VALUES];

        void copyFrom (const vr::Engine& engine);
    };

    // Message thread: the tick's "tele", "spec" and "held" messages, in that order, with the
    // same members as the browser's worklet and analyser give the page.
    void collect (juce::Array<juce::var>& items, const VoiceCopy& voice, const KeyTable& keys);

private:
    juce::var spectrumMessage();

    static constexpr int ringSize = 4096;

    // The mixed output for the spectrum; the message thread reads it while the audio thread
    // writes it, so a frame may straddle two blocks (the display shows it for one tick).
    std::array<std::atomic<float>, ringSize> scopeRing {};
    std::atomic<int> scopePos { 0 };

    // The message thread alone (collect); the window is set at construction.
    juce::dsp::FFT fft { 12 };
    std::array<float, 2 * ringSize> fftData {};
    std::array<float, ringSize> fftWindow {};
};
